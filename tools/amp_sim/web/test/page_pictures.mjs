// The README's pictures of the static page at desktop and phone size: the
// command line, the served folder, the browser and the two viewports, once
// for every picture script; `prepare(page)` sets up what is shown.
import { launch } from './harness.mjs';
import { serveFolder } from './static_server.mjs';

export const SIZES = { desktop: { width: 1280, height: 900 }, phone: { width: 390, height: 844 } };

export async function pagePictures(script, prepare) {
  const [dir, desktop, phone] = process.argv.slice(2);
  if (!dir || !desktop || !phone) {
    console.error(`usage: node ${script} WEB_DIR DESKTOP.png PHONE.png`);
    process.exit(2);
  }
  const server = await serveFolder(dir);
  const browser = await launch();
  try {
    for (const [out, viewport] of [[desktop, SIZES.desktop], [phone, SIZES.phone]]) {
      const page = await browser.newPage({ viewport });
      await page.goto(`${server.url}?paused`);
      await prepare(page);
      await page.screenshot({ path: out });
      await page.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
}
