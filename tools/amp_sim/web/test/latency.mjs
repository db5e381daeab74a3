// Click-to-glass latency of the web panel: MODE clicked in the page, until
// the canvas shows another glass; the median of a few clicks.
// node latency.mjs path/to/amp_sim [clicks] [engine]
import { launch, startServer, stopServer } from './harness.mjs';

const [ampSim, n = '9', engine = 'sim'] = process.argv.slice(2);
const server = await startServer(ampSim, ['--engine', engine]);
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(server.url);
  await page.waitForSelector('#link[data-ok="true"]');
  const state = async () => (await fetch(server.url + 'api/state')).json();
  while ((await state()).time_ms < 2000) await new Promise((r) => setTimeout(r, 100));
  const times = [];
  for (let i = 0; i < Number(n); i++) {
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const canvas = document.getElementById('glass');
      const before = canvas.toDataURL();
      const t0 = performance.now();
      document.querySelector('button[data-button="MODE"]').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1 }));
      setTimeout(() => document.querySelector('button[data-button="MODE"]').dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1 })), 0);
      const poll = () => (canvas.toDataURL() !== before ? resolve(performance.now() - t0) : requestAnimationFrame(poll));
      requestAnimationFrame(poll);
    }));
    times.push(ms);
    await new Promise((r) => setTimeout(r, 700));
  }
  times.sort((a, b) => a - b);
  console.log(`MODE click to new glass: median ${times[times.length >> 1].toFixed(0)} ms of ${times.map((t) => t.toFixed(0)).join(' ')}`);
} finally {
  await browser.close();
  await stopServer(server);
}
