// The web panel in a real browser (Debian's Chromium, driven by playwright-core):
// the canvas against the engine's own glass, the buttons, PTT, a slider, a saved
// session replayed by `amp_sim run`, bad requests, several tabs at once.
//
// AMP_SIM=path/to/amp_sim OUT_DIR=dir REFERENCES=scenarios/demo node --test panel.test.mjs
//
// The same tests run on the static page (./build.sh web), where the board
// lives in the page: WEB_DIR=build/web serves that folder from a plain static
// server and reaches the board through the page's own transport; what only a
// server has (its limits, its tabs sharing one board, Ctrl-C) is skipped there.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import net from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startServer, stopServer, test } from './harness.mjs';
import { serveFolder } from './static_server.mjs';

const AMP_SIM = process.env.AMP_SIM;
const OUT = process.env.OUT_DIR || mkdtempSync(path.join(tmpdir(), 'amp_sim_web_'));
const REFERENCES = process.env.REFERENCES;
const WEB_DIR = process.env.WEB_DIR;
// What only a server has: the static page runs its board in each tab.
const serverOnly = (what) => ({ skip: WEB_DIR ? `the static page has no server: ${what}` : false });
const WAIT = 30000; // generous: a loaded machine runs the board slower than real time

// The power field of the work screen: right of the divider in the first row.
const POWER_FIELD = { x0: 87, x1: 127, y0: 1, y1: 12 };
// The supply voltage's field: the bottom row left of its divider.
const SUPPLY_FIELD = { x0: 1, x1: 63, y0: 37, y1: 48 };
// The reviewed screen of a shorted I2C bus, its supply field "???" (beside
// the demo's references).
const SHORTED_GLASS = () => readFileSync(path.join(REFERENCES, '..', 'tests', 'i2c_short', 'shorted.txt'), 'utf8');
// The board's wiring, drawn by the pictures tool (amp_pictures_tool docs).
const WIRING = new URL('../../../../docs/pictures/wiring.svg', import.meta.url);
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
// A PNG's signature and the width and height its header gives.
const pngHead = (bytes) => {
  const b = Buffer.from(bytes);
  return { signature: [...b.subarray(0, 8)], width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
};

// its: the board waited on (another server's, say), for the failure message.
async function waitFor(what, probe, timeout = WAIT, its = api) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; the board: ${await boardSummary(its)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// What a failed wait saw of the board, for the failure message.
async function boardSummary(its) {
  try {
    const { glass, log, ...rest } = await its.state();
    return JSON.stringify(rest);
  } catch (e) {
    return `(no state: ${e.message})`;
  }
}

class Api {
  constructor(url) { this.url = url; }
  async post(p, body) {
    const res = await fetch(this.url + p, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    });
    return { status: res.status, text: await res.text() };
  }
  async get(p) {
    const res = await fetch(this.url + p);
    return { status: res.status, text: await res.text() };
  }
  async state() { return (await fetch(this.url + 'api/state')).json(); }
  async glass() { return (await fetch(this.url + 'glass.txt')).text(); }
  async pngHead() { return pngHead(await (await fetch(this.url + 'glass.png')).arrayBuffer()); }
  async pause() {
    assert.equal((await this.post('api/clock', { running: false })).status, 200);
    return this.state();
  }
  async resume() { assert.equal((await this.post('api/clock', { running: true })).status, 200); }
}

// The same, through the transport of the page (panel.js's `board`).
class PageApi extends Api {
  constructor(page) {
    super(null);
    this.page = page;
  }
  post(p, body) { return this.page.evaluate(([p, b]) => board.request(`/${p}`, b), [p, body]); }
  get(p) { return this.page.evaluate((p) => board.get(`/${p}`), p); }
  async state() { return JSON.parse((await this.get('api/state')).text); }
  async glass() { return (await this.get('glass.txt')).text; }
  async pngHead() {
    return pngHead(await this.page.evaluate(async () => [...new Uint8Array(await (await board.glassPng()).arrayBuffer())]));
  }
}

// ---- the page ---------------------------------------------------------------------------

// The canvas read back pixel by pixel: '#' where a glass pixel has the ink
// colour, '.' where it has the ground colour, '?' for anything else.
async function canvasGlass(page) {
  return page.evaluate(async () => {
    const config = await board.config();
    const canvas = document.getElementById('glass');
    const pitch = Number(canvas.dataset.pitch);
    const block = pitch - Number(canvas.dataset.seam);
    const border = Number(canvas.dataset.border);
    const img = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const same = (i, c) => img.data[i] === c[0] && img.data[i + 1] === c[1] && img.data[i + 2] === c[2];
    const rows = [];
    for (let y = 0; y < config.glass.height; y++) {
      let row = '';
      for (let x = 0; x < config.glass.width; x++) {
        // Every screen pixel of the block must agree.
        const kinds = new Set();
        for (let dy = 0; dy < block; dy++) {
          for (let dx = 0; dx < block; dx++) {
            const i = ((border + y * pitch + dy) * canvas.width + border + x * pitch + dx) * 4;
            const lit = document.body.dataset.backlight === 'true' ? config.look.lit : config.look.dark;
            kinds.add(same(i, lit.ink) ? '#' : same(i, lit.ground) ? '.' : '?');
          }
        }
        row += kinds.size === 1 ? [...kinds][0] : '?';
      }
      rows.push(row);
    }
    return rows.join('\n') + '\n';
  });
}

// Waits until the page has drawn the snapshot at the board's (paused) time.
async function pageAt(page, timeMs, its = api) {
  await waitFor(`the page to show ${timeMs} ms`, () =>
    page.evaluate((t) => Number(document.body.dataset.timeMs) === t, timeMs), WAIT, its);
}

// Pauses the board and checks the canvas shows exactly the engine's glass.
async function canvasMatchesEngine(api, page) {
  const s = await api.pause();
  await pageAt(page, s.time_ms, api);
  const engine = await api.glass();
  assert.equal(await canvasGlass(page), engine, 'canvas against the engine glass');
  return engine;
}

function darkShare(glass, f) {
  const rows = glass.split('\n');
  let dark = 0;
  let all = 0;
  for (let y = f.y0; y < f.y1; y++) {
    for (let x = f.x0; x < f.x1; x++) {
      all++;
      if (rows[y][x] === '#') dark++;
    }
  }
  return dark / all;
}
const field = (glass, f) => glass.split('\n').slice(f.y0, f.y1).map((r) => r.slice(f.x0, f.x1)).join('\n');

// ---- the tests ----------------------------------------------------------------------------

let server;
let browser;
let page;
let api;

before(async () => {
  assert.ok(AMP_SIM, 'AMP_SIM names the amp_sim program');
  mkdirSync(OUT, { recursive: true });
  server = WEB_DIR ? await serveFolder(WEB_DIR) : await startServer(AMP_SIM, []);
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  api = WEB_DIR ? new PageApi(page) : new Api(server.url);
  await page.goto(server.url);
  await waitFor('the live stream', () => page.evaluate(() => document.getElementById('link').dataset.ok === 'true'));
});

after(async () => {
  await browser?.close();
  if (WEB_DIR) await server?.close();
  else await stopServer(server);
});

test('after power-up the canvas shows exactly the engine glass', async () => {
  await waitFor('the work screen', async () => (await api.state()).time_ms > 1500);
  const glass = await canvasMatchesEngine(api, page);
  assert.match(glass, /#/, 'the work screen has ink');
  assert.ok(darkShare(glass, POWER_FIELD) < 0.5, 'receiving: the power field is not inverted');
  assert.deepEqual((await api.pngHead()).signature, PNG_SIGNATURE, 'a PNG signature');
  await api.resume();
});

test('MODE brings the settings screen; M on the keyboard moves on', async () => {
  await page.click('button[data-button="MODE"]');
  await waitFor('the settings mode', async () => (await api.state()).mode === 'setup');
  const reference = readFileSync(path.join(REFERENCES, 'settings.txt'), 'utf8');
  await waitFor('the settings screen drawn', async () => (await api.glass()) === reference);
  assert.equal(await canvasMatchesEngine(api, page), reference);
  await api.resume();

  // Held from the keyboard: the board sees the button while the key is down.
  await page.keyboard.down('m');
  await waitFor('MODE held', async () => (await api.state()).inputs.button === 'MODE');
  await page.keyboard.up('m');
  await waitFor('the calibration mode, MODE let go', async () => {
    const s = await api.state();
    return s.mode === 'calibrate' && s.inputs.button === null;
  });
  await page.click('button[data-button="MODE"]');
  await waitFor('the work mode', async () => (await api.state()).mode === 'work');
});

test('PTT on lights the lamp and inverts the power field', async () => {
  const lampOn = () => page.evaluate(() => document.getElementById('lamp').dataset.on === 'true');
  // Hold to talk with the space bar first.
  await page.keyboard.down('Space');
  await waitFor('the lamp lit while space is held', lampOn);
  await page.keyboard.up('Space');
  await waitFor('the lamp dark again', async () => !(await lampOn()));
  await page.click('#ptt');
  await waitFor('the lamp indicator lit', lampOn);
  assert.equal((await api.state()).lamp, true);
  await waitFor('the power field inverted', async () => darkShare(await api.glass(), POWER_FIELD) > 0.5);
  const glass = await canvasMatchesEngine(api, page);
  assert.ok(darkShare(glass, POWER_FIELD) > 0.5);
  await api.resume();
});

test('the legend tells the screen in English, and ACTION\'s tooltip follows PTT', async () => {
  const legend = () => page.evaluate(() => ({
    screen: document.getElementById('legend-screen').textContent,
    text: document.getElementById('legend').textContent,
    action: document.querySelector('.key[data-button="ACTION"]').title,
  }));
  // Keyed since the test before: ACTION steps the drive attenuator.
  await waitFor('the legend of the work screen, transmitting', async () =>
    /step the drive attenuator/.test((await legend()).action));
  const keyed = await legend();
  assert.match(keyed.screen, /^Work screen/);
  assert.match(keyed.text, /Мощность/);
  assert.match(keyed.text, /supply voltage, V/);
  await page.click('#ptt');
  await waitFor('ACTION idle while receiving', async () => /only while transmitting/.test((await legend()).action));
  await page.click('#ptt');
  await waitFor('the lamp lit again', () => page.evaluate(() => document.getElementById('lamp').dataset.on === 'true'));
  await api.resume();
});

test('the forward slider changes the power readout once the median settles', async () => {
  const before = field(await api.glass(), POWER_FIELD);
  await page.locator('#forward').fill('50');
  await waitFor('forward set to 50 W', async () => Math.abs((await api.state()).inputs.forward_w - 50) < 0.5);
  await waitFor('a new power readout', async () => field(await api.glass(), POWER_FIELD) !== before);
  await canvasMatchesEngine(api, page);
  await api.resume();
});

test('the saved session replays with amp_sim run to the same final glass', async () => {
  await page.locator('#reflected').fill('2');
  await page.selectOption('#band', '2');
  await waitFor('reflected and band set', async () => {
    const s = await api.state();
    return s.inputs.band === 2 && s.inputs.reflected_w > 1.5;
  });
  await page.click('button[data-button="ACTION"]');
  await waitFor('the attenuator stepped', async () => (await api.state()).att.code === 1);
  const s = await api.pause();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  const file = path.join(OUT, 'session.scn');
  await download.saveAs(file);
  const text = readFileSync(file, 'utf8');
  for (const step of ['hold MODE', 'release', 'ptt on', 'forward ', 'reflected ', 'band 2', 'hold ACTION'])
    assert.ok(text.includes(step), `the session has '${step}'`);
  assert.ok(text.includes(`at ${s.time_ms}ms\nexpect mode work`), 'the session ends at the paused time');
  const glass = await api.glass();
  assert.ok(text.endsWith(`\nexpect glass\n${glass}`), 'the session ends with the glass inline');
  writeFileSync(file, text + 'dump final.txt\n');
  rmSync(path.join(OUT, 'final.txt'), { force: true });
  const run = spawnSync(AMP_SIM, ['run', file, '--out', OUT], { encoding: 'utf8' });
  assert.equal(run.status, 0, `amp_sim run: ${run.stdout}${run.stderr}`);
  assert.match(run.stdout, / 0 failed/);
  assert.equal(readFileSync(path.join(OUT, 'final.txt'), 'utf8'), glass, 'the replayed glass');
  // The replay checks the screen: one pixel off in the saved glass fails it.
  const rows = text.split('\n');
  const last = rows.length - 2;
  rows[last] = (rows[last][0] === '#' ? '.' : '#') + rows[last].slice(1);
  writeFileSync(file, rows.join('\n'));
  const bad = spawnSync(AMP_SIM, ['run', file, '--out', OUT], { encoding: 'utf8' });
  assert.equal(bad.status, 1, `a changed glass fails the replay: ${bad.stdout}${bad.stderr}`);
  assert.match(bad.stderr, /glass differs from the glass on line \d+ - 1 pixel\(s\) differ on 1 row/);
  await api.resume();
});

test('at 75 ohm the power sliders end at the full scale there, and beyond it is refused', async () => {
  const max = (s) => s.limits.forward_w[1];
  assert.equal(max(await api.state()), 76.2, 'at 50 ohm');
  // Settings (reached while receiving), fourth row: the output impedance,
  // stepped once to 75 ohm.
  assert.equal((await api.post('api/ptt', { on: false })).status, 200);
  for (const b of ['MODE', 'NEXT', 'NEXT', 'NEXT', 'ACTION', 'MODE', 'MODE'])
    assert.equal((await api.post('api/button', { button: b })).status, 200);
  await waitFor('75 ohm', async () => max(await api.state()) === 50.8);
  await waitFor('the work screen again', async () => (await api.state()).mode === 'work');
  await waitFor('the slider follows', async () =>
    (await page.getAttribute('#forward', 'max')) === '50.8' && (await page.getAttribute('#reflected', 'max')) === '50.8');
  for (const value of [51, 1e300]) {
    const res = await api.post('api/input', { name: 'forward', value });
    assert.equal(res.status, 400, `forward ${value}`);
    assert.equal(res.text, 'forward "value" is a number of W in 0 .. 50.8 (the detector\'s full scale at 75 ohm)\n');
  }
  // A number past the double's range gets the same message, not a parse error.
  const huge = await api.post('api/input', '{"name": "reflected", "value": 1e400}');
  assert.equal(huge.status, 400);
  assert.match(huge.text, /^reflected "value" is a number of W in 0 \.\. 50\.8/);
  assert.equal((await api.post('api/input', { name: 'forward', value: 50.8 })).status, 200);
  await waitFor('full scale set', async () => (await api.state()).inputs.forward_w === 50.8);
  const saved = (await api.get('api/scenario')).text;
  assert.match(saved, /forward 409\d {2}# 50\.8 W\n/, 'full scale recorded in the firmware\'s terms');
});

test('the line log tells one operation once; the raw log keeps every change', async () => {
  const lines = async (q) => (await api.get('api/lines' + q)).text;
  assert.equal((await api.post('api/band', { code: 12 })).status, 200);
  await waitFor('band data 12', async () => (await api.state()).band_data.code === 12);
  assert.equal((await api.post('api/band', { code: 2 })).status, 200);
  await waitFor('band data 2', async () => (await api.state()).band_data.code === 2);
  const since12 = (text) => text.slice(text.lastIndexOf('band data 12'));
  const grouped = since12(await lines(''));
  const raw = since12(await lines('?raw=1'));
  // The panel drives the four lines one by one: 12 -> 14 -> 10 -> 2.
  assert.match(raw, /band data 14 .*\n.*band data 10 .*\n.*band data 2 \(40m\)/);
  assert.doesNotMatch(grouped, /band data (14|10)/, 'no in-between codes in the grouped log');
  assert.match(grouped, /band data 2 \(40m\) {2}\(3 line changes\)/);
  await waitFor('the page log shows the final code', () =>
    page.evaluate(() => /band data 2 \(40m\)/.test(document.getElementById('log').textContent)));
  assert.doesNotMatch(await page.textContent('#log'), /band data (14|10)/);
  await page.check('#raw');
  await waitFor('the raw log on the page', () =>
    page.evaluate(() => /band data 14/.test(document.getElementById('raw-log').textContent)));
  await page.uncheck('#raw');
});

test('Run/Pause, the speed, the supply sensor, the indicators and Glass PNG from the page', async () => {
  await api.resume();
  await page.click('#run');
  const paused = await waitFor('paused from the page', async () => {
    const s = await api.state();
    return s.running ? null : s;
  });
  await waitFor('the button offers Run', async () => (await page.textContent('#run')) === 'Run');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await api.state()).time_ms, paused.time_ms, 'virtual time stands while paused');
  await page.click('#run');
  await waitFor('running again', async () => (await api.state()).running);

  // Five times real time: well ahead of the wall clock (the board itself
  // runs far faster, so a loaded machine still keeps a margin).
  await page.selectOption('#speed', '5');
  await waitFor('speed 5', async () => (await api.state()).speed === 5);
  const t0 = Date.now();
  const v0 = (await api.state()).time_ms;
  await new Promise((r) => setTimeout(r, 1000));
  const ahead = ((await api.state()).time_ms - v0) / (Date.now() - t0);
  assert.ok(ahead > 2, `virtual time ran ${ahead.toFixed(2)}x the wall clock at speed 5`);
  await page.selectOption('#speed', '1');
  await waitFor('speed 1', async () => (await api.state()).speed === 1);

  // The supply sensor taken away and put back: its reading goes and comes back.
  const present = field(await api.glass(), SUPPLY_FIELD);
  await page.uncheck('#ina226');
  await waitFor('the sensor absent', async () => (await api.state()).inputs.ina226 === false);
  await waitFor('the supply reading gone', async () => field(await api.glass(), SUPPLY_FIELD) !== present);
  await canvasMatchesEngine(api, page);
  await api.resume();
  await page.check('#ina226');
  await waitFor('the supply reading back', async () => field(await api.glass(), SUPPLY_FIELD) === present);

  // The indicators as the board has them: lamp, filter and attenuator with
  // their lines; on 160 m the filter's lines read differently either way round.
  await page.selectOption('#band', '1');
  await waitFor('the filter on 160 m', async () => (await api.state()).filter.code === 1);
  const s = await api.pause();
  assert.notDeepEqual(s.filter.lines, [...s.filter.lines].reverse());
  await pageAt(page, s.time_ms);
  const bits = (sel) => page.$$eval(`${sel} .bit`, (els) => els.map((e) => e.dataset.on === 'true'));
  assert.equal(await page.textContent('#filter'), `${s.filter.name} (code ${s.filter.code})`);
  assert.deepEqual(await bits('#filter-lines'), [...s.filter.lines].reverse(), 'filter lines, highest first');
  assert.equal(await page.textContent('#att'), `${s.att.db.toFixed(1)} dB`);
  assert.deepEqual(await bits('#att-lines'), [...s.att.lines].reverse(), 'attenuator lines, highest first');
  assert.equal(await page.getAttribute('#lamp', 'data-on'), String(s.lamp));

  // Glass PNG: the board's picture, downloaded.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#png')]);
  const file = path.join(OUT, 'glass.png');
  await download.saveAs(file);
  const got = pngHead(readFileSync(file));
  assert.deepEqual(got.signature, PNG_SIGNATURE);
  const direct = await api.pngHead();
  assert.deepEqual([got.width, got.height], [direct.width, direct.height], 'the size the PNG writer draws');
  assert.ok(got.width > 128 && got.height > 64, `${got.width}x${got.height}: larger than the glass`);
  await api.resume();
});

test('an I2C line shorted from the page reads "???" until the short goes, and the session replays', async () => {
  await api.resume();
  const unknown = field(SHORTED_GLASS(), SUPPLY_FIELD);
  const present = field(await api.glass(), SUPPLY_FIELD);
  assert.notEqual(present, unknown, 'a voltage before the short');
  for (const line of ['I2C_SDA', 'I2C_SCL']) {
    await page.check(`#short-${line}`);
    await waitFor(`${line} shorted`, async () => (await api.state()).inputs.shorts[line] === true);
    await waitFor('the supply reading "???"', async () => field(await api.glass(), SUPPLY_FIELD) === unknown);
    await canvasMatchesEngine(api, page);
    assert.equal(await page.isChecked(`#short-${line}`), true, 'the page shows the short');
    await api.resume();
    await page.uncheck(`#short-${line}`);
    await waitFor('the voltage back', async () => field(await api.glass(), SUPPLY_FIELD) === present);
    assert.deepEqual((await api.state()).inputs.shorts, { I2C_SCL: false, I2C_SDA: false });
  }
  await api.pause();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  const file = path.join(OUT, 'shorts.scn');
  await download.saveAs(file);
  const text = readFileSync(file, 'utf8');
  for (const line of ['I2C_SDA', 'I2C_SCL']) {
    const on = text.indexOf(`\nshort ${line} on\n`);
    assert.ok(on >= 0 && text.indexOf(`\nshort ${line} off\n`, on) > on, `the session shorts ${line}, then frees it`);
  }
  const run = spawnSync(AMP_SIM, ['run', file, '--out', OUT], { encoding: 'utf8' });
  assert.equal(run.status, 0, `amp_sim run: ${run.stdout}${run.stderr}`);
  assert.match(run.stdout, / 0 failed/);
  await api.resume();
});

test('bad requests get a 4xx with a one-line reason and leave the board alone', async () => {
  await waitFor('no button held', async () => (await api.state()).inputs.button === null);
  const before = await api.state();
  const cases = [
    ['POST', 'api/input', { name: 'forward', value: 1000 }, 400],
    ['POST', 'api/input', { name: 'supply', value: -1 }, 400],
    ['POST', 'api/input', { name: 'current', value: '5' }, 400],
    ['POST', 'api/input', { name: 'drive', value: 1 }, 400],
    ['POST', 'api/button', { button: 'POWER' }, 400],
    ['POST', 'api/button', { button: 'MODE', action: 'twice' }, 400],
    ['POST', 'api/band', { code: 16 }, 400],
    ['POST', 'api/band', { code: -1 }, 400],
    ['POST', 'api/band', { code: 2.5 }, 400],
    ['POST', 'api/ptt', '{"on": tru', 400],
    ['POST', 'api/ptt', '[true]', 400],
    ['POST', 'api/ina226', {}, 400],
    ['POST', 'api/short', { line: 'LCD_CS', on: true }, 400],
    ['POST', 'api/short', { on: true }, 400],
    ['POST', 'api/short', { line: 'I2C_SDA', on: 1 }, 400],
    ['POST', 'api/clock', { speed: 1e9 }, 400],
    ['POST', 'api/clock', { running: 'yes' }, 400],
    // Both transports: a scenario names no file outside its folder, an action
    // is a word, a step is within its bound.
    ['POST', 'api/scenario/open', { name: 'x.scn', text: `at 1s\ndump ${path.resolve(OUT, 'escaped.txt')}\n` }, 400],
    ['POST', 'api/scenario/open', { name: 'x.scn', text: 'screenshot ../../x.png\n' }, 400],
    ['POST', 'api/scenario/open', { name: 'x.scn', text: 'expect glass /etc/passwd\n' }, 400],
    ['POST', 'api/button', { button: 'MODE', action: 7 }, 400],
    ['POST', 'api/step', { passes: 100 }, 400],
    ['GET', 'nowhere', null, 404],
    ['GET', 'panel%0Ajs', null, 404],
    ['POST', 'api/state', {}, 404],
  ];
  // The server's own limit on a body's size.
  if (!WEB_DIR) cases.push(['POST', 'api/ptt', JSON.stringify({ on: true, pad: 'x'.repeat(1 << 20) }), 413]);
  for (const [method, p, body, status] of cases) {
    const res = method === 'GET' ? await api.get(p) : await api.post(p, body);
    const what = `${method} /${p} ${typeof body === 'string' ? body.slice(0, 40) : JSON.stringify(body)}`;
    assert.equal(res.status, status, what);
    assert.match(res.text, /^[^\n]+\n$/, `${what}: one line of reason`);
  }
  const after = await api.state();
  assert.deepEqual({ ...after.inputs }, { ...before.inputs }, 'the inputs are untouched');
  assert.equal(after.mode, before.mode);
  await waitFor('virtual time going on', async () => (await api.state()).time_ms > after.time_ms + 200);
});

// ---- every screen size -----------------------------------------------------------

// Where the panel's controls are, as fractions of the page's width; whether
// each is on screen without scrolling sideways.
async function layout(p) {
  return p.evaluate(() => {
    const names = {
      glass: '#glass', MODE: '.key[data-button="MODE"]', NEXT: '.key[data-button="NEXT"]',
      ACTION: '.key[data-button="ACTION"]', ptt: '#ptt', talk: '#talk', run: '#run', speed: '#speed',
      png: '#png', save: '#save', band: '#band', forward: '#forward', supply: '#supply', current: '#current',
      log: '#log',
    };
    const out = { width: innerWidth, height: innerHeight, scrollWidth: document.scrollingElement.scrollWidth, boxes: {} };
    for (const [k, sel] of Object.entries(names)) {
      const r = document.querySelector(sel).getBoundingClientRect();
      out.boxes[k] = { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
    }
    const c = document.getElementById('glass');
    out.pitch = Number(c.dataset.pitch);
    out.dpr = devicePixelRatio;
    out.cssWidth = c.getBoundingClientRect().width;
    out.canvasWidth = c.width;
    out.bar = document.querySelector('.bar').getBoundingClientRect().height;
    const log = document.getElementById('log');
    out.log = { scrollWidth: log.scrollWidth, clientWidth: log.clientWidth };
    return out;
  });
}

// On the server the tabs at both sizes show the first tab's board; on the
// static page each tab runs a board of its own and shows that.
// aboveFold: what each size shows before any scrolling.
test('phone and desktop: the same panel, nothing off-screen, the glass in whole device pixels', async () => {
  const sizes = [
    { name: 'small', viewport: { width: 360, height: 640 }, deviceScaleFactor: 3, aboveFold: ['glass', 'ptt', 'band', 'forward'] },
    { name: 'phone', viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
      aboveFold: ['glass', 'ptt', 'band', 'forward', 'current'] },
    { name: 'desktop', viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1, aboveFold: ['glass', 'band', 'forward'] },
  ];
  const seen = {};
  for (const size of sizes) {
    const ctx = await browser.newContext({ viewport: size.viewport, deviceScaleFactor: size.deviceScaleFactor });
    const p = await ctx.newPage();
    try {
      await p.goto(server.url);
      await waitFor('a live tab', () => p.evaluate(() => document.getElementById('link').dataset.ok === 'true'));
      // The power-up's entries are wider than a phone: on one they wrap.
      await waitFor('the log\'s entries', () => p.evaluate(() => document.getElementById('log').textContent !== ''));
      const l = await layout(p);
      seen[size.name] = l;
      assert.ok(l.scrollWidth <= l.width, `${size.name}: no sideways scrolling (${l.scrollWidth} > ${l.width})`);
      for (const [k, b] of Object.entries(l.boxes)) {
        assert.ok(b.width > 0, `${size.name}: ${k} shown`);
        assert.ok(b.left >= 0 && b.right <= l.width + 0.5, `${size.name}: ${k} within the width (${b.left}..${b.right})`);
      }
      for (const k of size.aboveFold) {
        const b = l.boxes[k];
        assert.ok(b.top >= 0 && b.bottom <= l.height, `${size.name}: ${k} above the fold (${b.top}..${b.bottom} of ${l.height})`);
      }
      assert.ok(l.log.scrollWidth <= l.log.clientWidth, `${size.name}: the log wraps (${l.log.scrollWidth} > ${l.log.clientWidth})`);
      // Crisp: the canvas has a device pixel for each of its pixels, and a
      // glass pixel is a whole block of them with room for the seam.
      assert.ok(Math.abs(l.cssWidth * l.dpr - l.canvasWidth) < 1, `${size.name}: ${l.cssWidth} css px x ${l.dpr}`);
      assert.ok(Number.isInteger(l.pitch) && l.pitch >= 5, `${size.name}: pitch ${l.pitch} device pixels`);
      assert.ok(l.bar < 150, `${size.name}: the header takes ${l.bar} px`);
      const its = WEB_DIR ? new PageApi(p) : api;
      const s = await its.pause();
      await pageAt(p, s.time_ms, its);
      assert.equal(await canvasGlass(p), await its.glass(), `${size.name}: the canvas shows the glass`);
      await its.resume();
      await p.screenshot({ path: path.join(OUT, `panel-${size.name}.png`) });
    } finally {
      await ctx.close();
    }
  }
  const { desktop } = seen;
  // Desktop: the front and the cards side by side; phones: one column, the
  // glass first, the keys under it, PTT, then the inputs, the log after them.
  assert.ok(desktop.boxes.band.left > desktop.boxes.glass.right, 'desktop: the inputs beside the glass');
  for (const name of ['small', 'phone']) {
    const { boxes } = seen[name];
    assert.ok(boxes.MODE.top > boxes.glass.bottom, `${name}: keys under the glass`);
    assert.ok(boxes.ptt.top > boxes.MODE.bottom, `${name}: PTT under the keys`);
    assert.ok(boxes.band.top > boxes.ptt.bottom, `${name}: the inputs under PTT`);
    assert.ok(boxes.log.top > boxes.current.bottom, `${name}: the log after the inputs`);
    for (const k of ['MODE', 'NEXT', 'ACTION']) assert.ok(boxes[k].width >= 90, `${name}: ${k} a thumb wide`);
  }
});

// The flasher's wiring step on a phone: the board's picture as the pictures
// tool drew it into the docs, small in the step and whole a click away.
test('Flash a board: the wiring step shows the docs\' wiring picture, full size a click away', async () => {
  const p = await browser.newPage({ viewport: { width: 390, height: 844 } });
  try {
    await p.goto(server.url);
    await p.click('#flash-open');
    const img = p.locator('#flash-wiring');
    await img.scrollIntoViewIfNeeded();
    await waitFor('the wiring picture', () => img.evaluate((e) => e.complete && e.naturalWidth > 0));
    const shown = await img.evaluate((e) => ({
      width: e.getBoundingClientRect().width, naturalWidth: e.naturalWidth, step: e.closest('li').textContent,
    }));
    assert.match(shown.step, /Wire a 3\.3 V USB-serial adapter/, 'in the wiring step');
    assert.ok(shown.width >= 200 && shown.width < shown.naturalWidth, `shown ${shown.width} px wide of ${shown.naturalWidth}`);
    const [full] = await Promise.all([p.waitForEvent('popup'), p.click('.flash-wiring a')]);
    await full.waitForLoadState();
    assert.equal(await full.evaluate(() => document.documentElement.localName), 'svg', 'the picture itself opens');
    assert.equal(await (await fetch(full.url())).text(), readFileSync(WIRING, 'utf8'), 'docs/pictures/wiring.svg as it is');
    await full.close();
  } finally {
    await p.close();
  }
});

// ---- clients that would hold the server (bounded load on the loopback only) ----

// A raw connection from a loopback address of its choice; resolves once open.
// first: bytes sent as soon as it is open.
function rawSocket(url, localAddress, first = '') {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host: hostname, port: Number(port), localAddress });
    const conn = { sock, data: '', openedAt: null, closedAt: null };
    sock.on('data', (d) => { conn.data += d; });
    sock.on('close', () => { conn.closedAt = Date.now(); });
    sock.on('error', () => {});
    sock.once('connect', () => {
      conn.openedAt = Date.now();
      if (first) sock.write(first);
      resolve(conn);
    });
    sock.once('error', reject);
  });
}

