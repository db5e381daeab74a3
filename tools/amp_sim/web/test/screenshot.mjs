// The README's pictures of the panel: a station on 40 m transmitting 60 W,
// on a desktop window and on a phone.
// node screenshot.mjs path/to/amp_sim docs/web_panel.png [docs/web_panel_phone.png]
import { launch, startServer, stopServer } from './harness.mjs';

const [ampSim, out, phoneOut] = process.argv.slice(2);
if (!ampSim || !out) {
  console.error('usage: node screenshot.mjs AMP_SIM OUT.png [PHONE.png]');
  process.exit(2);
}
const server = await startServer(ampSim, []);
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(server.url);
  await page.waitForSelector('#link[data-ok="true"]');
  // As the page sends them: the server acts only on JSON.
  const post = (p, body) => fetch(server.url + p, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  const time = async () => (await (await fetch(server.url + 'api/state')).json()).time_ms;
  const until = async (ms) => { while ((await time()) < ms) await new Promise((r) => setTimeout(r, 100)); };
  await post('api/band', { code: 2 });
  await post('api/input', { name: 'current', value: 18 });
  await post('api/ptt', { on: true });
  await post('api/input', { name: 'forward', value: 60 });
  await post('api/input', { name: 'reflected', value: 1.5 });
  for (let i = 0; i < 3; i++) await page.click('button[data-button="ACTION"]');
  // The running median settles on the new levels within about a second.
  await until((await time()) + 2500);
  await post('api/clock', { running: false });
  await page.waitForFunction(() => document.getElementById('run').dataset.running === 'false');
  await page.screenshot({ path: out });
  if (phoneOut) {
    const ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3 });
    const phone = await ctx.newPage();
    await phone.goto(server.url);
    await phone.waitForSelector('#link[data-ok="true"]');
    await phone.waitForFunction(() => document.body.dataset.seq);
    await phone.screenshot({ path: phoneOut, fullPage: true });
    await ctx.close();
  }
} finally {
  await browser.close();
  await stopServer(server);
}
