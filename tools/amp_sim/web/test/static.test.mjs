// The static page (./build.sh web) from a plain static server in Chromium:
// what it says it is, that it asks the server for files only, the demo
// scenario's steps driven through the page to the same glass as `amp_sim run`
// draws at each of its `expect glass`, and the budget: the folder's size, the
// board's speed in the page, the time to the first glass.
// (The panel's own tests run on this page too: panel.test.mjs with WEB_DIR.)
//
// WEB_DIR=build/web SCENARIOS=scenarios node --test static.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { launch } from './harness.mjs';
import { serveFolder } from './static_server.mjs';

const WEB_DIR = process.env.WEB_DIR;
const SCENARIOS = process.env.SCENARIOS;

// What a visitor may expect, held in a table of its own as the image's
// budget is in budget.txt.
const BUDGET = Object.fromEntries(
  readFileSync(new URL('../../wasm/budget.txt', import.meta.url), 'utf8').split('\n')
    .map((l) => l.replace(/#.*/, '').trim().split(/\s+/))
    .filter((w) => w.length === 2)
    .map(([key, limit]) => [key, Number(limit)]));

let server;
let browser;

before(async () => {
  assert.ok(WEB_DIR && SCENARIOS, 'WEB_DIR names the static page, SCENARIOS the scenarios folder');
  server = await serveFolder(WEB_DIR);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A new tab on the page; every address it asks for is kept.
async function openPage(query = '') {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));
  await page.goto(server.url + query);
  return { page, asked };
}

// The glass the page shows, as the engine's text form ('#' ink, '.' ground).
const glassOf = async (page) => (await page.evaluate(() => board.get('/glass.txt'))).text;
const stateOf = async (page) => JSON.parse((await page.evaluate(() => board.get('/api/state'))).text);

test('the page says what runs in it and links to the build instructions it carries', async () => {
  const { page, asked } = await openPage();
  await page.waitForFunction(() => Number(document.body.dataset.seq) > 0);
  const about = await page.textContent('#about');
  assert.match(about, /real firmware's sources on a simulated board/);
  assert.match(about, /not the ARM image/);
  // The speed the board in the page achieves, measured over its first second.
  const achieved = await (await page.waitForFunction(() => document.getElementById('achieved').textContent,
    null, { timeout: 20000 })).jsonValue();
  assert.match(achieved, /^runs at \d+\.\d\d×$/);
  assert.ok(parseFloat(achieved.slice(8)) > 0, achieved);
  await page.click('#about a');
  await page.waitForURL(/build\.html$/);
  // The README's section rendered: its heading, lists and command block, no Markdown left.
  assert.equal(await page.textContent('h2'), 'The two commands');
  const text = await page.textContent('pre code.language-sh');
  assert.match(text, /\.\/build\.sh firmware/, 'the README\'s build commands');
  assert.match(text, /\.\/build\.sh test/);
  assert.ok(await page.locator('li code', { hasText: 'gcc-arm-none-eabi' }).count(), 'the package lists');
  assert.doesNotMatch(await page.textContent('body'), /```|\]\(/);
  assert.match(await page.textContent('.source'), /^How to build amp_controller \S+ on Debian 12, from the README of /);
  assert.equal(await page.getAttribute('.source a:last-child', 'href'), 'index.html');
  // Files of the folder only, all beside the page: no server API, no stream.
  const files = new Set(readdirSync(WEB_DIR));
  for (const url of asked) {
    const { origin, pathname } = new URL(url);
    assert.equal(origin, new URL(server.url).origin, `asked for ${url}`);
    const name = pathname.slice(1) || 'index.html';
    if (name === 'favicon.ico') continue; // the browser's own question
    assert.ok(files.has(name), `asked for ${url}, which is not a file of the folder`);
  }
  assert.ok(asked.some((u) => u.endsWith('.wasm')), 'the module was loaded');
  await page.close();
});

test('opened from disk, the glass says the folder must be served, and its command serves it', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(pathToFileURL(path.resolve(WEB_DIR, 'index.html')).href);
  const box = page.locator('.bezel #served');
  await box.waitFor({ timeout: 5000 });
  assert.match(await box.textContent(), /must be served/);
  assert.equal(await page.textContent('#link'), 'not served');
  const command = await box.locator('pre').textContent();
  assert.ok(command.startsWith('python3 -m http.server --bind 127.0.0.1 --directory '), command);
  assert.ok(command.includes(` ${path.resolve(WEB_DIR)} `), `${command} names this folder`);
  await page.close();
  // The command as shown, on a free port instead of its own, serves the page.
  const proc = spawn('bash', ['-c', command.replace(/ \d+$/, ' 0')],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, PYTHONUNBUFFERED: '1' } });
  try {
    const port = await new Promise((resolve, reject) => {
      let out = '';
      proc.stdout.on('data', (d) => {
        out += d;
        const m = out.match(/port (\d+)/);
        if (m) resolve(m[1]);
      });
      proc.on('exit', (code) => reject(new Error(`${command} exited with ${code}: ${out}`)));
    });
    const res = await fetch(`http://127.0.0.1:${port}/index.html`);
    assert.equal(res.status, 200);
    assert.match(await res.text(), /amp_panel\.js/);
  } finally {
    proc.kill();
  }
});

// ---- the demo scenario, step by step through the page ----------------------------

// Reads the demo's lines as the page's actions; steps the panel has no
// control for (screenshots, a single line's level) are left out.
function demoSteps(text, bands) {
  const steps = [];
  for (const raw of text.split('\n')) {
    const w = raw.replace(/#.*/, '').trim().split(/\s+/).filter(Boolean);
    if (!w.length) continue;
    const num = (s) => Number.parseFloat(s);
    const ms = (s) => (s.endsWith('ms') ? num(s) : num(s) * 1000);
    switch (w[0]) {
      case 'supply': case 'current': case 'forward': case 'reflected':
        steps.push({ slider: w[0], value: num(w[1]) });
        break;
      case 'band': steps.push({ band: bands[w[1]] }); break;
      case 'at': steps.push({ at: ms(w[1]) }); break;
      case 'wait': steps.push({ wait: ms(w[1]) }); break;
      case 'ptt': steps.push({ ptt: w[w.length - 1] === 'on' }); break;
      case 'press': steps.push({ press: w[1] }); break;
      case 'expect':
        if (w[1] === 'glass') steps.push({ glass: w[2] });
        else if (w[1] === 'mode') steps.push({ mode: w[2] });
        else if (w[1] === 'lamp') steps.push({ lamp: w[2] === 'lit' });
        else if (w[1] === 'band') steps.push({ filter: bands[w[2]] });
        break;
      case 'screenshot': break;
      default: throw new Error(`the demo has a step this test cannot drive: ${raw}`);
    }
  }
  return steps;
}

test('the demo scenario driven through the page shows amp_sim run\'s glass at every check', async () => {
  // Paused at power-up: virtual time moves only when a step says so.
  const { page } = await openPage('?paused');
  await page.waitForFunction(() => Number(document.body.dataset.seq) > 0);
  const config = await page.evaluate(() => board.config());
  const bands = Object.fromEntries(config.bands.filter((b) => b.band).map((b) => [b.name, b.code]));
  const steps = demoSteps(readFileSync(path.join(SCENARIOS, 'demo.scn'), 'utf8'), bands);
  const run = (ms) => page.evaluate((ms) => ampTransport.runFor(ms), ms);
  // Every request the page queued has been answered.
  const settled = () => page.evaluate(() => queue);
  let checked = 0;
  for (const s of steps) {
    const where = JSON.stringify(s);
    if ('slider' in s) await page.locator(`#${s.slider}`).fill(String(s.value));
    if ('band' in s) await page.selectOption('#band', String(s.band));
    if ('ptt' in s && (await stateOf(page)).inputs.ptt !== s.ptt) await page.click('#ptt');
    if ('press' in s) {
      // A click is a tap: held, let go, and the gap before the next press.
      await page.click(`button[data-button="${s.press}"]`);
      await settled();
      await run(250);
    }
    await settled();
    if ('at' in s) await run(s.at - (await stateOf(page)).time_ms);
    if ('wait' in s) await run(s.wait);
    if ('mode' in s) assert.equal((await stateOf(page)).mode, s.mode, where);
    if ('lamp' in s) assert.equal((await stateOf(page)).lamp, s.lamp, where);
    if ('filter' in s) assert.equal((await stateOf(page)).filter.code, s.filter, where);
    if ('glass' in s) {
      const reference = readFileSync(path.join(SCENARIOS, s.glass), 'utf8');
      assert.equal(await glassOf(page), reference, `the glass at ${s.glass}`);
      checked++;
    }
  }
  assert.equal(checked, 7, 'every glass the demo checks');
  await page.close();
});

// ---- the budget ---------------------------------------------------------------------

test('budget: folder size, the board\'s speed in the page, the first glass', async () => {
  const bytes = readdirSync(WEB_DIR).reduce((n, f) => n + statSync(path.join(WEB_DIR, f)).size, 0);

  // The first glass with ink on it (the firmware has drawn its screen), in the
  // page's own clock from the start of its navigation.
  const { page } = await openPage();
  const firstGlassMs = Math.round(await (await page.waitForFunction(
    () => /[1-9a-f]/.test(state?.glass || '') && performance.now(), null, { timeout: 20000, polling: 'raf' })).jsonValue());

  // Five seconds of virtual time on the idle work screen, as `amp_sim bench` runs them.
  await page.evaluate(() => ampTransport.runFor(1000)); // past the start-up
  const tookMs = await page.evaluate(() => ampTransport.runFor(5000));
  const speed = 5000 / tookMs;
  await page.close();

  console.log('static page budget (tools/amp_sim/wasm/budget.txt):\n' +
    `  folder_bytes   ${String(bytes).padStart(8)}   limit ${BUDGET.folder_bytes} (at most)\n` +
    `  board_speed    ${speed.toFixed(1).padStart(8)}   limit ${BUDGET.board_speed} (at least)\n` +
    `  first_glass_ms ${String(firstGlassMs).padStart(8)}   limit ${BUDGET.first_glass_ms} (at most)`);
  assert.ok(bytes <= BUDGET.folder_bytes, `the folder is ${bytes} B`);
  assert.ok(speed >= BUDGET.board_speed, `the board runs ${speed.toFixed(1)}x real time`);
  assert.ok(firstGlassMs <= BUDGET.first_glass_ms, `the first glass took ${firstGlassMs} ms`);
});
