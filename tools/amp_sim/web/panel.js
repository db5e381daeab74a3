// The browser front panel of amp_sim: draws the board's snapshots and sends
// the user's actions back, one at a time so a button's press always reaches
// the board before its release. Everything goes through the transport
// (transport.js): the server's by default, or one set before this script runs.
'use strict';

const $ = (id) => document.getElementById(id);
// The glass's pixel pitch on the canvas, in device pixels: 5 (4 lit or dark,
// 1 seam) on a desktop, less where the window is narrow, and more on a
// high-density screen, so every glass pixel is a whole block of device pixels.
// Below 3 there is no room for a seam.
let PITCH = 5;
let BORDER = 12; // glass margin around the pixels
let SEAM = 1;

let config = null;
let state = null;
let lastLogId = 0;
let queue = Promise.resolve();
const board = window.ampTransport || window.AmpTransports.http();

function rgb(c) { return `rgb(${c[0]},${c[1]},${c[2]})`; }

function showError(text) {
  const box = $('error');
  box.textContent = text;
  box.hidden = false;
  clearTimeout(showError.timer);
  showError.timer = setTimeout(() => { box.hidden = true; }, 4000);
}

// Sends an action after the ones before it have been answered.
function send(path, body) {
  queue = queue.then(async () => {
    const res = await board.request(path, body);
    if (res.status !== 200) showError(`${path}: ${res.text.trim()}`);
    return res;
  });
  return queue;
}

// ---- the glass ---------------------------------------------------------------------

// The seam shows only between unlit pixels: ink runs are drawn whole, and a
// seam between two ink pixels is ink, so inverted text stays solid (as the
// PNG writer draws it).
function drawGlass(s) {
  const canvas = $('glass');
  const ctx = canvas.getContext('2d');
  const look = s.backlight ? config.look.lit : config.look.dark;
  const w = config.glass.width;
  const h = config.glass.height;
  const digitsPerRow = w / 4;
  const P = PITCH;
  const S = SEAM;
  const ink = (x, y) => x < w && y < h &&
    ((parseInt(s.glass[y * digitsPerRow + (x >> 2)], 16) >> (3 - (x & 3))) & 1) === 1;
  ctx.fillStyle = rgb(look.ground);
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = rgb(look.seam);
  ctx.fillRect(BORDER, BORDER, w * P - S, h * P - S);
  ctx.fillStyle = rgb(look.ground);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (!ink(x, y)) ctx.fillRect(BORDER + x * P, BORDER + y * P, P - S, P - S);
    }
  }
  ctx.fillStyle = rgb(look.ink);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w;) {
      if (!ink(x, y)) { x++; continue; }
      const x0 = x;
      while (ink(x, y)) x++;
      // The run, and the seam under it where the row below is ink too.
      ctx.fillRect(BORDER + x0 * P, BORDER + y * P, (x - x0) * P - S, P - S);
      for (let u = x0; S && u < x;) {
        if (!ink(u, y + 1)) { u++; continue; }
        const u0 = u;
        while (u < x && ink(u, y + 1)) u++;
        ctx.fillRect(BORDER + u0 * P, BORDER + (y + 1) * P - S, (u - u0) * P - S, S);
      }
    }
  }
}

// ---- outputs and inputs ---------------------------------------------------------------

function setLed(el, on) { el.dataset.on = on ? 'true' : 'false'; }

function drawLines(el, lines) {
  // Highest bit first, as the names read.
  const names = el.dataset.names.split(' ');
  if (el.children.length !== names.length) {
    el.replaceChildren(...names.map((n) => {
      const b = document.createElement('span');
      b.className = 'bit';
      b.textContent = n;
      return b;
    }));
  }
  names.forEach((_, i) => setLed(el.children[i], lines[lines.length - 1 - i]));
}

const MODE_TEXT = { work: 'work', setup: 'settings', calibrate: 'calibration' };
const UNITS = { forward_w: ['W', 1], reflected_w: ['W', 1], supply_v: ['V', 2], current_a: ['A', 1] };

function busy(el) { return el === document.activeElement && el.dataset.dragging === 'true'; }

// The screen told in English: what each key does now (also the keys'
// tooltips), then what the labels on the glass mean. Rebuilt only on change.
let legendShown = '';
// On a phone the legend starts folded, so the inputs stay near the glass.
if (window.matchMedia('(max-width: 700px)').matches) document.getElementById('legend').open = false;
function renderLegend(l) {
  if (!l) return;
  const text = JSON.stringify(l);
  if (text === legendShown) return;
  legendShown = text;
  $('legend-screen').textContent = `${l.screen}, in English`;
  const list = (el, items) => {
    el.replaceChildren();
    for (const i of items) {
      const dt = document.createElement('dt');
      dt.textContent = i.shown || '…';
      const dd = document.createElement('dd');
      dd.textContent = i.meaning;
      el.append(dt, dd);
    }
  };
  list($('legend-keys'), l.keys);
  list($('legend-fields'), l.fields);
  for (const k of l.keys) {
    const key = document.querySelector(`.key[data-button="${k.shown}"]`);
    if (key) key.title = `${k.shown}: ${k.meaning}`;
  }
}

