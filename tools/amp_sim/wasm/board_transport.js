// The board inside the page: the WebAssembly module (amp_panel.js, the
// firmware's sources on the simulated board with panel.cpp's requests; its
// factory AmpPanel makes an instance, one a power-up) behind
// the same transport interface as the server's (transport.js), so panel.js
// runs unchanged. Loaded after amp_panel.js and before panel.js.
'use strict';

window.AmpTransports.board = function boardTransport(factory) {
  const TICK_MS = 10; // as the server's loop
  // The module compiled once; each power-up instantiates it afresh, so the
  // firmware's storage is its image again, with no reload of the page.
  let compiled = null;
  const instantiateWasm = (imports, receive) => {
    compiled = compiled || fetch('amp_panel.wasm').then((res) => {
      if (!res.ok) throw new Error(`amp_panel.wasm: ${res.status}`);
      return res.arrayBuffer();
    }).then((bytes) => WebAssembly.compile(bytes));
    compiled.then((m) => WebAssembly.instantiate(m, imports).then((instance) => receive(instance, m)))
      .catch((e) => console.error(`board: ${e.message}`));
    return {};
  };
  let module = null; // the board powered up now
  // Every function of the module leaves its answer for panel_result() (a
  // call that runs the firmware switches fibers, and loses return values).
  const call = (name, types = [], args = []) => {
    module.ccall(name, null, types, args);
    return module.UTF8ToString(module.ccall('panel_result', 'number', [], []));
  };
  // Requests' answers are "status\ntext".
  const answer = (raw) => {
    const nl = raw.indexOf('\n');
    return { status: Number(raw.slice(0, nl)), text: raw.slice(nl + 1) };
  };

  let deliver = null; // onSnapshot while connected
  let logId = 0; // the last log line delivered, of this power-up
  let last = performance.now();
  const push = () => {
    if (!deliver) return;
    const s = JSON.parse(call('panel_snapshot', ['number'], [logId]));
    if (s.log.length) logId = s.log[s.log.length - 1].id;
    deliver(s);
  };
  // A board from power-up: the defaults, or what a power cycle carried over
  // (the inputs as set, or a scenario opened with its text). Requests wait
  // for it, so none reaches the board being replaced.
  const powerUp = async (cycle) => {
    const next = await factory({ instantiateWasm });
    let kept = 'ok';
    module = next;
    logId = 0;
    if (cycle && cycle.scenario) kept = call('panel_carry_scenario', ['string', 'string'], [cycle.scenario, cycle.text]);
    else if (cycle) kept = call('panel_carry_over', ['string'], [cycle.inputs]);
    if (kept !== 'ok') console.warn(`board: ${kept}`);
    last = performance.now();
  };
  // With ?paused in the address the first board waits at power-up for Run
  // (or for a test that drives it step by step).
  let ready = powerUp(null).then(() => {
    if (new URLSearchParams(location.search).has('paused'))
      call('panel_request', ['string', 'string'], ['/api/clock', '{"running": false}']);
  });
  // The board's pace: virtual time follows the wall clock times the speed,
  // whether or not a tab shows it.
  ready.then(() => {
    const tick = async () => {
      await ready;
      const now = performance.now();
      const fresh = call('panel_tick', ['number'], [now - last]) === '1';
      last = now;
      if (fresh) push();
      setTimeout(tick, TICK_MS);
    };
    tick();
  });

  return {
    name: 'in this page',
    async config() {
      await ready;
      return JSON.parse(call('panel_config'));
    },
    connect(onSnapshot, onLink) {
      deliver = onSnapshot;
      ready.then(() => {
        onLink(true, 'in this page');
        push();
      });
    },
    disconnect() { deliver = null; },
    async request(path, body) {
      await ready;
      // A string is sent as it is: the text of a body, well-formed or not.
      const text = typeof body === 'string' ? body : JSON.stringify(body);
      const res = answer(call('panel_request', ['string', 'string'], [path, text]));
      // A power cycle: a new board from power-up with the inputs as set or
      // on the scenario opened, in this page.
      const asked = call('panel_power_cycle');
      if (asked) {
        const cycle = JSON.parse(asked);
        if (cycle.error) return { status: 500, text: `${cycle.error}\n` };
        ready = powerUp(cycle);
        await ready;
      }
      push();
      return res;
    },
    async get(path) {
      await ready;
      return answer(call('panel_get', ['string'], [path]));
    },
    async glassPng() {
      await ready;
      module.ccall('panel_glass_png', null, [], []);
      const size = module.ccall('panel_result_size', 'number', [], []);
      if (!size) throw new Error(module.UTF8ToString(module.ccall('panel_glass_error', 'number', [], [])));
      const at = module.ccall('panel_result', 'number', [], []);
      // The module stores its PNG uncompressed; the browser's encoder packs
      // the same pixels small.
      const stored = new Blob([module.HEAPU8.slice(at, at + size)], { type: 'image/png' });
      const picture = await createImageBitmap(stored, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const canvas = new OffscreenCanvas(picture.width, picture.height);
      canvas.getContext('2d').drawImage(picture, 0, 0);
      return canvas.convertToBlob({ type: 'image/png' });
    },
    // Not part of the interface: runs ms of virtual time at full speed and
    // tells how long it took (the page's measure of the board's speed).
    async runFor(ms) {
      await ready;
      const t0 = performance.now();
      call('panel_run', ['number'], [ms]);
      const took = performance.now() - t0;
      push();
      return took;
    },
  };
};

// Opened from disk (file://), the browser refuses the module its fetch and the
// board never comes: the glass says instead that the folder must be served,
// with the README's command for this very folder.
function mustBeServed() {
  let folder = decodeURIComponent(location.pathname.replace(/\/[^/]*$/, ''));
  if (/^\/[A-Za-z]:\//.test(folder)) folder = folder.slice(1); // file:///C:/...
  if (/\s/.test(folder)) folder = `"${folder}"`;
  const command = document.body.dataset.serve.replace(/--directory \S+/, `--directory ${folder}`);
  const [, bind, port] = command.match(/--bind (\S+) .* (\d+)$/);
  const box = document.createElement('div');
  box.id = 'served';
  box.style.cssText = 'background:#b8c98a;color:#1c2410;padding:16px;max-width:620px;'
    + 'font:15px/1.45 system-ui,sans-serif;overflow-wrap:anywhere';
  box.innerHTML = '<b>This page must be served, not opened as a file.</b> The browser does not let a page '
    + 'from <code>file://</code> load its WebAssembly board. Serve this folder, from a shell:'
    + '<pre style="margin:10px 0;padding:8px;background:#1c2410;color:#dfe9c4;white-space:pre-wrap;'
    + 'user-select:all;font:13px ui-monospace,monospace"></pre>then open <a style="color:#173c78"></a>';
  box.querySelector('pre').textContent = command;
  const link = box.querySelector('a');
  link.href = `http://${bind}:${port}/`;
  link.textContent = link.href;
  const glass = document.getElementById('glass');
  glass.style.display = 'none'; // the panel's CSS shows it as a block, hidden or not
  glass.after(box);
  document.getElementById('link').textContent = 'not served';
}

if (location.protocol === 'file:') {
  mustBeServed();
  // No board to reach: the panel waits, quiet, instead of asking a server.
  window.ampTransport = { name: 'not served', config: () => new Promise(() => {}) };
} else {
  window.ampTransport = window.AmpTransports.board(window.AmpPanel);
}
