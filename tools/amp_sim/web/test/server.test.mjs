// `amp_sim web` as a hostile client or page would meet it, without a browser:
// what an uploaded scenario may write and read, who may ask, how much of a
// body is read, the small refusals. The browser's side (a page of another
// origin, the stream caps on the page) is in panel.test.mjs.
//
// AMP_SIM=path/to/amp_sim OUT_DIR=dir SCENARIOS=scenarios node --test server.test.mjs
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startServer, stopServer, test } from './harness.mjs';

const AMP_SIM = process.env.AMP_SIM;
const OUT = process.env.OUT_DIR || mkdtempSync(path.join(tmpdir(), 'amp_sim_server_'));
const SCENARIOS = process.env.SCENARIOS;
const WAIT = 30000;

// One HTTP/1.1 exchange on a fresh connection: the head as given, then the
// body (a string, or a function that writes it); resolves to the status and
// the body of the answer, or status 0 when none came within the timeout.
function exchange(url, head, body = '', timeout = 5000) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve) => {
    const sock = net.connect({ host: hostname, port: Number(port) });
    let data = '';
    const t0 = Date.now();
    const done = () => {
      clearTimeout(timer);
      sock.destroy();
      const m = data.match(/^HTTP\/1\.1 (\d+)[^]*?\r\n\r\n([^]*)$/);
      resolve({ status: m ? Number(m[1]) : 0, text: m ? m[2] : '', ms: Date.now() - t0 });
    };
    const timer = setTimeout(done, timeout);
    sock.on('data', (d) => {
      data += d;
      const m = data.match(/\r\nContent-Length: (\d+)\r\n[^]*?\r\n\r\n([^]*)$/i);
      if (m && Buffer.byteLength(m[2]) >= Number(m[1])) done();
    });
    sock.on('error', () => {});
    sock.on('close', done);
    sock.once('connect', () => {
      sock.write(head);
      if (typeof body === 'function') body(sock);
      else sock.write(body);
    });
  });
}

let server;
let folder; // the server's TMPDIR: its private folder goes there
const hostOf = () => new URL(server.url).host;
const JSON_HEAD = (p, length, extra = '') =>
  `POST ${p} HTTP/1.1\r\nHost: ${hostOf()}\r\nContent-Type: application/json\r\n${extra}` +
  `Content-Length: ${length}\r\nConnection: close\r\n\r\n`;
const post = (p, body, extra = '') => {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return exchange(server.url, JSON_HEAD(p, Buffer.byteLength(text), extra), text);
};
const state = async () => JSON.parse((await exchange(server.url,
  `GET /api/state HTTP/1.1\r\nHost: ${hostOf()}\r\nConnection: close\r\n\r\n`)).text);

async function waitFor(what, probe, timeout = WAIT) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await probe().catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

before(async () => {
  assert.ok(AMP_SIM, 'AMP_SIM names the amp_sim program');
  mkdirSync(OUT, { recursive: true });
  folder = mkdtempSync(path.join(OUT, 'tmp-'));
  server = await startServer(AMP_SIM, [], { ...process.env, TMPDIR: folder });
  await waitFor('the board', async () => (await state()).time_ms > 0);
});

after(async () => {
  if (server) await stopServer(server);
});

