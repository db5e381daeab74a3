// The README's picture of the panel: a station on 40 m transmitting 60 W.
// node screenshot.mjs path/to/amp_sim docs/web_panel.png
import { launch, startServer, stopServer } from './harness.mjs';

const [ampSim, out] = process.argv.slice(2);
if (!ampSim || !out) {
  console.error('usage: node screenshot.mjs AMP_SIM OUT.png');
  process.exit(2);
}
const server = await startServer(ampSim, []);
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(server.url);
  await page.waitForSelector('#link[data-ok="true"]');
  const post = (p, body) => fetch(server.url + p, { method: 'POST', body: JSON.stringify(body) });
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
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  await stopServer(server);
}
