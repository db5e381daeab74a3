// "Flash a board" on the static page in headless Chromium: the page's own
// dialog and Web Serial code on a test port (navigator.serial stood in for)
// bridged to the emulator's ROM loader (amp_emu loader --stdio). It flashes
// the release image the page carries (its SHA-256 shown), and each fault a
// bench meets shows the user its message.
//
// WEB_DIR=build/web AMP_EMU=build/host-release/tools/emu/amp_emu \
//   IMAGE_DIR=build/host-release/firmware-image node --test flasher_page.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from './harness.mjs';
import { serveFolder } from './static_server.mjs';
import { hexWithGap, losesByteOf } from './loader_port.mjs';

const { WEB_DIR, AMP_EMU, IMAGE_DIR, SHOTS } = process.env;
const ELF = path.join(IMAGE_DIR ?? '', 'amp_controller.elf');
const BIN = path.join(IMAGE_DIR ?? '', 'amp_controller.bin');
const COLD = /^loader: the glass and output lines of a cold start$/m;

let server;
let browser;

before(async () => {
  assert.ok(WEB_DIR && AMP_EMU && IMAGE_DIR, 'WEB_DIR, AMP_EMU and IMAGE_DIR are needed');
  server = await serveFolder(WEB_DIR);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// In the page: a SerialPort whose bytes go to window.__serialOut and come
// from window.__serialIn, and navigator.serial handing it out.
function fakeSerial() {
  const port = {
    options: null,
    async open(options) {
      if (window.__portBusy) throw new DOMException('Failed to open serial port.', 'NetworkError');
      this.options = options;
      this.readable = new ReadableStream({ start: (c) => { window.__serialIn = (bytes) => c.enqueue(Uint8Array.from(bytes)); } });
      this.writable = new WritableStream({ write: (chunk) => window.__serialOut(Array.from(chunk)) });
    },
    async close() {},
  };
  window.__testPort = port;
  Object.defineProperty(navigator, 'serial', { configurable: true, value: { requestPort: async () => port } });
}

// A page with the dialog open and the line bridged to `line` (set per case).
async function openFlasher() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const bridge = { line: null, sent: 0 };
  await page.exposeFunction('__serialOut', (bytes) => {
    bridge.sent += bytes.length;
    bridge.line?.(bytes);
  });
  await page.addInitScript(fakeSerial);
  await page.goto(server.url + '?paused');
  page.on('dialog', (d) => d.accept());  // the confirm before removing the protection
  await page.click('#flash-open');
  return { page, bridge };
}

// The emulated chip with BOOT0 high on the bridge; spoil(byte, index) may
// change or drop (null) the host's bytes.
function chip(page, bridge, args = [], spoil = (b) => b) {
  const child = spawn(AMP_EMU, ['--image', ELF, 'loader', '--stdio', '--idle', '20', ...args],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  let index = 0;
  child.stderr.on('data', (d) => { log += d; });
  child.stdout.on('data', (d) => { page.evaluate((b) => window.__serialIn(b), [...d]).catch(() => {}); });
  bridge.line = (bytes) => {
    const out = [];
    for (const b of bytes) {
      const s = spoil(b, index++);
      if (s !== null) out.push(s);
    }
    if (child.stdin.writable) child.stdin.write(Buffer.from(out));
  };
  const done = new Promise((resolve) => child.on('close', (code) => resolve({ code, log })));
  return { done, stop: () => { child.stdin.end(); return done; } };
}

// Presses a button and waits for the run to end; the status the user reads.
async function flashAndWait(page, button = '#flash-go') {
  await page.click(button);
  await page.waitForFunction(() => {
    const s = document.getElementById('flash-status');
    return s.dataset.kind === 'done' || s.dataset.kind === 'error';
  }, null, { timeout: 60000 });
  return page.evaluate(() => {
    const s = document.getElementById('flash-status');
    return { kind: s.dataset.kind, text: s.textContent, log: document.getElementById('flash-log').textContent };
  });
}

async function useFile(page, name, bytes) {
  await page.setInputFiles('#flash-file', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
  await page.waitForFunction(() => document.getElementById('flash-file-sum').textContent !== '');
}

test('the release image the page carries, with its SHA-256, flashed: it runs as from a cold start', async () => {
  const { page, bridge } = await openFlasher();
  const about = JSON.parse(readFileSync(path.join(WEB_DIR, 'firmware.json'), 'utf8'));
  const carried = readFileSync(path.join(WEB_DIR, about.file));
  assert.equal(createHash('sha256').update(carried).digest('hex'), about.sha256);
  assert.deepEqual(carried, readFileSync(BIN), 'the page carries the image of these sources');
  await page.waitForFunction(() => /SHA-256 [0-9a-f]{64}/.test(document.getElementById('flash-release-sum').textContent));
  assert.match(await page.textContent('#flash-release-sum'), new RegExp(`SHA-256 ${about.sha256}`));
  if (SHOTS) {
    await page.screenshot({ path: path.join(SHOTS, 'flasher.png') });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.screenshot({ path: path.join(SHOTS, 'flasher_phone.png') });
    await page.setViewportSize({ width: 1280, height: 900 });
  }
  const c = chip(page, bridge, ['--check-cold-start']);
  const shown = await flashAndWait(page);
  assert.equal(shown.kind, 'done', shown.text);
  assert.match(shown.text, /BOOT0 back to low/);
  assert.equal(await page.evaluate(() => window.__testPort.options.parity), 'even', 'the chip\'s 8e1');
  assert.equal(await page.evaluate(() => document.getElementById('flash-progress').value), 1);
  const { code, log } = await c.done;
  assert.match(log, COLD);
  assert.equal(code, 0);
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'flasher_done.png') });
  await page.close();
});

