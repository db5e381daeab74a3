// The README's pictures of the static page, at desktop and phone size: a
// station on 40 m transmitting 60 W, the board in the page.
// node static_screenshot.mjs build/web docs/static_page.png docs/static_page_phone.png
import { pagePictures } from './page_pictures.mjs';

await pagePictures('static_screenshot.mjs', async (page) => {
  await page.waitForFunction(() => Number(document.body.dataset.seq) > 0);
  const ask = (p, body) => page.evaluate(([p, body]) => board.request(p, body), [p, body]);
  const run = (ms) => page.evaluate((ms) => ampTransport.runFor(ms), ms);
  await ask('/api/band', { code: 2 });
  await ask('/api/input', { name: 'current', value: 18 });
  await run(1500);
  await ask('/api/ptt', { on: true });
  await ask('/api/input', { name: 'forward', value: 60 });
  await ask('/api/input', { name: 'reflected', value: 1.5 });
  for (let i = 0; i < 3; i++) {
    await ask('/api/button', { button: 'ACTION' });
    await run(250);
  }
  // The running median settles on the new levels within about a second.
  await run(2500);
  await ask('/api/clock', { running: true });
  await page.waitForTimeout(300);
});