function render(s) {
  if (state && s.boot !== state.boot) {
    // Powered up again: a new log, counted from 1.
    lastLogId = 0;
    $('log').textContent = '';
  }
  state = s;
  drawGlass(s);
  $('vtime').textContent = `${(s.time_ms / 1000).toFixed(3)} s${s.halted ? ' — firmware stopped' : ''}`;
  $('run').textContent = s.running ? 'Pause' : 'Run';
  // What the engine manages next to what was asked: a slow engine falls behind.
  $('achieved').textContent = s.running && s.achieved > 0 ? `runs at ${s.achieved.toFixed(2)}×` : '';
  $('achieved').dataset.behind = s.running && s.achieved > 0 && s.achieved < 0.95 * s.speed;
  $('run').dataset.running = s.running;
  if (document.activeElement !== $('speed')) $('speed').value = String(s.speed);
  setLed($('lamp'), s.lamp);
  setLed($('lamp2'), s.lamp);
  $('lamp-text').textContent = s.lamp ? 'lit' : 'dark';
  setLed($('backlight'), s.backlight);
  $('backlight-text').textContent = s.backlight ? 'on' : 'off';
  $('mode').textContent = MODE_TEXT[s.mode] || s.mode;
  $('filter').textContent = `${s.filter.name} (code ${s.filter.code})`;
  drawLines($('filter-lines'), s.filter.lines);
  $('att').textContent = `${s.att.db.toFixed(1)} dB`;
  drawLines($('att-lines'), s.att.lines);
  $('ptt-line').textContent = s.ptt_line ? 'high: transmit' : 'low: receive';

  const inp = s.inputs;
  $('ptt').setAttribute('aria-pressed', inp.ptt);
  $('ptt').textContent = inp.ptt ? 'PTT on' : 'PTT off';
  if (document.activeElement !== $('band')) $('band').value = String(inp.band);
  $('ina226').checked = inp.ina226;
  for (const el of document.querySelectorAll('#shorts input')) el.checked = inp.shorts[el.dataset.line];
  for (const el of document.querySelectorAll('input[type=range]')) {
    const key = el.dataset.key;
    const [unit, digits] = UNITS[key];
    // The power's full scale follows the impedance set in the firmware.
    if (s.limits && s.limits[key]) el.max = s.limits[key][1];
    if (!busy(el)) el.value = inp[key];
    $(`${el.id}-out`).textContent = `${Number(inp[key]).toFixed(digits)} ${unit}`;
  }
  for (const k of document.querySelectorAll('.key')) {
    k.dataset.held = inp.button === k.dataset.button;
    // Pressed while paused: waits for virtual time to run.
    k.dataset.queued = inp.queued.includes(k.dataset.button);
  }
  $('step').disabled = s.running;
  $('step-ms').disabled = s.running;

  const log = $('log');
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const fresh = s.log.filter((e) => e.id > lastLogId);
  if (fresh.length) {
    lastLogId = fresh[fresh.length - 1].id;
    log.append(fresh.map((e) => e.text).join('\n') + '\n');
    // Keep the page light: the last few hundred lines.
    const text = log.textContent;
    const lines = text.split('\n');
    if (lines.length > 400) log.textContent = lines.slice(-300).join('\n');
    if (atEnd) log.scrollTop = log.scrollHeight;
    if ($('raw').checked) showRaw();
  }
  renderScenario(s.scenario);
  renderLegend(s.legend);
  document.body.dataset.backlight = s.backlight;
  document.body.dataset.seq = s.seq;
  document.body.dataset.timeMs = s.time_ms;
}

