// The STM32F103's ROM serial loader from the host's side (AN3155, USART
// protocol; AN2606 for this part), behind a small port:
//   port.write(Uint8Array) -> Promise
//   port.read(n, ms)       -> Promise<Uint8Array> of exactly n bytes, or
//                             rejects with a TimeoutError after ms
//   port.close()           -> Promise
// The page runs it on Web Serial, the tests on the emulator's loader
// (amp_emu loader --stdio). No DOM here. A plain script: the page loads it
// with a <script> tag, node with import(); both find globalThis.Stm32Loader.
(() => {
  // The part and its loader; tools/emu/include/emu/part.h and rom_loader.h
  // hold them for the emulator, and the flasher's test checks these against
  // `amp_emu loader --facts`.
  const FACTS = Object.freeze({
    flash_base: 0x08000000,
    flash_size: 64 * 1024,
    page_size: 1024,
    device_id: 0x410,
    baud: 115200,
    sync: 0x7f,
    ack: 0x79,
    nack: 0x1f,
    max_block: 256,
    cmd_get_id: 0x02,
    cmd_read: 0x11,
    cmd_go: 0x21,
    cmd_write: 0x31,
    cmd_erase: 0x43,
    cmd_readout_unprotect: 0x92,
    global_erase: 0xff,
  });
  const PART_NAME = 'STM32F103C8 (medium density, ID 0x410)';

  // How long the chip may take: a byte's answer, the mass erase (40 ms at
  // most by the datasheet) and the readout unprotection's erase and reset.
  const ANSWER_MS = 500;
  const ERASE_MS = 2000;
  const SYNC_TRIES = 3;
  const RETRIES = 3;  // a block's tries after a NACK or a lost byte

  class TimeoutError extends Error {
    constructor(message = 'no answer in time') { super(message); this.name = 'TimeoutError'; }
  }

  // What went wrong, for the user: the step, the address, and what to do.
  class FlashError extends Error {
    constructor(kind, message, { step = '', address } = {}) {
      super(message);
      this.name = 'FlashError';
      this.kind = kind;  // 'no-answer' | 'not-this-part' | 'protected' | 'too-big' | 'failed' | 'verify'
      this.step = step;
      this.address = address;
    }
  }

  const hex = (v, digits = 8) => '0x' + v.toString(16).toUpperCase().padStart(digits, '0');
  const xor = (bytes) => bytes.reduce((x, b) => x ^ b, 0);
  const withComplement = (code) => Uint8Array.of(code, code ^ 0xff);
  const addressFrame = (a) => {
    const b = [(a >>> 24) & 0xff, (a >>> 16) & 0xff, (a >>> 8) & 0xff, a & 0xff];
    return Uint8Array.of(...b, xor(b));
  };

  // ---- images: a .bin at the flash's start, or an Intel HEX's records ----

  // Segments [{address, bytes}] of an Intel HEX text, in address order,
  // adjacent records joined; gaps stay gaps.
  function parseHex(text) {
    const records = [];
    let upper = 0;
    const lines = text.split(/\r?\n/);
    for (let n = 0; n < lines.length; ++n) {
      const line = lines[n].trim();
      if (line === '') continue;
      const where = `line ${n + 1}`;
      if (!/^:([0-9A-Fa-f]{2})+$/.test(line)) throw new FlashError('bad-file', `not Intel HEX at ${where}`);
      const bytes = Uint8Array.from(line.slice(1).match(/../g), (h) => parseInt(h, 16));
      const count = bytes[0];
      if (bytes.length !== count + 5) throw new FlashError('bad-file', `a record of the wrong length at ${where}`);
      if ((bytes.reduce((s, b) => s + b, 0) & 0xff) !== 0) throw new FlashError('bad-file', `bad checksum at ${where}`);
      const offset = (bytes[1] << 8) | bytes[2];
      const type = bytes[3];
      const data = bytes.subarray(4, 4 + count);
      if (type === 0x00) records.push({ address: upper + offset, bytes: data });
      else if (type === 0x01) break;
      else if (type === 0x02) upper = ((data[0] << 8) | data[1]) * 16;
      else if (type === 0x04) upper = ((data[0] << 8) | data[1]) * 0x10000;
      // 0x03 and 0x05 give a start address, which the loader's Go does not take
    }
    records.sort((a, b) => a.address - b.address);
    const segments = [];
    for (const r of records) {
      const last = segments[segments.length - 1];
      if (last && last.address + last.length === r.address) {
        last.parts.push(r.bytes);
        last.length += r.bytes.length;
      } else if (last && r.address < last.address + last.length) {
        throw new FlashError('bad-file', `records overlap at ${hex(r.address)}`);
      } else {
        segments.push({ address: r.address, parts: [r.bytes], length: r.bytes.length });
      }
    }
    return segments.map((s) => {
      const bytes = new Uint8Array(s.length);
      let at = 0;
      for (const p of s.parts) { bytes.set(p, at); at += p.length; }
      return { address: s.address, bytes };
    });
  }

  // An image from a file's name and bytes: segments inside the flash, or a
  // FlashError before anything reaches the chip.
  function imageFrom(name, bytes) {
    const segments = /\.hex$/i.test(name)
      ? parseHex(new TextDecoder().decode(bytes))
      : [{ address: FACTS.flash_base, bytes }];
    const end = FACTS.flash_base + FACTS.flash_size;
    for (const s of segments) {
      if (s.address < FACTS.flash_base || s.address + s.bytes.length > end) {
        const size = segments.reduce((n, t) => Math.max(n, t.address + t.bytes.length), 0) - FACTS.flash_base;
        throw new FlashError('too-big',
          s.address < FACTS.flash_base
            ? `${name} has data at ${hex(s.address)}, outside the flash (${hex(FACTS.flash_base)} to ${hex(end - 1)})`
            : `${name} needs ${size} bytes; the flash holds ${FACTS.flash_size}. Nothing was erased.`);
      }
    }
    if (segments.length === 0) throw new FlashError('bad-file', `${name} holds no data`);
    return segments;
  }

  // The blocks to write: at most max_block bytes, on multiples of four
  // (AN3155), padded with the erased value.
  function blocksOf(segments) {
    const blocks = [];
    for (const s of segments) {
      const start = s.address & ~3;
      const end = (s.address + s.bytes.length + 3) & ~3;
      for (let a = start; a < end; a += FACTS.max_block) {
        const len = Math.min(FACTS.max_block, end - a);
        const data = new Uint8Array(len).fill(0xff);
        const from = Math.max(a, s.address), to = Math.min(a + len, s.address + s.bytes.length);
        data.set(s.bytes.subarray(from - s.address, to - s.address), from - a);
        blocks.push({ address: a, data });
      }
    }
    return blocks;
  }

  // ---- the protocol ----

  class Loader {
    constructor(port, { log = () => {} } = {}) {
      this.port = port;
      this.log = log;
    }

    async expectAck(step, address, ms = ANSWER_MS) {
      const [b] = await this.port.read(1, ms);
      if (b === FACTS.ack) return;
      throw new FlashError('nack', `${step}: the chip answered ${b === FACTS.nack ? 'NACK' : hex(b, 2)}`,
        { step, address });
    }

    // The 0x7F that sets the chip's baud rate; a NACK means it was set before.
    async sync() {
      for (let i = 0; i < SYNC_TRIES; ++i) {
        await this.port.write(Uint8Array.of(FACTS.sync));
        try {
          const [b] = await this.port.read(1, ANSWER_MS);
          if (b === FACTS.ack || b === FACTS.nack) return;
        } catch (e) {
          if (!(e instanceof TimeoutError)) throw e;
        }
      }
      throw new FlashError('no-answer',
        'No answer to 0x7F. BOOT0 high? Reset pressed after setting it? TX/RX crossed (adapter TX to PA10, RX to PA9)?',
        { step: 'connect' });
    }

    async getId() {
      await this.port.write(withComplement(FACTS.cmd_get_id));
      await this.expectAck('read the ID');
      const [n] = await this.port.read(1, ANSWER_MS);
      const id = await this.port.read(n + 1, ANSWER_MS);
      await this.expectAck('read the ID');
      return id.reduce((v, b) => (v << 8) | b, 0);
    }

    // Whole-flash erase; a NACK to the command itself is the readout protection.
    async eraseAll() {
      await this.port.write(withComplement(FACTS.cmd_erase));
      const [b] = await this.port.read(1, ANSWER_MS);
      if (b === FACTS.nack) {
        throw new FlashError('protected',
          'The chip is readout-protected: it refuses to erase, write or read its flash. ' +
          'Removing the protection erases the whole flash first.', { step: 'erase' });
      }
      if (b !== FACTS.ack) throw new FlashError('nack', `erase: the chip answered ${hex(b, 2)}`, { step: 'erase' });
      await this.port.write(Uint8Array.of(FACTS.global_erase, 0x00));
      await this.expectAck('erase', undefined, ERASE_MS);
    }

    async readoutUnprotect() {
      await this.port.write(withComplement(FACTS.cmd_readout_unprotect));
      await this.expectAck('remove the protection');
      await this.expectAck('remove the protection', undefined, ERASE_MS);
      // The chip resets into its loader and wants a new 0x7F.
      await this.sync();
    }

    async writeBlock(address, data) {
      await this.port.write(withComplement(FACTS.cmd_write));
      await this.expectAck('write', address);
      await this.port.write(addressFrame(address));
      await this.expectAck('write', address);
      const frame = new Uint8Array(data.length + 2);
      frame[0] = data.length - 1;
      frame.set(data, 1);
      frame[data.length + 1] = xor(frame.subarray(0, data.length + 1));
      await this.port.write(frame);
      await this.expectAck('write', address);
    }

    async readBlock(address, length) {
      await this.port.write(withComplement(FACTS.cmd_read));
      await this.expectAck('read back', address);
      await this.port.write(addressFrame(address));
      await this.expectAck('read back', address);
      await this.port.write(withComplement(length - 1));
      await this.expectAck('read back', address);
      return this.port.read(length, ANSWER_MS);
    }

    async go(address) {
      await this.port.write(withComplement(FACTS.cmd_go));
      await this.expectAck('start', address);
      await this.port.write(addressFrame(address));
      await this.expectAck('start', address);
    }

    // After a lost byte the chip still waits for the rest of its frame:
    // single bytes until it answers (a NACK, the checksum being off), at
    // most a block's worth.
    async resync() {
      for (let i = 0; i < FACTS.max_block + 3; ++i) {
        await this.port.write(Uint8Array.of(0x00));
        try {
          await this.port.read(1, 50);
          return;
        } catch (e) {
          if (!(e instanceof TimeoutError)) throw e;
        }
      }
    }

    // fn, tried again after a NACK or a lost byte; then the message naming the step and address.
    async retried(step, address, fn) {
      let last;
      for (let i = 0; i < RETRIES; ++i) {
        try {
          return await fn();
        } catch (e) {
          if (e instanceof TimeoutError) await this.resync();
          else if (!(e instanceof FlashError && e.kind === 'nack')) throw e;
          last = e;
          this.log(`${step} at ${hex(address)}: ${e.message}; trying again`);
        }
      }
      throw new FlashError('failed',
        `${step[0].toUpperCase() + step.slice(1)} failed at ${hex(address)} after ${RETRIES} tries ` +
        `(${last.message}). Check the wiring and the adapter's ground, then flash again.`, { step, address });
    }
  }

  // Connects, checks the part, erases, writes, reads back and starts the
  // image. progress(fraction, what) and log(line) report as it goes.
  async function flash(port, segments, { log = () => {}, progress = () => {}, unprotect = false } = {}) {
    const loader = new Loader(port, { log });
    const blocks = blocksOf(segments);
    const steps = 2 * blocks.length + 2;
    let done = 0;
    const step = (what) => progress(++done / steps, what);

    log('connecting: 0x7F');
    await loader.sync();
    const id = await loader.getId();
    log(`chip ID ${hex(id, 3)}`);
    if (id !== FACTS.device_id) {
      throw new FlashError('not-this-part',
        `This chip answers ID ${hex(id, 3)}, not the ${PART_NAME} this firmware is for. Nothing was written.`,
        { step: 'read the ID' });
    }
    try {
      await loader.eraseAll();
    } catch (e) {
      if (!(e instanceof FlashError && e.kind === 'protected' && unprotect)) throw e;
      log('removing the readout protection (this erases the flash)');
      await loader.readoutUnprotect();
      await loader.eraseAll();
    }
    step('erased');
    log('erased');
    for (const b of blocks) {
      await loader.retried('write', b.address, () => loader.writeBlock(b.address, b.data));
      step(`written ${hex(b.address)}`);
    }
    log(`written: ${blocks.length} blocks`);
    for (const b of blocks) {
      const back = await loader.retried('read back', b.address, () => loader.readBlock(b.address, b.data.length));
      const at = back.findIndex((v, i) => v !== b.data[i]);
      if (at >= 0) {
        throw new FlashError('verify',
          `The flash at ${hex(b.address + at)} reads ${hex(back[at], 2)} where ${hex(b.data[at], 2)} was written.`,
          { step: 'verify', address: b.address + at });
      }
      step(`verified ${hex(b.address)}`);
    }
    log('verified');
    await loader.go(FACTS.flash_base);
    step('started');
    log(`started at ${hex(FACTS.flash_base)}`);
  }

  // ---- Web Serial ----

  // The browsers that have Web Serial, for the page to name where it is missing.
  const WEB_SERIAL_BROWSERS = 'Chrome, Edge or Opera on a desktop (Chromium 89 or later)';

  // The port interface on a Web Serial SerialPort: the loader's settings
  // (8 data bits, even parity, one stop bit), reads with a deadline.
  async function webSerialPort(serial) {
    try {
      await serial.open({ baudRate: FACTS.baud, dataBits: 8, parity: 'even', stopBits: 1, flowControl: 'none' });
    } catch (e) {
      throw new FlashError('port-busy',
        `The serial port would not open (${e.message}). Is another program (a terminal, another tab) using it?`,
        { step: 'connect' });
    }
    const writer = serial.writable.getWriter();
    const reader = serial.readable.getReader();
    let buffered = new Uint8Array(0);
    let pending = null;  // the reader's read in flight, kept across deadlines
    return {
      async write(bytes) { await writer.write(bytes); },
      async read(n, ms) {
        const deadline = Date.now() + ms;
        while (buffered.length < n) {
          pending ??= reader.read();
          let timer;
          const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve(null), Math.max(0, deadline - Date.now())); });
          const got = await Promise.race([pending, timeout]);
          clearTimeout(timer);
          if (got === null) throw new TimeoutError();
          pending = null;
          if (got.done) throw new FlashError('port-closed', 'The serial port closed (adapter unplugged?)');
          const joined = new Uint8Array(buffered.length + got.value.length);
          joined.set(buffered);
          joined.set(got.value, buffered.length);
          buffered = joined;
        }
        const out = buffered.slice(0, n);
        buffered = buffered.slice(n);
        return out;
      },
      async close() {
        await reader.cancel().catch(() => {});
        reader.releaseLock();
        writer.releaseLock();
        await serial.close().catch(() => {});
      },
    };
  }

  globalThis.Stm32Loader = {
    FACTS, PART_NAME, WEB_SERIAL_BROWSERS, TimeoutError, FlashError, Loader, parseHex, imageFrom, blocksOf, flash,
    webSerialPort,
  };
})();
