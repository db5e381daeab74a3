// "Flash a board": the page's dialog around stm32_loader.js. It asks for a
// serial port (Web Serial), shows the wiring (the adapter's, and the board's
// picture from docs/pictures, served beside the page) and the steps, and
// flashes the release image the page carries (firmware.json names it with its
// SHA-256) or a .bin/.hex the user picks, with a progress bar, a log and the
// message for each fault a bench meets.
(() => {
  const L = globalThis.Stm32Loader;
  const opener = document.getElementById('flash-open');
  if (!L || !opener) return;

  // Adapter and board, drawn: TX to PA10, RX to PA9, GND, BOOT0 to 3.3 V, reset.
  const WIRING = `
<svg viewBox="0 0 520 200" role="img" aria-label="Wiring: adapter TX to PA10, RX to PA9, GND to GND, BOOT0 jumper to 3.3 V, then reset">
  <rect x="10" y="30" width="150" height="140" rx="8" class="w-box"/>
  <text x="85" y="22" class="w-title">USB-serial (3.3 V)</text>
  <text x="150" y="70" class="w-pin" text-anchor="end">TX</text>
  <text x="150" y="105" class="w-pin" text-anchor="end">RX</text>
  <text x="150" y="140" class="w-pin" text-anchor="end">GND</text>
  <rect x="330" y="30" width="180" height="140" rx="8" class="w-box"/>
  <text x="420" y="22" class="w-title">amplifier board</text>
  <text x="340" y="70" class="w-pin">PA10 (RX, ATT_C2)</text>
  <text x="340" y="105" class="w-pin">PA9 (TX, ATT_C1)</text>
  <text x="340" y="140" class="w-pin">GND</text>
  <line x1="160" y1="66" x2="330" y2="66" class="w-wire tx"/>
  <line x1="160" y1="101" x2="330" y2="101" class="w-wire rx"/>
  <line x1="160" y1="136" x2="330" y2="136" class="w-wire gnd"/>
  <text x="245" y="60" class="w-note">TX → PA10</text>
  <text x="245" y="95" class="w-note">RX ← PA9</text>
  <text x="260" y="192" class="w-title">BOOT0 jumper to 3.3 V, then press reset</text>
</svg>`;

  const dialog = document.createElement('dialog');
  dialog.id = 'flasher';
  dialog.innerHTML = `
<h2>Flash a board</h2>
<p id="flash-support" class="flash-support" hidden></p>
<ol class="flash-steps">
  <li>The amplifier must not transmit: no drive, PTT off. PA9/PA10 are also the attenuator's
      ATT_C1/ATT_C2 lines, and the serial traffic moves them while flashing.</li>
  <li>Wire a 3.3 V USB-serial adapter (CH340, CP2102, …): ${WIRING}
    <figure class="flash-wiring">
      <a href="wiring.svg" target="_blank" rel="noopener" title="The board's wiring, full size">
        <img id="flash-wiring" src="wiring.svg" alt="which line goes to which pin of the STM32F103C8, by the part it serves"></a>
      <figcaption>PA9, PA10 and BOOT0 among the board's other lines (opens full size).</figcaption>
    </figure></li>
  <li>BOOT0 high (jumper to 3.3 V), then press reset: the chip starts its ROM loader.</li>
  <li>Choose the image and press <b>Connect and flash</b>; pick the adapter's port.</li>
  <li>Afterwards: BOOT0 back to low, press reset, unplug the adapter.</li>
</ol>
<fieldset class="flash-image">
  <legend>Image</legend>
  <label id="flash-release-row" hidden><input type="radio" name="flash-image" value="release" checked>
    the release image <code id="flash-release-name"></code></label>
  <div id="flash-release-sum" class="flash-sum"></div>
  <label><input type="radio" name="flash-image" value="file" id="flash-file-choice">
    a file: <input type="file" id="flash-file" accept=".bin,.hex"></label>
  <div id="flash-file-sum" class="flash-sum"></div>
</fieldset>
<div class="flash-actions">
  <button type="button" id="flash-go" class="action">Connect and flash</button>
  <button type="button" id="flash-unprotect" class="action danger" hidden>Remove the protection (erases the flash) and flash</button>
  <button type="button" id="flash-close">Close</button>
</div>
<progress id="flash-progress" max="1" value="0"></progress>
<p id="flash-status" class="flash-status" role="status"></p>
<pre id="flash-log" class="flash-log"></pre>`;
  document.body.append(dialog);
  const $ = (id) => document.getElementById(id);
  const go = $('flash-go'), unprotectButton = $('flash-unprotect');
  const status = $('flash-status'), log = $('flash-log'), bar = $('flash-progress');

  const say = (text, kind = '') => { status.textContent = text; status.dataset.kind = kind; };
  const note = (line) => { log.textContent += line + '\n'; log.scrollTop = log.scrollHeight; };

  const hasSerial = 'serial' in navigator;
  if (!hasSerial) {
    $('flash-support').hidden = false;
    $('flash-support').textContent =
      `This browser has no Web Serial, which the flasher needs: open this page in ${L.WEB_SERIAL_BROWSERS}.`;
    go.disabled = true;
  }

  const sha256 = async (bytes) => {
    if (!globalThis.crypto?.subtle) return null;
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return [...d].map((b) => b.toString(16).padStart(2, '0')).join('');
  };

  // The release image the page carries, checked against its SHA-256 before use.
  let release = null;
  const loadRelease = async () => {
    try {
      const about = await (await fetch('firmware.json')).json();
      const bytes = new Uint8Array(await (await fetch(about.file)).arrayBuffer());
      const sum = await sha256(bytes);
      $('flash-release-name').textContent = about.file;
      $('flash-release-row').hidden = false;
      if (sum !== null && sum !== about.sha256) {
        $('flash-release-sum').textContent = `SHA-256 ${sum} is not the release's ${about.sha256}: not used.`;
        return;
      }
      $('flash-release-sum').textContent = `SHA-256 ${about.sha256}, ${bytes.length} bytes, version ${about.version}`;
      release = { name: about.file, bytes };
    } catch {
      // No image carried (the server's panel): the user picks a file.
      $('flash-file-choice').checked = true;
    }
  };

  let picked = null;
  $('flash-file').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    picked = null;
    $('flash-file-sum').textContent = '';
    if (!file) return;
    $('flash-file-choice').checked = true;
    const bytes = new Uint8Array(await file.arrayBuffer());
    picked = { name: file.name, bytes };
    const sum = await sha256(bytes);
    $('flash-file-sum').textContent = `${file.name}: ${bytes.length} bytes` + (sum ? `, SHA-256 ${sum}` : '');
  });

  async function run({ unprotect = false } = {}) {
    const choice = dialog.querySelector('input[name="flash-image"]:checked')?.value;
    const chosen = choice === 'release' ? release : picked;
    log.textContent = '';
    bar.value = 0;
    unprotectButton.hidden = true;
    if (!chosen) return say('Choose an image first.', 'error');
    let segments;
    try {
      segments = L.imageFrom(chosen.name, chosen.bytes);
    } catch (e) {
      return say(e.message, 'error');
    }
    let serial;
    try {
      serial = await navigator.serial.requestPort();
    } catch {
      return say('No port chosen.', 'error');
    }
    go.disabled = true;
    let port = null;
    try {
      port = await L.webSerialPort(serial);
      say(`Flashing ${chosen.name}…`);
      await L.flash(port, segments, {
        unprotect,
        log: note,
        progress: (fraction, what) => { bar.value = fraction; say(what); },
      });
      say('Done: the image runs. Now BOOT0 back to low, press reset and unplug the adapter.', 'done');
    } catch (e) {
      say(e.message, 'error');
      note(`stopped: ${e.message}`);
      if (e.kind === 'protected') unprotectButton.hidden = false;
    } finally {
      await port?.close();
      go.disabled = !hasSerial;
    }
  }

  go.addEventListener('click', () => run());
  unprotectButton.addEventListener('click', () => {
    if (confirm('Removing the readout protection erases the whole flash before the new image is written. Go on?')) {
      run({ unprotect: true });
    }
  });
  $('flash-close').addEventListener('click', () => dialog.close());
  let asked = false;
  opener.addEventListener('click', () => {
    dialog.showModal();
    if (!asked) {
      asked = true;
      loadRelease();
    }
  });
})();
