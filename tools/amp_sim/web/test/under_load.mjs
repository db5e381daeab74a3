// A browser test of ctest's run again and again with every core busy: a
// test that holds only on an idle machine, or a server that gives way
// under load, shows here. The load is busy threads of this process (twice
// the core count unless told), stopped when it ends.
//
// node tools/amp_sim/web/test/under_load.mjs [--runs N] [--load FACTOR] [--build DIR] [TEST] [-- NODE_OPTION...]
//   TEST: a ctest test of DIR (build/host) that runs `node --test`, amp_sim.web unless told;
//   NODE_OPTIONs go to that node --test (--test-name-pattern=..., say).
// Each run's whole output goes to build/web-load/run-N.log; one line a run,
// and at the end the failed subtests with their counts. Exit 1 when a run failed.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { availableParallelism, cpus } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');

function usage(why) {
  console.error(`under_load: ${why}\nusage: node tools/amp_sim/web/test/under_load.mjs [--runs N] [--load FACTOR] [--build DIR] [TEST] [-- NODE_OPTION...]`);
  process.exit(2);
}

const opts = { runs: 20, load: 2, build: 'build/host', test: 'amp_sim.web', nodeArgs: [] };
{
  const argv = process.argv.slice(2);
  const number = (flag, v, min, max) => {
    const n = Number(v);
    if (!Number.isInteger(n) || n < min || n > max) usage(`${flag} is a whole number ${min} .. ${max}, not '${v}'`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--') { opts.nodeArgs = argv.slice(i + 1); break; }
    if (a === '--runs') opts.runs = number(a, argv[++i], 1, 1000);
    else if (a === '--load') opts.load = number(a, argv[++i], 0, 16);
    else if (a === '--build') opts.build = argv[++i] ?? usage('--build names a build folder');
    else if (a.startsWith('-')) usage(`unknown option '${a}'`);
    else opts.test = a;
  }
}

// The test as ctest runs it: its command, environment, folder and timeout.
function ctestTest(build, name) {
  const show = spawnSync('ctest', ['--test-dir', path.resolve(ROOT, build), '--show-only=json-v1'],
    { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (show.status !== 0) usage(`ctest cannot list the tests of ${build} (built?): ${show.stderr.trim()}`);
  const found = JSON.parse(show.stdout).tests.find((t) => t.name === name);
  if (!found) usage(`no test '${name}' in ${build}`);
  const prop = (n) => found.properties?.find((p) => p.name === n)?.value;
  const env = {};
  for (const kv of prop('ENVIRONMENT') ?? []) {
    const at = kv.indexOf('=');
    env[kv.slice(0, at)] = kv.slice(at + 1);
  }
  const command = found.command;
  const at = command.indexOf('--test');
  if (at < 0) usage(`'${name}' does not run node --test: ${command.join(' ')}`);
  return { command, at, env, cwd: prop('WORKING_DIRECTORY') ?? path.resolve(ROOT, build), timeoutS: prop('TIMEOUT') ?? 1500 };
}

// The failed subtests of a TAP report, each with the first line of its error.
// The file's own line (node 18 nests the tests under it) is not one.
function failures(tap) {
  const out = [];
  const lines = tap.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const m = lines[i].match(/^\s*not ok \d+ - (.*)$/);
    if (!m || /\.m?js$/.test(m[1])) continue;
    let why = '';
    for (let j = i + 1; j < lines.length && j < i + 40 && !/^\s*\.\.\.$/.test(lines[j]); j++) {
      const e = lines[j].match(/^\s*error: (?:\|-)?\s*(.*)$/);
      if (e) {
        why = e[1] || (lines[j + 1] ?? '').trim();
        break;
      }
    }
    out.push({ name: m[1], why: why.replace(/^'|'$/g, '') });
  }
  return out;
}

function runOnce(t, n, log) {
  const command = [...t.command.slice(0, t.at + 1), '--test-reporter=tap', ...opts.nodeArgs, ...t.command.slice(t.at + 1)];
  return new Promise((resolve) => {
    const t0 = Date.now();
    const child = spawn(command[0], command.slice(1), { cwd: t.cwd, env: { ...process.env, ...t.env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), t.timeoutS * 1000);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      writeFileSync(log, out);
      const counts = Object.fromEntries([...out.matchAll(/^# (tests|pass|fail|skipped|cancelled) (\d+)$/gm)].map((m) => [m[1], Number(m[2])]));
      resolve({ n, ok: code === 0, code, signal, s: (Date.now() - t0) / 1000, counts, failed: failures(out), log });
    });
  });
}

const t = ctestTest(opts.build, opts.test);
const logs = path.join(ROOT, 'build', 'web-load');
mkdirSync(logs, { recursive: true });
const cores = typeof availableParallelism === 'function' ? availableParallelism() : cpus().length;
const busy = Array.from({ length: cores * opts.load }, () => new Worker('for (;;) {}', { eval: true }));
console.log(`under_load: ${opts.test}, ${opts.runs} run(s), ${busy.length} busy threads on ${cores} cores`);

const results = [];
try {
  for (let n = 1; n <= opts.runs; n++) {
    const r = await runOnce(t, n, path.join(logs, `run-${n}.log`));
    results.push(r);
    const c = r.counts;
    const tally = `${c.pass ?? '?'} of ${c.tests ?? '?'} subtests passed${c.skipped ? `, ${c.skipped} skipped` : ''}`;
    const end = r.signal ? `killed after ${t.timeoutS} s` : `exit ${r.code}`;
    console.log(`run ${n}/${opts.runs}: ${r.ok ? 'passed' : 'FAILED'} in ${r.s.toFixed(0)} s, ${tally}${r.ok ? '' : ` (${end}; ${path.relative(ROOT, r.log)})`}`);
    for (const f of r.failed) console.log(`  failed: ${f.name}: ${f.why}`);
  }
} finally {
  await Promise.all(busy.map((w) => w.terminate()));
}

const failed = results.filter((r) => !r.ok);
console.log(`under_load: ${results.length - failed.length} of ${results.length} runs passed, ${failed.length} failed`);
const bySubtest = new Map();
for (const r of failed) for (const f of r.failed) bySubtest.set(f.name, (bySubtest.get(f.name) ?? 0) + 1);
for (const [name, count] of bySubtest) console.log(`  ${count}x ${name}`);
process.exit(failed.length ? 1 : 0);
