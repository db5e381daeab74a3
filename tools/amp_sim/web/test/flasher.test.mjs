// The page's flasher (stm32_loader.js) on the emulator's ROM loader: it
// flashes the image, which then starts as from a cold start; each fault a
// bench meets ends in its own message; and its bytes on the line and
// modelled time beside Debian's stm32flash on the same image and model,
// against the page's budget (wasm/budget.txt).
//
// AMP_EMU=build/host-release/tools/emu/amp_emu IMAGE_DIR=build/host-release/firmware-image \
//   node --test flasher.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Stm32Loader, emulatorPort, spoiled, silentPort, tallyOf, hexWithGap, losesByteOf } from './loader_port.mjs';

const AMP_EMU = process.env.AMP_EMU;
const IMAGE_DIR = process.env.IMAGE_DIR;
const ELF = path.join(IMAGE_DIR ?? '', 'amp_controller.elf');
const BIN = path.join(IMAGE_DIR ?? '', 'amp_controller.bin');
const COLD = /^loader: the glass and output lines of a cold start$/m;
const { FACTS, FlashError, imageFrom, flash } = Stm32Loader;

const BUDGET = Object.fromEntries(
  readFileSync(new URL('../../wasm/budget.txt', import.meta.url), 'utf8').split('\n')
    .map((l) => l.replace(/#.*/, '').trim().split(/\s+/))
    .filter((w) => w.length === 2)
    .map(([key, limit]) => [key, Number(limit)]));

const image = () => imageFrom('amp_controller.bin', readFileSync(BIN));

// Flashes through port; the FlashError it ends with, or null; and the log.
async function attempt(port, segments, options = {}) {
  const lines = [];
  try {
    await flash(port, segments, { log: (l) => lines.push(l), ...options });
    return { error: null, lines };
  } catch (e) {
    if (!(e instanceof FlashError)) throw e;
    return { error: e, lines };
  } finally {
    await port.close?.();
  }
}

test('the flasher\'s facts are the emulator\'s', () => {
  assert.ok(AMP_EMU && IMAGE_DIR, 'AMP_EMU names amp_emu, IMAGE_DIR the image\'s folder');
  const facts = JSON.parse(execFileSync(AMP_EMU, ['loader', '--facts'], { encoding: 'utf8' }));
  assert.deepEqual({ ...FACTS }, facts);
});

test('the flasher writes, verifies and starts the image, which runs as from a cold start', async () => {
  const port = emulatorPort(AMP_EMU, ELF, ['--check-cold-start']);
  const { error, lines } = await attempt(port, image());
  assert.equal(error, null, error?.message);
  assert.ok(lines.includes('verified'));
  const { code, log } = await port.done;
  assert.match(log, COLD);
  assert.equal(code, 0);
});

// stm32flash on a pseudo-terminal, the flasher on the loader's stdio: the
// same image, the same model, side by side.
test('bytes on the line and modelled time, beside stm32flash and the floor', async () => {
  const bytes = readFileSync(BIN).length;
  const page = emulatorPort(AMP_EMU, ELF);
  assert.equal((await attempt(page, image())).error, null);
  const ours = tallyOf((await page.done).log);

  const loader = spawn(AMP_EMU, ['--image', ELF, 'loader', '--pty', '--idle', '20'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  loader.stdout.on('data', (d) => { out += d; });
  const closed = new Promise((resolve) => loader.on('close', resolve));
  while (!/^loader: (\/dev\/\S+)$/m.test(out)) await new Promise((r) => setTimeout(r, 20));
  const pty = out.match(/^loader: (\/dev\/\S+)$/m)[1];
  execFileSync('stm32flash', ['-m', '8n1', '-b', String(FACTS.baud), '-w', BIN, '-v', '-g', '0x08000000', pty],
    { stdio: 'ignore', timeout: 60000 });
  await closed;
  const theirs = tallyOf(out);
  assert.ok(ours && theirs, 'both loaders printed their tally');

  const floor = (bytes * 11 * 2) / FACTS.baud;  // each image byte written and read back once, 8e1
  const perByte = (t) => (t.host + t.chip) / bytes;
  const wireRatio = (ours.host + ours.chip) / (theirs.host + theirs.chip);
  const timeRatio = ours.seconds / floor;
  const row = (name, t) => `  ${name.padEnd(10)} ${String(t.host).padStart(6)} B out ${String(t.chip).padStart(6)} B in  ` +
    `${perByte(t).toFixed(3)} B/image byte  ${t.seconds.toFixed(3)} s  ${(t.seconds / floor).toFixed(2)}x floor`;
  console.log(`flashing ${bytes} image bytes at ${FACTS.baud} baud (write + verify + go), floor ${floor.toFixed(3)} s:\n` +
    `${row('page', ours)}\n${row('stm32flash', theirs)}\n` +
    `  flash_wire_vs_stm32flash ${wireRatio.toFixed(3)}   limit ${BUDGET.flash_wire_vs_stm32flash} (at most)\n` +
    `  flash_time_vs_floor      ${timeRatio.toFixed(3)}   limit ${BUDGET.flash_time_vs_floor} (at most)`);
  assert.ok(wireRatio <= BUDGET.flash_wire_vs_stm32flash, `the page's flasher sends ${wireRatio.toFixed(3)}x stm32flash's bytes`);
  assert.ok(timeRatio <= BUDGET.flash_time_vs_floor, `the page's flasher takes ${timeRatio.toFixed(3)}x the floor`);
});

test('what a bench meets, each with its message', async (t) => {
  const blocks = Stm32Loader.blocksOf(image());
  // The host's bytes of the n-th Write Memory's data frame (count, data, checksum).
  const frameOf = (n) => {
    const sync = 1, getId = 2, erase = 4;
    const per = 2 + 5 + 258;
    const start = sync + getId + erase + n * per + 2 + 5;
    return [start, start + 258];
  };
  await t.test('BOOT0 low: no answer to 0x7F', async () => {
    const { error } = await attempt(silentPort(), image());
    assert.equal(error?.kind, 'no-answer');
    assert.match(error.message, /BOOT0 high\? Reset pressed.*TX\/RX crossed/);
  });
  await t.test('a flipped byte on the line: the block is sent again and the image runs', async () => {
    const [from] = frameOf(3);
    const port = spoiled(emulatorPort(AMP_EMU, ELF, ['--check-cold-start']), (b, i) => (i === from + 100 ? b ^ 0x10 : b));
    const { error, lines } = await attempt(port, image());
    assert.equal(error, null, error?.message);
    assert.ok(lines.some((l) => /^write at 0x08000300: .*NACK; trying again$/.test(l)), lines.join('\n'));
    assert.match((await port.done).log, COLD);
  });
  await t.test('a byte lost for good: bounded tries, then the step and address', async () => {
    const port = spoiled(emulatorPort(AMP_EMU, ELF), losesByteOf(blocks[2].address));
    const started = Date.now();
    const { error } = await attempt(port, image());
    assert.equal(error?.kind, 'failed');
    assert.match(error.message, /^Write failed at 0x08000200 after 3 tries/);
    assert.ok(Date.now() - started < 30000, 'the tries are bounded');
  });
  await t.test('a readout-protected chip: explained, then flashed once the protection is removed', async () => {
    const args = ['--flash', BIN, '--read-protected'];
    const { error } = await attempt(emulatorPort(AMP_EMU, ELF, args), image());
    assert.equal(error?.kind, 'protected');
    assert.match(error.message, /readout-protected.*erases the whole flash/);
    const port = emulatorPort(AMP_EMU, ELF, [...args, '--check-cold-start']);
    const again = await attempt(port, image(), { unprotect: true });
    assert.equal(again.error, null, again.error?.message);
    assert.match((await port.done).log, COLD);
  });
  await t.test('another chip: refused, naming its ID, before anything is erased', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'flasher-'));
    const port = emulatorPort(AMP_EMU, ELF, ['--device-id', '412', '--dump-flash', path.join(dir, 'flash.bin')]);
    const { error } = await attempt(port, image());
    assert.equal(error?.kind, 'not-this-part');
    assert.match(error.message, /ID 0x412, not the STM32F103C8/);
    await port.done;
    assert.ok(readFileSync(path.join(dir, 'flash.bin')).every((b) => b === 0xff));
  });
  await t.test('a file larger than the flash: refused before the port is touched', async () => {
    const big = new Uint8Array(FACTS.flash_size + 4);
    assert.throws(() => imageFrom('big.bin', big), (e) => e.kind === 'too-big' && /Nothing was erased/.test(e.message));
  });
  await t.test('a .hex with gaps: written as its records say', async () => {
    const bin = readFileSync(BIN);
    const far = 0xf000;
    const text = hexWithGap(bin, far, [1, 2, 3, 4, 5, 6, 7, 8]);
    const segments = imageFrom('gaps.hex', new TextEncoder().encode(text));
    assert.equal(segments.length, 2);
    const dir = mkdtempSync(path.join(tmpdir(), 'flasher-'));
    const dump = path.join(dir, 'flash.bin');
    const port = emulatorPort(AMP_EMU, ELF, ['--dump-flash', dump, '--check-cold-start']);
    const { error } = await attempt(port, segments);
    assert.equal(error, null, error?.message);
    const { log } = await port.done;
    assert.match(log, COLD);
    const flashed = readFileSync(dump);
    assert.deepEqual(flashed.subarray(0, bin.length), bin);
    assert.deepEqual([...flashed.subarray(far, far + 8)], [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.ok(flashed.subarray(bin.length, far).every((b) => b === 0xff), 'the gap is erased');
    assert.equal(tallyOf(log).halfwords, (bin.length + 8) / 2, 'nothing written in the gap');
  });
});
