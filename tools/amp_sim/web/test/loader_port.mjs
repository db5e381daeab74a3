// Ports for stm32_loader.js in node: the emulator's ROM loader on a child's
// standard input and output (`amp_emu loader --stdio`), and a port that
// spoils chosen bytes on their way to the chip, as a noisy line would.
import { spawn } from 'node:child_process';

await import('../stm32_loader.js');
export const { Stm32Loader } = globalThis;

// The chip with BOOT0 high. done resolves with the loader's exit code and its log.
export function emulatorPort(ampEmu, image, args = []) {
  const child = spawn(ampEmu, ['--image', image, 'loader', '--stdio', '--idle', '20', ...args],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let buffered = Buffer.alloc(0);
  let waiter = null;
  let log = '';
  child.stdout.on('data', (d) => {
    buffered = Buffer.concat([buffered, d]);
    waiter?.();
  });
  child.stderr.on('data', (d) => { log += d; });
  const done = new Promise((resolve) => child.on('close', (code) => resolve({ code, log })));
  let wrote = 0;
  const port = {
    get wrote() { return wrote; },
    done,
    async write(bytes) {
      wrote += bytes.length;
      if (!child.stdin.writable) return;
      await new Promise((resolve) => child.stdin.write(bytes, resolve));
    },
    async read(n, ms) {
      const deadline = Date.now() + ms;
      while (buffered.length < n) {
        const left = deadline - Date.now();
        if (left <= 0) throw new Stm32Loader.TimeoutError();
        await new Promise((resolve) => {
          const t = setTimeout(resolve, left);
          waiter = () => { clearTimeout(t); resolve(); };
        });
        waiter = null;
      }
      const out = Uint8Array.from(buffered.subarray(0, n));
      buffered = buffered.subarray(n);
      return out;
    },
    async close() {
      child.stdin.end();
      return done;
    },
  };
  return port;
}

// The same port with the host's bytes passed through spoil(byte, index),
// which returns the byte to send, or null to lose it.
export function spoiled(port, spoil) {
  let index = 0;
  return {
    ...port,
    done: port.done,
    read: port.read,
    close: port.close,
    async write(bytes) {
      const out = [];
      for (const b of bytes) {
        const s = spoil(b, index++);
        if (s !== null) out.push(s);
      }
      await port.write(Uint8Array.from(out));
    },
  };
}

// A line on which nothing answers: BOOT0 low, the image runs and its PA9/PA10
// are the attenuator's lines.
export function silentPort() {
  let wrote = 0;
  return {
    get wrote() { return wrote; },
    async write(bytes) { wrote += bytes.length; },
    async read(_n, ms) {
      await new Promise((resolve) => setTimeout(resolve, ms));
      throw new Stm32Loader.TimeoutError();
    },
    async close() {},
  };
}

// The loader's tally line: bytes each way and the modelled seconds.
export function tallyOf(log) {
  const m = log.match(/loader: host (\d+) B, chip (\d+) B, (\d+) half-words programmed.*modelled ([\d.]+) s/);
  if (!m) return null;
  return { host: Number(m[1]), chip: Number(m[2]), halfwords: Number(m[3]), seconds: Number(m[4]) };
}

// An Intel HEX record (type 0 data, 1 end, 4 upper address).
export function hexRecord(addr, data, type = 0) {
  const b = [data.length, (addr >> 8) & 0xff, addr & 0xff, type, ...data];
  const sum = (0x100 - (b.reduce((s, v) => s + v, 0) & 0xff)) & 0xff;
  return ':' + [...b, sum].map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase();
}

// The image's bytes as Intel HEX records at the flash, then one more record
// far past them: a file with a gap.
export function hexWithGap(image, far, extra) {
  const lines = [hexRecord(0, [0x08, 0x00], 4)];
  for (let a = 0; a < image.length; a += 16) lines.push(hexRecord(a, [...image.subarray(a, a + 16)]));
  lines.push(hexRecord(far, extra), hexRecord(0, [], 1));
  return lines.join('\r\n');
}

// A spoil for spoiled()/the page's bridge: every Write Memory data frame for
// `address` loses its tenth byte, as a line that drops it every time.
export function losesByteOf(address) {
  const last = [];
  let since = -1;
  return (b) => {
    last.push(b);
    if (last.length > 7) last.shift();
    if (since >= 0 && ++since === 10) {
      since = -1;
      return null;
    }
    const frame = last.length === 7 && last[0] === 0x31 && last[1] === 0xce;
    if (frame && ((last[2] << 24 | last[3] << 16 | last[4] << 8 | last[5]) >>> 0) === address) since = 0;
    return b;
  };
}