// The page's own requests while others misbehave: answered, and quickly.
async function stateAnswersQuickly(what) {
  const t0 = Date.now();
  const res = await fetch(server.url + 'api/state', { signal: AbortSignal.timeout(3000) });
  assert.equal(res.status, 200, what);
  await res.json();
  return Date.now() - t0;
}

test('slow clients: one address holds at most 32 connections, a trickled request ends at 10 s', serverOnly('its connection limits'), async () => {
  // 60 connections from 127.0.0.2, each sending its request head one byte a
  // second (as the slowest browser never would), for 13 s at most.
  // The first byte at once, as each connection opens.
  const head = 'GET /api/state HTTP/1.1\r\nHost: x\r\nX-Slow: ' + 'x'.repeat(40);
  const slow = await Promise.all(Array.from({ length: 60 }, () => rawSocket(server.url, '127.0.0.2', head[0])));
  let sent = 1;
  const drip = setInterval(() => {
    for (const c of slow) if (c.closedAt === null) c.sock.write(head[sent % head.length]);
    sent++;
  }, 1000);
  try {
    // The count is of answers, not of closed connections.
    const turnedAway = () => slow.filter((c) => c.data.startsWith('HTTP/1.1 503'));
    await waitFor('the connections past 32 turned away', async () => turnedAway().length >= 28, 15000);
    const waits = [];
    for (let i = 0; i < 5; i++) {
      waits.push(await stateAnswersQuickly('the page is served while 32 slow connections are open'));
      await new Promise((r) => setTimeout(r, 500));
    }
    assert.ok(Math.max(...waits) < 1500, `answers while held: ${waits.join(' ')} ms`);
    await waitFor('every trickled request ended by the server', async () => slow.every((c) => c.closedAt), 15000);
    const refused = turnedAway();
    assert.equal(refused.length, 28, 'exactly the connections past the cap');
    for (const c of refused) assert.match(c.data, /^HTTP\/1\.1 503 [^]*\r\n\r\ntoo many connections from 127\.0\.0\.2 \(32 at once\)\n$/);
    const held = slow.filter((c) => !refused.includes(c));
    // Each from its first byte: the 10 s a request has to arrive in.
    for (const c of held) {
      const ms = c.closedAt - c.openedAt;
      assert.ok(ms >= 9500 && ms < 12500, `a trickled request held for ${ms} ms`);
      assert.equal(c.data, '', 'no answer to a request never finished');
    }
  } finally {
    clearInterval(drip);
    for (const c of slow) c.sock.destroy();
  }
  // Idle connections (open, nothing sent) are closed after the keep-alive time.
  const idle = await Promise.all(Array.from({ length: 5 }, () => rawSocket(server.url, '127.0.0.3')));
  const t0 = Date.now();
  try {
    await waitFor('idle connections closed', async () => idle.every((c) => c.closedAt), 6000);
    assert.ok(Math.max(...idle.map((c) => c.closedAt - t0)) < 4000);
  } finally {
    for (const c of idle) c.sock.destroy();
  }
  await stateAnswersQuickly('served afterwards');
});

