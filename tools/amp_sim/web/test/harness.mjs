// Starting `amp_sim web` and the system's Chromium, for the browser test and
// the README's picture of the panel.
import { spawn } from 'node:child_process';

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

// env: the server's environment (TMPDIR, say), else this process's.
export function startServer(ampSim, args, env = process.env) {
  const proc = spawn(ampSim, ['web', '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'], env });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/\S+\//);
      if (m) resolve({ proc, url: m[0] });
    });
    proc.on('exit', (code) => reject(new Error(`amp_sim web exited with ${code}: ${out}`)));
  });
}

// Ctrl-C; resolves to the exit code.
export async function stopServer(server) {
  if (!server) return null;
  if (server.proc.exitCode !== null) return server.proc.exitCode;
  const gone = new Promise((r) => server.proc.on('exit', (code) => r(code)));
  server.proc.kill('SIGINT');
  return gone;
}

// A fresh profile each time (playwright-core makes one); without the network
// flags a closed network makes Chromium stall on its own background fetches.
export const launch = () => chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

