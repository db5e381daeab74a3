// The browser tests' harness: a test whose `amp_sim web` went away fails
// saying how it ended and what it said last.
//
// AMP_SIM=path/to/amp_sim node --test harness.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from './harness.mjs';

const AMP_SIM = process.env.AMP_SIM;
const HERE = path.dirname(fileURLToPath(import.meta.url));

test('a server killed under a test: the failure has its signal and its last lines', () => {
  assert.ok(AMP_SIM, 'AMP_SIM names the amp_sim program');
  // A run of its own, not a file of this one's (the runner's mark left out).
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const run = spawnSync(process.execPath, ['--test', path.join(HERE, 'server_gone.fixture.mjs')],
    { encoding: 'utf8', timeout: 60000, env: { ...env, AMP_SIM } });
  const out = run.stdout + run.stderr;
  assert.equal(run.status, 1, out);
  assert.match(out, /fetch failed/, out);
  assert.match(out, /amp_sim web exited with signal SIGKILL; its last lines:\n\s*\[out\] amp_sim web: the simulated board at http:\/\/127\.0\.0\.1:\d+\//, out);
});

test('a server that ends before it listens: the error has its exit code and its stderr', async () => {
  const missing = path.join(HERE, 'no-such.scn');
  const err = await startServer(AMP_SIM, ['--scenario', missing]).then(() => null, (e) => e);
  assert.ok(err, 'startServer refused');
  assert.match(err.message, /^amp_sim web exited with code 2; its last lines:\n {2}\[err\] amp_sim web: .*no-such\.scn/);
});