// A page of another origin (a second loopback address) that tries, with no
// click, what a hostile site would: plain no-cors requests at the panel.
test('a page of another origin can neither act nor write', serverOnly('a server to attack'), async () => {
  const target = server.url;
  const escaped = path.resolve(OUT, 'cross-origin.txt');
  rmSync(escaped, { force: true });
  const attack = `<!doctype html><script>
    const at = ${JSON.stringify(target)};
    const scn = JSON.stringify({ name: 'x.scn', text: 'at 1s\\ndump ${escaped}\\n' });
    Promise.allSettled([
      fetch(at + 'api/ptt', { method: 'POST', mode: 'no-cors', body: '{"on": true}' }),
      fetch(at + 'api/ptt', { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: '{"on": true}' }),
      fetch(at + 'api/button', { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: '{"button": "MODE"}' }),
      fetch(at + 'api/scenario/open', { method: 'POST', mode: 'no-cors', body: scn }),
      fetch(at + 'api/ptt', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"on": true}' }),
    ]).then((r) => { window.done = r.map((x) => x.status).join(' '); });
  </script>`;
  const hostile = createServer((req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end(attack));
  await new Promise((r) => hostile.listen(0, '127.0.0.2', r));
  const p = await browser.newPage();
  try {
    const before = await api.state();
    await p.goto(`http://127.0.0.2:${hostile.address().port}/`);
    await waitFor('the hostile page done', () => p.evaluate(() => window.done));
    await new Promise((r) => setTimeout(r, 500));
    const after = await api.state();
    assert.equal(after.inputs.ptt, false, 'PTT not keyed');
    assert.equal(after.boot, before.boot, 'no scenario opened (no power cycle)');
    assert.equal(after.mode, before.mode, 'no button pressed');
    assert.equal(existsSync(escaped), false, 'no file written');
  } finally {
    await p.close();
    await new Promise((r) => hostile.close(r));
  }
});

test('a tab past the share of live streams says why, and goes live once one is free', serverOnly('its stream shares'), async () => {
  // This machine's user has 8 streams at once: the first tab holds one.
  const head = `GET /events HTTP/1.1\r\nHost: ${new URL(server.url).host}\r\n\r\n`;
  const held = await Promise.all(Array.from({ length: 7 }, () => rawSocket(server.url, '127.0.0.1', head)));
  const p = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  try {
    await waitFor('every stream answered', async () => held.every((c) => c.data.startsWith('HTTP/1.1 200')));
    await p.goto(server.url);
    const why = await waitFor('the reason on the page', () => p.evaluate(() => {
      const link = document.getElementById('link');
      return link.dataset.ok === 'false' && /^no live stream: /.test(link.textContent) && link.textContent;
    }));
    assert.equal(why, 'no live stream: too many live streams from 127.0.0.1 (8 at once); close a tab');
    assert.equal(await p.textContent('#glass-note'), why, 'told over the glass too');
    assert.equal(await p.isVisible('#glass-note'), true);
    await p.screenshot({ path: path.join(OUT, 'no-stream.png') });
    for (const c of held) c.sock.destroy();
    await waitFor('the tab live once a stream is free', () =>
      p.evaluate(() => document.getElementById('link').dataset.ok === 'true'), 15000);
    assert.equal(await p.isVisible('#glass-note'), false);
  } finally {
    for (const c of held) c.sock.destroy();
    await p.close();
  }
});

test('Range on the page files: one range served, many refused in one line', serverOnly('its answers to Range'), async () => {
  const asset = await (await fetch(server.url + 'panel.js')).text();
  const one = await fetch(server.url + 'panel.js', { headers: { Range: 'bytes=0-9' } });
  assert.equal(one.status, 206);
  assert.equal(await one.text(), asset.slice(0, 10));
  // 1900 ranges in 7.6 KB of header: a multipart answer of each.
  const many = Array.from({ length: 1900 }, () => '0-0').join(',');
  const res = await fetch(server.url + 'panel.js', { headers: { Range: `bytes=${many}` } });
  const body = await res.text();
  assert.equal(res.status, 416);
  assert.equal(body, 'one byte range at most\n');
  const two = await fetch(server.url + 'panel.css', { headers: { Range: 'bytes=0-1,4-5' } });
  assert.equal(two.status, 416);
  await two.text();
});

test('several tabs and fast clicking: one board, every tab shows it', serverOnly('one board shared by tabs'), async () => {
  const tabs = [page];
  for (let i = 0; i < 3; i++) {
    const p = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await p.goto(server.url);
    await waitFor('a live tab', () => p.evaluate(() => document.getElementById('link').dataset.ok === 'true'));
    tabs.push(p);
  }
  // Clicks from every tab at once, and a burst of requests beside them: every
  // one is served or turned away as too many, none is lost half-way.
  assert.equal((await api.post('api/clock', { speed: 5 })).status, 200);
  const clicks = tabs.flatMap((p) => Array.from({ length: 8 }, () => p.click('button[data-button="NEXT"]')));
  const burst = Array.from({ length: 60 }, (_, i) =>
    api.post('api/button', { button: 'NEXT', action: i % 2 ? 'up' : 'down' }));
  const [, answers] = await Promise.all([Promise.all(clicks), Promise.all(burst)]);
  for (const a of answers) {
    const tooMany = a.status === 429 || (a.status === 503 && /^too many connections from /.test(a.text));
    assert.ok(a.status === 200 || tooMany, `burst answer ${a.status} ${a.text}`);
  }
  assert.ok(answers.some((a) => a.status === 200));
  // A click has been made when Playwright returns, but the tab may still be
  // sending its presses one after another: wait until every tab has sent all
  // of them, or a late press lands after the release below (or a tab closed
  // between a press and its release leaves the button held).
  await Promise.all(tabs.map((p) => p.evaluate(() => queue.then(() => true))));
  // The burst's downs and ups reach the board in the order they arrived, not
  // the order sent, so it may end held: let go after every one was answered.
  assert.equal((await api.post('api/button', { button: 'NEXT', action: 'up' })).status, 200);
  await waitFor('NEXT let go', async () => (await api.state()).inputs.button === null);
  assert.equal((await api.post('api/clock', { speed: 1 })).status, 200);
  await page.locator('#forward').fill('30');
  await waitFor('forward set from the first tab', async () => Math.abs((await api.state()).inputs.forward_w - 30) < 0.5);
  const s = await api.pause();
  for (const p of tabs) {
    await pageAt(p, s.time_ms);
    assert.equal(await canvasGlass(p), await api.glass(), 'every tab draws the board');
    assert.equal(await p.inputValue('#forward'), String(s.inputs.forward_w), 'every tab shows the slider where it is');
  }
  for (const p of tabs.slice(1)) await p.close();
  await api.resume();
  await page.screenshot({ path: path.join(OUT, 'panel.png') });
});

test('paused: a press waits as queued, Step runs one pass, then the press is made', async () => {
  await waitFor('the work screen, no button', async () => {
    const s = await api.state();
    return s.mode === 'work' && s.inputs.button === null && s.inputs.queued.length === 0;
  });
  const stopped = await api.pause();
  // Past the gap the board leaves after a release before the next press.
  assert.equal((await api.post('api/step', { ms: 200 })).status, 200);
  const paused = await waitFor('200 ms stepped', async () => {
    const s = await api.state();
    return s.time_ms >= stopped.time_ms + 200 ? s : null;
  });
  await page.click('button[data-button="MODE"]');
  await waitFor('MODE queued on the page', () =>
    page.evaluate(() => document.querySelector('.key[data-button="MODE"]').dataset.queued === 'true'));
  let s = await api.state();
  assert.deepEqual(s.inputs.queued, ['MODE']);
  assert.equal(s.inputs.button, null, 'not on the ladder while time stands');
  assert.equal(s.time_ms, paused.time_ms, 'time stands');
  assert.equal(await page.getAttribute('.key[data-button="MODE"]', 'data-held'), 'false');
  assert.equal(await page.isDisabled('#step'), false);
  await page.click('#step');
  await waitFor('one pass run', async () => (await api.state()).time_ms > paused.time_ms);
  s = await api.state();
  assert.ok(s.time_ms - paused.time_ms < 100, `one pass is short: ${s.time_ms - paused.time_ms} ms`);
  assert.equal(s.inputs.button, 'MODE', 'the press made');
  assert.deepEqual(s.inputs.queued, []);
  assert.equal(s.running, false, 'still paused');
  // Passes until the firmware takes the press: every one ends at a wait.
  let passes = 1;
  while ((await api.state()).mode !== 'setup' && passes < 200) {
    assert.equal((await api.post('api/step', { passes: 1 })).status, 200);
    passes++;
  }
  assert.equal((await api.state()).mode, 'setup', `settings after ${passes} passes`);
  assert.equal((await api.post('api/step', { ms: 500 })).status, 200);
  s = await api.state();
  assert.equal(s.inputs.button, null, 'let go within the 500 ms');
  for (const [body, why] of [[{ passes: 0 }, /passes/], [{ ms: -1 }, /ms/], [{}, /needs/], [{ passes: 1, ms: 5 }, /needs/]]) {
    const res = await api.post('api/step', body);
    assert.equal(res.status, 400, JSON.stringify(body));
    assert.match(res.text, why);
  }
  await api.resume();
  for (const mode of ['calibrate', 'work']) {
    await page.click('button[data-button="MODE"]');
    await waitFor(`the ${mode} mode`, async () => (await api.state()).mode === mode);
  }
});

test('Power cycle: the board starts again from power-up with the inputs as set', async () => {
  await api.resume();
  assert.equal((await api.post('api/band', { code: 3 })).status, 200);
  assert.equal((await api.post('api/input', { name: 'supply', value: 12 })).status, 200);
  assert.equal((await api.post('api/short', { line: 'I2C_SCL', on: true })).status, 200);
  await waitFor('the filter on 30 m', async () => (await api.state()).filter.code === 3);
  const before = await api.state();
  // The page stays (no reload) and shows the new board's clock from its start.
  await page.evaluate(() => {
    window.shownTimes = [];
    new MutationObserver(() => window.shownTimes.push(parseFloat(document.getElementById('vtime').textContent)))
      .observe(document.getElementById('vtime'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('#power');
  const after = await waitFor('the board powered up again', async () => {
    const s = await api.state();
    return s.boot !== before.boot && s.time_ms > 0 ? s : null;
  });
  assert.ok(after.time_ms < before.time_ms, 'virtual time from power-up');
  const shown = await waitFor('the page on the new board', () => page.evaluate((t) => {
    const times = window.shownTimes || [];
    const at = times.findIndex((x) => x < t);
    return at >= 0 ? times.slice(at) : null;
  }, before.time_ms / 1000));
  assert.ok(shown[0] < 0.3, `the first time shown after the power cycle: ${shown[0]} s`);
  assert.equal(after.inputs.band, 3);
  assert.equal(after.inputs.supply_v, 12);
  assert.deepEqual(after.inputs.shorts, { I2C_SCL: true, I2C_SDA: false });
  await waitFor('the filter taken from the band data at start-up', async () => (await api.state()).filter.code === 3);
  // The page follows: a new log from power-up, the glass of the new board.
  const first = await waitFor('the new board\'s first line change',
    async () => (await api.get('api/lines')).text.split('\n')[0]);
  await waitFor('the page live again on the new board', () =>
    page.evaluate((first) => document.getElementById('link').dataset.ok === 'true' &&
      document.getElementById('log').textContent.startsWith(`${first}\n`), first), 30000);
  await waitFor('the work screen', async () => (await api.state()).time_ms > 1500);
  // Shorted from power-up: the sensor is never read.
  assert.equal(field(await canvasMatchesEngine(api, page), SUPPLY_FIELD), field(SHORTED_GLASS(), SUPPLY_FIELD));
  assert.equal(await page.isChecked('#short-I2C_SCL'), true);
  await api.resume();
});

test('a saved session opened on the panel steps through to the same glass', async () => {
  await waitFor('the work screen', async () => (await api.state()).mode === 'work');
  await api.pause();
  const file = path.join(OUT, 'opened.scn');
  const saved = (await api.get('api/scenario')).text;
  assert.match(saved, /^band 3 {2}# 30m$/m, 'the inputs carried over a power cycle are in the session');
  assert.match(saved, /^short I2C_SCL on$/m);
  writeFileSync(file, saved);
  const before = await api.state();
  await page.setInputFiles('#open-file', file);
  const opened = await waitFor('the board on the scenario', async () => {
    const s = await api.state();
    return s.boot !== before.boot && s.scenario ? s : null;
  });
  assert.equal(opened.scenario.name, 'opened.scn');
  assert.equal(opened.running, false, 'paused at power-up for stepping');
  await waitFor('the scenario card', () => page.isVisible('#scenario-card'), 30000);
  await page.click('#scn-next');
  await waitFor('one step run', async () => (await api.state()).scenario.next === opened.scenario.next + 1);
  await page.click('#scn-all');
  const done = await waitFor('every step run', async () => {
    const s = await api.state();
    return s.scenario.next === s.scenario.steps ? s : null;
  });
  assert.equal(done.scenario.failures, 0, JSON.stringify(done.scenario.results.filter((r) => r.outcome)));
  assert.equal(done.inputs.band, 3, 'the panel shows the inputs the scenario set');
  assert.equal(done.inputs.supply_v, 12);
  assert.deepEqual(done.inputs.shorts, { I2C_SCL: true, I2C_SDA: false });
  assert.match(done.scenario.results.at(-1).outcome, /: ok: glass on line \d+$/);
  await waitFor('the page shows the results', () =>
    page.evaluate(() => document.querySelectorAll('#scn-results [data-found="ok"]').length >= 6));
  assert.equal(await page.locator('#scn-results [data-found="failed"]').count(), 0);
  assert.match(await page.textContent('#scn-progress'), /done: \d+ steps, 0 failed/);
  await pageAt(page, done.time_ms);
  assert.equal(await canvasGlass(page), await api.glass(), 'the canvas shows the replayed glass');
  // A file that does not read is refused whole, with its line.
  const bad = await api.post('api/scenario/open', { name: 'bad.scn', text: 'at 1s\nexpect mod work\n' });
  assert.equal(bad.status, 400);
  assert.match(bad.text, /^bad\.scn:2: 'mod': expect line, lamp/);
});

// The project's own demo, as a user would open it: it came without its
// folder, so its reference glasses are the ones built in; its screenshots go
// to the panel's own folder.
test('the project\'s demo opens from Open scenario and runs to its end without a failure', async () => {
  await waitFor('the work screen', async () => (await api.state()).mode === 'work');
  const before = await api.state();
  await page.setInputFiles('#open-file', path.join(REFERENCES, '..', 'demo.scn'));
  await waitFor('the board on the demo', async () => {
    const s = await api.state();
    return s.boot !== before.boot && s.scenario && s.scenario.name === 'demo.scn';
  });
  await waitFor('the scenario card', () => page.isVisible('#scenario-card'), 30000);
  await page.click('#scn-all');
  const done = await waitFor('every step run', async () => {
    const s = await api.state();
    return s.scenario.next === s.scenario.steps ? s : null;
  }, 60000);
  assert.equal(done.scenario.failures, 0, JSON.stringify(done.scenario.results.filter((r) => /expected|cannot/.test(r.outcome))));
  assert.match(await page.textContent('#scn-progress'), /^done: \d+ steps, 0 failed$/);
  const wrote = done.scenario.results.filter((r) => /^wrote /.test(r.outcome)).map((r) => r.outcome);
  assert.equal(wrote.length, 6, 'the six screenshots');
  for (const w of wrote) assert.doesNotMatch(w, /scenarios/, `not beside the scenario: ${w}`);
  await api.resume();
});

// On the server as `amp_sim web --scenario` starts it; on the static page
// opened with the panel's Open in a tab of its own.
test('a scenario\'s failed expectation is shown as failed', async () => {
  const file = path.join(OUT, 'fails.scn');
  writeFileSync(file, 'band 40m\nat 1s\nexpect mode work\nexpect band 40m\nexpect lamp lit\n');
  const other = WEB_DIR ? null : await startServer(AMP_SIM, ['--scenario', file]);
  try {
    const p = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await p.goto(other ? other.url : server.url);
    if (!other) {
      await waitFor('a live tab', () => p.evaluate(() => document.getElementById('link').dataset.ok === 'true'));
      await p.setInputFiles('#open-file', file);
    }
    await waitFor('the scenario card', () => p.isVisible('#scenario-card'));
    assert.match(await p.textContent('#scn-progress'), /step 2 of 5, 0 failed/);
    await p.click('#scn-all');
    await waitFor('the failure shown', () =>
      p.evaluate(() => document.querySelectorAll('#scn-results [data-found="failed"]').length === 1));
    assert.match(await p.textContent('#scn-results [data-found="failed"]'), /expect lamp lit .*expected lamp lit, got dark/);
    assert.equal(await p.locator('#scn-results [data-found="ok"]').count(), 2);
    assert.match(await p.textContent('#scn-progress'), /done: 5 steps, 1 failed/);
    await p.close();
  } finally {
    if (other) assert.equal(await stopServer(other), 0);
  }
});

test('Ctrl-C stops the server cleanly while a tab is live', serverOnly('a process to stop'), async () => {
  assert.equal(await page.evaluate(() => document.getElementById('link').dataset.ok), 'true');
  assert.equal(await stopServer(server), 0);
});

test('the emulated firmware image serves the same panel', { skip: WEB_DIR ? 'the static page runs the simulated board only' : !process.env.WITH_EMULATOR }, async () => {
  const emu = await startServer(AMP_SIM, ['--engine', 'emulator']);
  try {
    const emuApi = new Api(emu.url);
    const p = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await p.goto(emu.url);
    await waitFor('a live tab', () => p.evaluate(() => document.getElementById('link').dataset.ok === 'true'));
    assert.match(await p.textContent('#engine'), /emulated/);
    await waitFor('the work screen on the image', async () => (await emuApi.state()).time_ms > 1500, 120000, emuApi);
    const glass = await canvasMatchesEngine(emuApi, p);
    assert.match(glass, /#/);
    await p.close();
  } finally {
    await stopServer(emu);
  }
});