test('what the user reads when the bench is not right', async (t) => {
  const image = readFileSync(BIN);
  const cases = [
    {
      what: 'BOOT0 low: nothing answers',
      message: /No answer to 0x7F\. BOOT0 high\? Reset pressed.*TX\/RX crossed/,
    },
    {
      what: 'another program holds the port',
      busy: true,
      message: /would not open.*another program/,
    },
    {
      what: 'another chip',
      args: ['--device-id', '412'],
      message: /This chip answers ID 0x412, not the STM32F103C8 .*Nothing was written\./,
    },
    {
      what: 'a byte lost for good in the third block',
      // The third Write Memory's data frame loses a byte, every time.
      spoil: losesByteOf(0x08000200),
      message: /^Write failed at 0x08000200 after 3 tries/,
    },
  ];
  for (const k of cases) {
    await t.test(k.what, async () => {
      const { page, bridge } = await openFlasher();
      await useFile(page, 'amp_controller.bin', image);
      if (k.busy) await page.evaluate(() => { window.__portBusy = true; });
      const c = k.busy || !k.message.source.startsWith('No answer') ? chip(page, bridge, k.args ?? [], k.spoil) : null;
      const shown = await flashAndWait(page);
      assert.equal(shown.kind, 'error');
      assert.match(shown.text, k.message);
      await c?.stop();
      await page.close();
    });
  }

  await t.test('a flipped byte on the line: sent again, and the image runs', async () => {
    const { page, bridge } = await openFlasher();
    await useFile(page, 'amp_controller.bin', image);
    const c = chip(page, bridge, ['--check-cold-start'], (b, i) => (i === 1000 ? b ^ 0x04 : b));
    const shown = await flashAndWait(page);
    assert.equal(shown.kind, 'done', shown.text);
    assert.match(shown.log, /write at 0x08000300: .*NACK; trying again/);
    assert.match((await c.done).log, COLD);
    await page.close();
  });

  await t.test('a readout-protected chip: explained, then flashed after the user removes the protection', async () => {
    const { page, bridge } = await openFlasher();
    await useFile(page, 'amp_controller.bin', image);
    const c = chip(page, bridge, ['--flash', BIN, '--read-protected', '--check-cold-start']);
    const first = await flashAndWait(page);
    assert.equal(first.kind, 'error');
    assert.match(first.text, /readout-protected.*Removing the protection erases the whole flash/);
    assert.ok(await page.isVisible('#flash-unprotect'), 'the page offers to remove it');
    const second = await flashAndWait(page, '#flash-unprotect');
    assert.equal(second.kind, 'done', second.text);
    assert.match((await c.done).log, COLD);
    await page.close();
  });

  await t.test('a file larger than the flash: refused, nothing sent', async () => {
    const { page, bridge } = await openFlasher();
    await useFile(page, 'big.bin', new Uint8Array(64 * 1024 + 4));
    const shown = await flashAndWait(page);
    assert.equal(shown.kind, 'error');
    assert.match(shown.text, /big\.bin needs 65540 bytes; the flash holds 65536\. Nothing was erased\./);
    assert.equal(bridge.sent, 0);
    await page.close();
  });

  await t.test('a .hex with gaps: written as its records say, the gap left erased', async () => {
    const { page, bridge } = await openFlasher();
    await useFile(page, 'gaps.hex', new TextEncoder().encode(hexWithGap(image, 0xf000, [1, 2, 3, 4])));
    const dump = path.join(mkdtempSync(path.join(tmpdir(), 'flasher-page-')), 'flash.bin');
    const c = chip(page, bridge, ['--dump-flash', dump, '--check-cold-start']);
    const shown = await flashAndWait(page);
    assert.equal(shown.kind, 'done', shown.text);
    assert.match((await c.done).log, COLD);
    const flashed = readFileSync(dump);
    assert.deepEqual([...flashed.subarray(0xf000, 0xf004)], [1, 2, 3, 4]);
    assert.ok(flashed.subarray(image.length, 0xf000).every((b) => b === 0xff), 'the gap is erased');
    await page.close();
  });
});

test('without Web Serial the dialog names the browsers that have it', async () => {
  const page = await browser.newPage();
  await page.addInitScript(() => { delete Navigator.prototype.serial; });
  await page.goto(server.url + '?paused');
  await page.click('#flash-open');
  assert.match(await page.textContent('#flash-support'), /no Web Serial.*Chrome, Edge or Opera/);
  assert.ok(await page.isDisabled('#flash-go'));
  await page.close();
});