test('an uploaded scenario names files only inside the server\'s folder, refused whole with the step', async () => {
  const outside = path.resolve(OUT, 'escaped.txt');
  const cases = [
    [`dump ${outside}`, 'dump'],
    ['dump ../../escaped.txt', 'dump'],
    ['screenshot ../../../x.png', 'screenshot'],
    [`log ${outside}`, 'log'],
    ['expect glass /etc/passwd', 'expect glass'],
    ['expect glass ../demo/work_receive.txt', 'expect glass'],
  ];
  for (const [line, step] of cases) {
    const res = await post('/api/scenario/open', { name: 'evil.scn', text: `at 1s\n${line}\n` });
    assert.equal(res.status, 400, line);
    assert.match(res.text, new RegExp(`^evil\\.scn:2: ${step}: '[^']*' is not a name inside the [^\\n]*\\n$`), line);
  }
  assert.equal(existsSync(outside), false, 'nothing written outside');
  // A name inside that is no bundled reference: refused, and no file read.
  const res = await post('/api/scenario/open', { name: 'x.scn', text: 'expect glass passwd\n' });
  assert.equal(res.status, 400);
  assert.match(res.text, /^x\.scn:1: expect glass: 'passwd' is none of the project's reference glasses/);
});

test('the demo opens from an upload and runs to its end, its outputs in a private folder removed at exit', async () => {
  const text = readFileSync(path.join(SCENARIOS, 'demo.scn'), 'utf8');
  const before = await state();
  const opened = await post('/api/scenario/open', { name: 'demo.scn', text });
  assert.equal(opened.status, 200, opened.text);
  await waitFor('the board on the demo', async () => {
    const s = await state();
    return s.boot !== before.boot && s.scenario;
  });
  // Run to end, as the page does: again while steps are left.
  for (let i = 0; i < 100; i++) {
    const res = await post('/api/scenario/step', { all: true });
    assert.equal(res.status, 200, res.text);
    if (!/\d+ steps left\n$/.test(res.text)) break;
  }
  const done = (await state()).scenario;
  assert.equal(done.next, done.steps);
  assert.equal(done.failures, 0, JSON.stringify(done.results.filter((r) => !/: ok: |^wrote |^$/.test(r.outcome))));
  const own = readdirSync(folder);
  assert.equal(own.length, 1, `one folder of the server's: ${own}`);
  const dir = path.join(folder, own[0]);
  assert.equal(statSync(dir).mode & 0o777, 0o700, 'closed to other users');
  const shots = readdirSync(dir).filter((f) => f.endsWith('.png'));
  assert.equal(shots.length, 6, `the demo's screenshots in the server's folder: ${shots}`);
  assert.deepEqual(readdirSync(SCENARIOS).filter((f) => f.endsWith('.png')), [], 'none beside the scenarios');
  assert.equal(await stopServer(server), 0);
  assert.deepEqual(readdirSync(folder), [], 'the folder removed at exit');
  server = await startServer(AMP_SIM, [], { ...process.env, TMPDIR: folder });
  await waitFor('the board again', async () => (await state()).time_ms > 0);
});

// The tabs' live stream as it arrives: every snapshot's boot and virtual time.
function watchStream() {
  const seen = [];
  const req = http.get(`${server.url}events`, (res) => {
    let buf = '';
    res.setEncoding('utf8');
    res.on('data', (d) => {
      buf += d;
      for (let end; (end = buf.indexOf('\n\n')) >= 0; buf = buf.slice(end + 2)) {
        const m = buf.slice(0, end).match(/^data: (.*)$/m);
        if (m) {
          const s = JSON.parse(m[1]);
          seen.push({ boot: s.boot, time_ms: s.time_ms });
        }
      }
    });
  });
  req.on('error', () => {});
  return { seen, close: () => req.destroy() };
}

test('a power cycle in place refuses and loses no request, and the stream shows the start-up from 0 ms', async () => {
  const stream = watchStream();
  await waitFor('the stream', async () => stream.seen.length > 0);
  const before = await state();
  // Requests back to back from several clients, a power cycle among them.
  const answers = [];
  let band = 0;
  let cycled = false;
  const client = async (n) => {
    for (let i = 0; i < 60; i++) {
      if (n === 0 && i === 20) {
        answers.push(await post('/api/power', {}));
        cycled = true;
        continue;
      }
      const code = (band = (band + 1) % 9);
      answers.push(n % 2 ? await post('/api/band', { code }) : await exchange(server.url,
        `GET /api/state HTTP/1.1\r\nHost: ${hostOf()}\r\nConnection: close\r\n\r\n`));
    }
  };
  await Promise.all([0, 1, 2, 3].map(client));
  assert.ok(cycled);
  const refused = answers.filter((a) => a.status !== 200);
  assert.deepEqual(refused.map((a) => `${a.status} ${a.text}`), [], `${refused.length} of ${answers.length} refused`);
  const last = await post('/api/band', { code: 6 });
  assert.equal(last.status, 200);
  const after = await waitFor('the board powered up again', async () => {
    const s = await state();
    return s.boot !== before.boot && s.inputs.band === 6 ? s : null;
  });
  assert.ok(after.time_ms < before.time_ms + 60000, 'virtual time from the new power-up');
  await waitFor('the stream on the new board', async () => stream.seen.some((s) => s.boot === after.boot));
  stream.close();
  // The same connection carried both boards; the new one from its first milliseconds.
  const first = stream.seen.find((s) => s.boot === after.boot);
  assert.ok(stream.seen.some((s) => s.boot === before.boot), 'the old board on the same stream');
  assert.ok(first.time_ms < 300, `the new board's first frame at ${first.time_ms} ms`);
});

// accept() failing once, as Linux fails it for a connection that went wrong
// in the queue: the server says so and listens again on its port.
test('a failed accept() does not leave the server deaf: it says why and listens again', async () => {
  assert.ok(process.env.ACCEPT_FAULT, 'ACCEPT_FAULT names the preloaded accept() fault');
  const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : '';
  const faulty = await startServer(AMP_SIM, [], {
    ...process.env, LD_PRELOAD: process.env.ACCEPT_FAULT, AMP_ACCEPT_FAIL_AT: '3',
    // The fault comes before the sanitizers' runtime in the load order.
    ASAN_OPTIONS: `${asan}verify_asan_link_order=0`,
  });
  try {
    const host = new URL(faulty.url).host;
    const ask = async () => (await exchange(faulty.url,
      `GET /api/state HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`, '', 2000)).status;
    const codes = [await ask(), await ask()];
    // The connections waiting when accept() failed go with its socket, and
    // the port is closed until it is bound again: moments, not for good.
    const t0 = Date.now();
    while (codes.length < 3 || (codes.at(-1) !== 200 && Date.now() - t0 < 2000)) codes.push(await ask());
    for (let i = 0; i < 5; i++) codes.push(await ask());
    // Told run by run: "200x2 0x3 200x6".
    const told = codes.join(' ').replace(/\b(\d+)(?: \1\b)*/g, (run, code) => `${code}x${run.split(' ').length}`);
    assert.deepEqual(codes.slice(-6), Array(6).fill(200), told);
    assert.match(faulty.last.text(),
      /accepting a connection failed \(Software caused connection abort\); listening again on port \d+/);
  } finally {
    assert.equal(await stopServer(faulty), 0);
  }
});

test('only requests for this server\'s own host and origin, as JSON, act: the rest get 403 and one line', async () => {
  const own = hostOf();
  const port = new URL(server.url).port;
  const body = '{"on": true}';
  const head = (host, extra) =>
    `POST /api/ptt HTTP/1.1\r\n${host === null ? '' : `Host: ${host}\r\n`}${extra}` +
    `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n`;
  const JSON_TYPE = 'Content-Type: application/json\r\n';
  const refused = [
    [`evil.example:${port}`, JSON_TYPE, /^Host 'evil\.example:\d+' is not this server's/],
    [`127.0.0.1.nip.io:${port}`, JSON_TYPE, /^Host /],
    [null, JSON_TYPE, /^a request names one Host\n$/],
    [own, '', /^a request that changes the board is sent as Content-Type: application\/json\n$/],
    [own, 'Content-Type: text/plain\r\n', /Content-Type: application\/json/],
    [own, 'Content-Type: application/x-www-form-urlencoded\r\n', /Content-Type: application\/json/],
    [own, 'Content-Type: multipart/form-data; boundary=x\r\n', /Content-Type: application\/json/],
    [own, `${JSON_TYPE}Origin: http://127.0.0.2:${port}\r\n`, /^Origin 'http:\/\/127\.0\.0\.2:\d+' is not this server's/],
    [own, `${JSON_TYPE}Origin: null\r\n`, /^Origin 'null'/],
  ];
  for (const [host, extra, why] of refused) {
    const res = await exchange(server.url, head(host, extra), body);
    assert.equal(res.status, 403, `${host} ${extra}`);
    assert.match(res.text, /^[^\n]+\n$/, 'one line');
    assert.match(res.text, why);
  }
  assert.equal((await state()).inputs.ptt, false, 'nothing refused acted');
  // A GET for a foreign name is refused too (DNS rebinding reads nothing).
  const rebound = await exchange(server.url, `GET /api/state HTTP/1.1\r\nHost: rebind.example:${port}\r\n\r\n`);
  assert.equal(rebound.status, 403);
  const allowed = [
    [own, JSON_TYPE],
    [`localhost:${port}`, `${JSON_TYPE}Origin: http://localhost:${port}\r\n`],
    [`[::1]:${port}`, 'Content-Type: application/json; charset=utf-8\r\n'],
  ];
  for (const [host, extra] of allowed) {
    const res = await exchange(server.url, head(host, extra), body);
    assert.equal(res.status, 200, `${host} ${extra}: ${res.text}`);
  }
  assert.equal((await post('/api/ptt', { on: false })).status, 200);
  // A name of the user's own (a LAN's, say) once allowed.
  const named = await startServer(AMP_SIM, ['--allow-host', 'panel.lan']);
  try {
    const namedPort = new URL(named.url).port;
    const res = await exchange(named.url, head(`panel.lan:${namedPort}`, JSON_TYPE), body);
    assert.equal(res.status, 200, res.text);
    const other = await exchange(named.url, head(`other.lan:${namedPort}`, JSON_TYPE), body);
    assert.equal(other.status, 403);
  } finally {
    await stopServer(named);
  }
});

test('bodies: a chunked one is cut at the limit with 413, a bad length is answered 400 at once', async () => {
  const before = await state();
  // 8 MiB in chunks of 64 KiB, written as fast as the server takes them.
  const chunked = (sock) => {
    const piece = `10000\r\n${'x'.repeat(0x10000)}\r\n`;
    let n = 0;
    const more = () => {
      while (n < 128 && !sock.destroyed) {
        n++;
        if (!sock.write(piece)) return sock.once('drain', more);
      }
      if (!sock.destroyed) sock.write('0\r\n\r\n');
    };
    more();
  };
  const cut = await exchange(server.url,
    `POST /api/ptt HTTP/1.1\r\nHost: ${hostOf()}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n`,
    chunked);
  assert.equal(cut.status, 413);
  assert.equal(cut.text, 'request body over 65536 bytes\n');
  for (const [length, why] of [['-1', /^Content-Length '-1' is not a number of bytes$/m],
    ['1e23', /^Content-Length '1e23'/], ['0x10', /^Content-Length '0x10'/], ['99999999999', /^request body over 65536 bytes$/m]]) {
    const res = await exchange(server.url,
      `POST /api/ptt HTTP/1.1\r\nHost: ${hostOf()}\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n\r\n{}`,
      '', 3000);
    assert.ok(res.status === 400 || res.status === 413, `Content-Length ${length}: ${res.status}`);
    assert.match(res.text, why);
  }
  const both = await exchange(server.url,
    `POST /api/ptt HTTP/1.1\r\nHost: ${hostOf()}\r\nContent-Type: application/json\r\nContent-Length: 2\r\n` +
    'Transfer-Encoding: chunked\r\n\r\n{}', '', 3000);
  assert.equal(both.status, 400);
  assert.deepEqual((await state()).inputs, before.inputs, 'nothing acted');
});

test('small refusals say what was wrong', async () => {
  const get = (extra) => exchange(server.url, `GET /panel.js HTTP/1.1\r\nHost: ${hostOf()}\r\n${extra}Connection: close\r\n\r\n`);
  const range = await get('Range: bytes=abc\r\n');
  assert.equal(range.status, 416);
  assert.equal(range.text, "Range 'bytes=abc' is not one byte range of '/panel.js'\n");
  const big = await get(`X-Big: ${'a'.repeat(1 << 20)}\r\n`);
  assert.equal(big.status, 400);
  assert.match(big.text, /^malformed request head \(a line over 8192 bytes/);
  const action = await post('/api/button', { button: 'MODE', action: 7 });
  assert.equal(action.status, 400);
  assert.equal(action.text, 'button "action" is a word: press, down or up\n');
  assert.equal((await state()).inputs.button, null, 'no press');
});

test('one request\'s engine work is bounded, and refused above the bound naming it', async () => {
  assert.equal((await post('/api/clock', { running: false })).status, 200);
  for (const [body, why] of [
    [{ passes: 11 }, /^"passes" is a whole number 1 \.\. 10 \(a request runs at most 10 passes\)\n$/],
    [{ passes: 100 }, /at most 10 passes/],
    [{ ms: 2501 }, /^"ms" is a number of milliseconds in 0 \.\. 2500 \(not 0; a request runs at most 2500 ms of virtual time\)\n$/],
  ]) {
    const res = await post('/api/step', body);
    assert.equal(res.status, 400, JSON.stringify(body));
    assert.match(res.text, why);
  }
  const t0 = (await state()).time_ms;
  assert.equal((await post('/api/step', { ms: 2500 })).status, 200);
  assert.equal((await post('/api/step', { passes: 10 })).status, 200);
  assert.ok((await state()).time_ms >= t0 + 2500);
  // A scenario's step longer than a request's bound is refused at opening.
  const long = await post('/api/scenario/open', { name: 'long.scn', text: 'at 1s\nwait 10s\nexpect lamp dark\n' });
  assert.equal(long.status, 400);
  assert.equal(long.text, 'long.scn:2: a step on the panel runs at most 2500 ms of virtual time (this one 10000 ms); split it\n');
  assert.equal((await post('/api/clock', { running: true })).status, 200);
});

test('connections: others together leave workers for this machine\'s user, past a share an immediate 503', async () => {
  // 100 other addresses (of the loopback net, as a LAN's would be), each a
  // connection that sends its head one byte at a time.
  const { hostname, port } = new URL(server.url);
  const open = (i) => new Promise((resolve) => {
    const sock = net.connect({ host: hostname, port: Number(port), localAddress: `127.0.1.${i + 2}` });
    const c = { sock, data: '', at: 0 };
    const t0 = Date.now();
    sock.on('data', (d) => { c.data += d; c.at = Date.now() - t0; });
    sock.on('error', () => {});
    sock.once('connect', () => { sock.write('G'); resolve(c); });
  });
  const slow = await Promise.all(Array.from({ length: 100 }, (_, i) => open(i)));
  try {
    // Turned away while the admitted ones are still held (a request has 10 s
    // to arrive): not queued behind them.
    const turnedAway = () => slow.filter((c) => c.data.startsWith('HTTP/1.1 503'));
    await waitFor('the ones past the share turned away', async () => turnedAway().length >= 52, 9000)
      .catch(() => assert.fail(`${turnedAway().length} of 100 turned away, ${slow.filter((c) => c.data).length} answered`));
    const refused = turnedAway();
    assert.equal(refused.length, 52, 'all but 48');
    for (const c of refused) {
      assert.match(c.data, /\r\n\r\ntoo many connections from other addresses \(48 at once\)\n$/);
      assert.ok(c.at < 9000, `answered before the held ones end: ${c.at} ms`);
    }
    const t0 = Date.now();
    await state();
    assert.ok(Date.now() - t0 < 1000, 'this machine\'s user is served at once');
  } finally {
    for (const c of slow) c.sock.destroy();
  }
});

// The bounds are the server's (its /api/config); the documents tell them, and
// must tell the ones it has.
test('README and docs/sim.md state the server\'s bounds as it has them', async () => {
  const config = JSON.parse((await exchange(server.url,
    `GET /api/config HTTP/1.1\r\nHost: ${hostOf()}\r\nConnection: close\r\n\r\n`)).text);
  const { server: srv, work } = config;
  const flat = (file) => readFileSync(path.join(SCENARIOS, '..', file), 'utf8').replace(/\s+/g, ' ');
  const readme = flat('README.md');
  for (const phrase of [
    `A body is at most ${srv.body_bytes / 1024} KiB, chunked or not`,
    `a step of at most ${work.step_passes} passes or ${work.request_ms} ms of virtual time`,
    `"Run to end" runs ${work.request_ms} ms of a scenario a request`,
    `within ${srv.engine_answer_s} s is dropped, never run`,
    `each of its steps runs at most ${work.request_ms} ms of virtual time`,
    `one client address gets at most ${srv.connections.per_address} connections and ${srv.streams.per_address} live streams`,
    `together at most ${srv.connections.others} connections and ${srv.streams.others} streams`,
    `A request must arrive within ${srv.request_in_s} s`,
    `an idle connection closes after ${srv.keep_alive_s} s`,
  ]) assert.ok(readme.includes(phrase), `README: '${phrase}'`);
  const sim = flat('docs/sim.md');
  for (const phrase of [
    `Each of its steps runs at most ${work.request_ms} ms of virtual time`,
    `"Run to end" runs ${work.request_ms} ms of it a request`,
  ]) assert.ok(sim.includes(phrase), `docs/sim.md: '${phrase}'`);
});

test('a request is answered once the state shows it: a read right after sees the board it left', async () => {
  // At five times real time the engine runs longest between a request and the
  // snapshot after it, where a read once came too early for it.
  assert.equal((await post('/api/clock', { speed: 5 })).status, 200);
  const cases = [
    ['/api/input', (i) => ({ name: 'forward', value: 1 + (i % 40) }), (s, i) => Math.abs(s.inputs.forward_w - (1 + (i % 40))) < 0.5],
    ['/api/ptt', (i) => ({ on: i % 2 === 0 }), (s, i) => s.inputs.ptt === (i % 2 === 0)],
    ['/api/band', (i) => ({ code: i % 10 }), (s, i) => s.inputs.band === i % 10],
  ];
  const early = [];
  for (let i = 0; i < 120; i++) {
    const [p, body, shows] = cases[i % cases.length];
    assert.equal((await post(p, body(i))).status, 200);
    const s = await state();
    if (!shows(s, i)) early.push(`${p} ${JSON.stringify(body(i))}: ${JSON.stringify(s.inputs)}`);
  }
  assert.deepEqual(early, [], 'every read after an answer shows the request');
  assert.equal((await post('/api/ptt', { on: false })).status, 200);
  assert.equal((await post('/api/clock', { speed: 1 })).status, 200);
});
