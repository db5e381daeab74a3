// The README's pictures of the static page's "Flash a board" dialog, at
// desktop and phone size, with the release image the page carries chosen.
// node flasher_screenshot.mjs build/web docs/flasher.png docs/flasher_phone.png
import { launch } from './harness.mjs';
import { serveFolder } from './static_server.mjs';

const [dir, desktop, phone] = process.argv.slice(2);
if (!dir || !desktop || !phone) {
  console.error('usage: node flasher_screenshot.mjs WEB_DIR DESKTOP.png PHONE.png');
  process.exit(2);
}
const server = await serveFolder(dir);
const browser = await launch();
try {
  const sizes = [[desktop, { width: 1280, height: 900 }], [phone, { width: 390, height: 844 }]];
  for (const [out, viewport] of sizes) {
    const page = await browser.newPage({ viewport });
    await page.goto(`${server.url}?paused`);
    await page.click('#flash-open');
    await page.waitForFunction(() => /SHA-256/.test(document.getElementById('flash-release-sum').textContent));
    await page.screenshot({ path: out });
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
