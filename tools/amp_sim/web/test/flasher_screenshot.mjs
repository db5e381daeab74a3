// The README's pictures of the static page's "Flash a board" dialog, at
// desktop and phone size, with the release image the page carries chosen.
// node flasher_screenshot.mjs build/web docs/flasher.png docs/flasher_phone.png
import { pagePictures } from './page_pictures.mjs';

await pagePictures('flasher_screenshot.mjs', async (page) => {
  await page.click('#flash-open');
  await page.waitForFunction(() => /SHA-256/.test(document.getElementById('flash-release-sum').textContent));
});