// A scenario opened on the panel: its steps run so far with what each found.
function renderScenario(scn) {
  $('scenario-card').hidden = !scn;
  if (!scn) return;
  $('scn-name').textContent = scn.name;
  $('scn-progress').textContent = scn.next >= scn.steps
    ? `done: ${scn.steps} steps, ${scn.failures} failed`
    : `step ${scn.next + 1} of ${scn.steps}, ${scn.failures} failed`;
  $('scn-next').disabled = scn.next >= scn.steps;
  $('scn-all').disabled = scn.next >= scn.steps;
  const box = $('scn-results');
  const key = `${scn.next}/${scn.results.length}`;
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.replaceChildren(...scn.results.map((r) => {
    const d = document.createElement('div');
    // "FILE:LINE: at TIME: ok: ..." told after the step, without the file.
    const found = r.outcome.replace(/^[^:]*:\d+: /, '');
    d.dataset.found = !r.outcome ? '' : /: ok: |^wrote /.test(found) ? 'ok' : 'failed';
    d.textContent = `${String(r.line).padStart(4)}  ${r.text.trim()}${found ? `  → ${found}` : ''}`;
    return d;
  }));
  box.scrollTop = box.scrollHeight;
}

// Every line change as the board saw it, in place of one entry per operation.
async function showRaw() {
  if (showRaw.busy) return;
  showRaw.busy = true;
  const res = await board.get('/api/lines?raw=1');
  showRaw.busy = false;
  if (res.status !== 200) return showError(`raw line log: ${res.text.trim()}`);
  const raw = $('raw-log');
  raw.textContent = res.text;
  raw.scrollTop = raw.scrollHeight;
}

// ---- the live snapshots: stopped while the tab is hidden, so many tabs do not
// use up the browser's few connections to one server

function onLink(ok, text) {
  $('link').textContent = text;
  $('link').dataset.ok = ok ? 'true' : 'false';
  // Refused a stream, the glass would stay black: the reason goes over it.
  const refused = !ok && text.startsWith('no live stream');
  $('glass-note').hidden = !refused;
  $('glass-note').textContent = refused ? text : '';
}
const connect = () => board.connect(render, onLink);
document.addEventListener('visibilitychange', () => (document.hidden ? board.disconnect() : connect()));

// ---- files for the user: the glass as a picture, the session as a scenario

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function wireFiles() {
  $('png').addEventListener('click', async () => {
    try {
      download(await board.glassPng(), 'glass.png');
    } catch (e) {
      showError(`Glass PNG: ${e.message}`);
    }
  });
  $('open').addEventListener('click', () => $('open-file').click());
  $('open-file').addEventListener('change', async (ev) => {
    const file = ev.target.files[0];
    ev.target.value = '';
    if (!file) return;
    // The board powers up on it in place: the next snapshots show it.
    await send('/api/scenario/open', { name: file.name, text: await file.text() });
  });
  $('scn-next').addEventListener('click', () => send('/api/scenario/step', {}));
  // A request runs a bounded stretch of the scenario: again while steps are left.
  $('scn-all').addEventListener('click', async () => {
    let res;
    do res = await send('/api/scenario/step', { all: true });
    while (res.status === 200 && /\d+ steps left\n$/.test(res.text));
  });
  $('save').addEventListener('click', async () => {
    const res = await board.get('/api/scenario');
    if (res.status !== 200) return showError(`Save as scenario: ${res.text.trim()}`);
    download(new Blob([res.text], { type: 'text/plain' }), 'amp_sim_web.scn');
  });
}

// ---- controls ---------------------------------------------------------------------

function buttonDown(name) { send('/api/button', { button: name, action: 'down' }); }
function buttonUp(name) { send('/api/button', { button: name, action: 'up' }); }

function wireKeys() {
  for (const k of document.querySelectorAll('.key')) {
    const name = k.dataset.button;
    let down = false;
    k.addEventListener('pointerdown', (ev) => {
      k.setPointerCapture(ev.pointerId);
      down = true;
      buttonDown(name);
    });
    const up = () => {
      if (!down) return;
      down = false;
      buttonUp(name);
    };
    k.addEventListener('pointerup', up);
    k.addEventListener('pointercancel', up);
    // Keyboard activation of the focused button (Enter): one tap.
    k.addEventListener('click', (ev) => {
      if (ev.detail === 0) send('/api/button', { button: name, action: 'press' });
    });
  }
  const KEYS = { m: 'MODE', n: 'NEXT', a: 'ACTION' };
  const typing = (ev) => ev.target instanceof HTMLSelectElement ||
    (ev.target instanceof HTMLInputElement && ev.target.type !== 'range' && ev.target.type !== 'checkbox');
  document.addEventListener('keydown', (ev) => {
    if (ev.repeat || ev.ctrlKey || ev.altKey || ev.metaKey || typing(ev)) return;
    const b = KEYS[ev.key.toLowerCase()];
    if (b) buttonDown(b);
    if (ev.code === 'Space') {
      ev.preventDefault();
      send('/api/ptt', { on: true });
    }
  });
  document.addEventListener('keyup', (ev) => {
    if (typing(ev)) return;
    const b = KEYS[ev.key.toLowerCase()];
    if (b) buttonUp(b);
    if (ev.code === 'Space') {
      ev.preventDefault();
      send('/api/ptt', { on: false });
    }
  });
}

