// Starting `amp_sim web` and the system's Chromium, for the browser test and
// the README's picture of the panel.
import { spawn } from 'node:child_process';
import { test as nodeTest } from 'node:test';

// Installed into web/test by scripts/install-deps.sh test (npm ci); without it
// one line says so instead of a module-resolution trace.
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  if (e.code !== 'ERR_MODULE_NOT_FOUND') throw e;
  console.error('amp_sim web test: playwright-core is missing; install it with scripts/install-deps.sh test');
  process.exit(1);
}

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// ---- the server -------------------------------------------------------------------------

// The last lines of the server's output (stdout and stderr as they came),
// each cut short: a failure tells what it said before it went away.
const KEPT_LINES = 40;
const KEPT_LINE_CHARS = 400;

class LastLines {
  constructor() { this.lines = []; this.partial = { out: '', err: '' }; }
  add(stream, chunk) {
    const parts = (this.partial[stream] + chunk).split('\n');
    this.partial[stream] = parts.pop().slice(-KEPT_LINE_CHARS);
    for (const line of parts) this.lines.push(`[${stream}] ${line.slice(0, KEPT_LINE_CHARS)}`);
    this.lines.splice(0, this.lines.length - KEPT_LINES);
  }
  text() {
    const tail = Object.entries(this.partial).filter(([, l]) => l).map(([s, l]) => `[${s}] ${l}`);
    return [...this.lines, ...tail].slice(-KEPT_LINES).map((l) => `  ${l}`).join('\n');
  }
}

// The servers started here and not yet stopped by stopServer.
const started = new Set();

// How the server is, for a failure: its exit status or that it still runs,
// and its last lines.
export function serverReport(server) {
  const { code, signal } = server.exit ?? {};
  const status = !server.exit ? `amp_sim web (pid ${server.proc.pid}) is still running`
    : signal ? `amp_sim web exited with signal ${signal}` : `amp_sim web exited with code ${code}`;
  return `${status}; its last lines:\n${server.last.text() || '  (none)'}`;
}

// env: the server's environment (TMPDIR, say), else this process's. Its
// output goes on to this process's, and its last lines are kept.
export function startServer(ampSim, args, env = process.env) {
  const proc = spawn(ampSim, ['web', '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env });
  const server = { proc, url: null, exit: null, last: new LastLines() };
  server.exited = new Promise((r) => proc.on('exit', (code, signal) => {
    server.exit = { code, signal };
    r(server.exit);
  }));
  started.add(server);
  proc.stderr.on('data', (d) => {
    server.last.add('err', String(d));
    process.stderr.write(d);
  });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      server.last.add('out', String(d));
      process.stdout.write(d);
      if (server.url) return;
      out = (out + d).slice(-4096);
      const m = out.match(/http:\/\/\S+\//);
      if (m) {
        server.url = m[0];
        resolve(server);
      }
    });
    // Gone before it listened: this error tells why, no later failure need.
    server.exited.then(() => {
      if (server.url) return;
      started.delete(server);
      reject(new Error(serverReport(server)));
    });
  });
}

// Ctrl-C; resolves to the exit code (null when a signal ended it).
export async function stopServer(server) {
  if (!server) return null;
  started.delete(server);
  if (!server.exit) server.proc.kill('SIGINT');
  return (await server.exited).code;
}

// An error that a server gone away or not answering may explain: a refused
// or reset connection, a fetch that failed or timed out.
const CONNECTION_FAULT = /ECONNREFUSED|ECONNRESET|EPIPE|fetch failed|socket hang up|other side closed|UND_ERR|aborted due to timeout|TimeoutError/;
function connectionFault(e, depth = 0) {
  if (!e || depth > 4) return false;
  return CONNECTION_FAULT.test(`${e.name} ${e.code} ${e.message}`) || connectionFault(e.cause, depth + 1);
}

// The error, told with the state of every server that has exited under the
// test, or of every running one when the error is a connection's.
export function explained(e) {
  const servers = [...started].filter((s) => s.exit || connectionFault(e));
  if (!servers.length || !(e instanceof Error)) return e;
  const reports = servers.map(serverReport).join('\n');
  e.message += `\n${reports}`;
  if (typeof e.stack === 'string') e.stack += `\n${reports}`;
  return e;
}

// node:test's test(), its failures explained by the servers' state.
export function test(...args) {
  const at = args.findIndex((a) => typeof a === 'function');
  if (at >= 0) {
    const fn = args[at];
    args[at] = async (t) => {
      try {
        return await fn(t);
      } catch (e) {
        throw explained(e);
      }
    };
  }
  return nodeTest(...args);
}

// A fresh profile each time (playwright-core makes one); without the network
// flags a closed network makes Chromium stall on its own background fetches.
export const launch = () => chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