function wirePtt() {
  $('ptt').addEventListener('click', () => send('/api/ptt', { on: !(state && state.inputs.ptt) }));
  const talk = $('talk');
  let talking = false;
  talk.addEventListener('pointerdown', (ev) => {
    talk.setPointerCapture(ev.pointerId);
    talking = true;
    send('/api/ptt', { on: true });
  });
  const release = () => {
    if (!talking) return;
    talking = false;
    send('/api/ptt', { on: false });
  };
  talk.addEventListener('pointerup', release);
  talk.addEventListener('pointercancel', release);
}

function wireInputs() {
  const band = $('band');
  band.replaceChildren(...config.bands.map(({ code, name, band: named }) => {
    const o = document.createElement('option');
    o.value = String(code);
    o.textContent = named ? `${name} (code ${code})` : `code ${code}: ${name}`;
    return o;
  }));
  band.addEventListener('change', () => send('/api/band', { code: Number(band.value) }));

  for (const el of document.querySelectorAll('input[type=range]')) {
    const [lo, hi] = config.limits[el.dataset.key];
    el.min = lo;
    el.max = hi;
    // While dragging: a value every 60 ms at most, and the last one always.
    let timer = null;
    const push = () => {
      timer = null;
      send('/api/input', { name: el.dataset.input, value: Number(el.value) });
    };
    el.addEventListener('pointerdown', () => { el.dataset.dragging = 'true'; });
    el.addEventListener('pointerup', () => { el.dataset.dragging = 'false'; });
    el.addEventListener('input', () => { if (!timer) timer = setTimeout(push, 60); });
    el.addEventListener('change', () => {
      clearTimeout(timer);
      push();
    });
  }
  $('ina226').addEventListener('change', (ev) => send('/api/ina226', { present: ev.target.checked }));
  // A checkbox for each I2C line the board can short to ground.
  $('shorts').replaceChildren(...config.shorts.map((line) => {
    const row = document.createElement('div');
    row.className = 'row';
    const label = document.createElement('label');
    label.className = 'name';
    label.htmlFor = `short-${line}`;
    label.textContent = line.replace('_', ' ');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = label.htmlFor;
    box.dataset.line = line;
    box.addEventListener('change', () => send('/api/short', { line, on: box.checked }));
    const text = document.createElement('span');
    text.className = 'value';
    text.textContent = 'shorted to ground';
    row.append(label, box, text);
    return row;
  }));
  $('raw').addEventListener('change', (ev) => {
    $('log').hidden = ev.target.checked;
    $('raw-log').hidden = !ev.target.checked;
    if (ev.target.checked) showRaw();
  });

  $('run').addEventListener('click', () => send('/api/clock', { running: !(state && state.running) }));
  $('speed').addEventListener('change', (ev) => send('/api/clock', { speed: Number(ev.target.value) }));
  $('step').addEventListener('click', () => send('/api/step', { passes: 1 }));
  $('step-ms').addEventListener('click', () => send('/api/step', { ms: 10 }));
  $('power').addEventListener('click', () => send('/api/power', {}));
}

// The canvas sized to the room the page gives it, in whole device pixels
// per glass pixel; its CSS size is that divided by the pixel ratio.
function sizeGlass() {
  const canvas = $('glass');
  const dpr = window.devicePixelRatio || 1;
  // The panel's width less its padding and the module's frame.
  const room = Math.min(664, document.querySelector('.panel').clientWidth - 60);
  const w = config.glass.width;
  const pitch = Math.max(2, Math.min(Math.round(5 * dpr), Math.floor((room * dpr + 1) / (w + 4.8))));
  if (pitch === PITCH && canvas.dataset.pitch) return;
  PITCH = pitch;
  SEAM = pitch >= 3 ? 1 : 0;
  BORDER = Math.round(pitch * 2.4);
  canvas.width = w * PITCH - SEAM + 2 * BORDER;
  canvas.height = config.glass.height * PITCH - SEAM + 2 * BORDER;
  canvas.style.width = `${canvas.width / dpr}px`;
  canvas.style.height = `${canvas.height / dpr}px`;
  canvas.dataset.pitch = PITCH;
  canvas.dataset.border = BORDER;
  canvas.dataset.seam = SEAM;
  if (state) drawGlass(state);
}

async function start() {
  config = await board.config();
  $('engine').textContent = config.engine;
  sizeGlass();
  window.addEventListener('resize', sizeGlass);
  wireKeys();
  wirePtt();
  wireInputs();
  wireFiles();
  connect();
}

start().catch((e) => showError(`cannot start the panel: ${e.message}`));
