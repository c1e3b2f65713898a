// At the connection cap, end to end: more unfinished request heads than the default cap of
// 10,000 connections. A new client is still served, because the connection that has waited
// longest for its head gives way (408, closed); the service's threads and memory stay as bounded
// as below the cap; every head is closed in the end. With a remote peer (a network namespace of
// the service's own): one address holds at most MAX_PEER_HEADS unfinished heads, and a remote
// flood never shuts out a loopback client.
//
// Timings are figures for the diagnostics (tests/load/measure_slow_heads.mjs measures them by
// hand); the assertions are that answers come at all, within generous bounds.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DOC_ADDRESS, curlIn, inNamespace, makeNamespace, useNamespace } from '../support/netns.mjs';
import { makeMachine, serviceBinary, startService } from '../support/service.mjs';
import { reading, send, settle, sleep } from './probe.mjs';
import { allClosed, holdConnections, quantile } from './slow.mjs';

const onLinux = process.platform === 'linux';
const HEADS = 12000;
const CAP = 10000;  // the default
const WORKERS = 4;
const HEAD_SECONDS = 20;  // long enough for every head to be open before the first times out
const MARGIN_MS = 10000;

// The descriptors this process and the service each need, and whether they can have them: the
// soft limits are raised to the hard ones (prlimit) when that is enough.
function nofile(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.trim().split(/\s+/).slice(3, 5).map((v) => (v === 'unlimited' ? Infinity : Number(v)));
  return { soft, hard };
}
function raiseNofile(pid, need) {
  const { soft, hard } = nofile(pid);
  if (soft >= need) return true;
  if (hard < need) return false;
  execFileSync('prlimit', [`--pid=${pid}`, `--nofile=${hard === Infinity ? need : hard}:${hard === Infinity ? need : hard}`]);
  return nofile(pid).soft >= need;
}
const CLIENT_NEED = HEADS + 500;
const skipCap = !onLinux ? 'observes the service through /proc' :
  !raiseNofile(process.pid, CLIENT_NEED) ? `needs ${CLIENT_NEED} descriptors in the test process (ulimit -n hard limit ${nofile(process.pid).hard})` : false;

describe(`${HEADS} unfinished heads at the default cap of ${CAP} connections`, { skip: skipCap }, () => {
  let m, svc, idle;
  before(async () => {
    m = makeMachine();
    svc = await startService(m, { env: { HEADER_TIMEOUT: String(HEAD_SECONDS), WORKERS: String(WORKERS) } });
    assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
    await send(svc.port, { path: '/health' });
    await sleep(200);
    idle = reading(svc.child.pid);
  });
  after(async () => {
    await svc?.stop();
    m?.cleanup();
  });

  test('a fresh client is served; the longest waiting heads give way; all close in the end', async (t) => {
    const pid = svc.child.pid;
    if (!raiseNofile(pid, CAP + 500)) return t.skip(`the service cannot have ${CAP + 500} descriptors (hard limit ${nofile(pid).hard})`);
    const started = Date.now();
    const held = await holdConnections(svc.port, HEADS);
    const openSeconds = (Date.now() - started) / 1000;
    assert.equal(held.opened, HEADS, `${held.failed} connections failed`);
    await sleep(500);

    const fresh = [];
    for (let i = 0; i < 20; i++) fresh.push(await send(svc.port, { path: '/health' }, { timeoutMs: 5000 }));
    const now = reading(pid);
    const times = fresh.map((f) => f.ms);
    const gaveWay = held.sockets.filter((s) => s.closedAt !== undefined);
    t.diagnostic(
      `${HEADS} opened in ${openSeconds.toFixed(1)} s; ${gaveWay.length} gave way; ${now.fds} descriptors, ` +
        `${now.threads} threads (idle ${idle.threads}), RSS +${((now.rssKiB - idle.rssKiB) / 1024).toFixed(1)} MiB; ` +
        `fresh /health p50 ${quantile(times, 0.5)} ms, max ${quantile(times, 1)} ms`,
    );
    for (const f of fresh) assert.equal(f.text, '{"status":"ok"}', `a fresh /health: ${f.error?.message}`);
    // Room was made by the oldest heads, each told so.
    assert.ok(gaveWay.length >= HEADS - CAP, `${gaveWay.length} gave way`);
    for (const s of gaveWay) assert.match(s.got, /^HTTP\/1\.1 408 Request Timeout\r\n/);
    assert.ok(now.threads <= idle.threads, `threads: ${now.threads}, idle ${idle.threads}`);
    assert.ok(now.fds <= idle.fds + CAP + 300, `${now.fds} descriptors at a cap of ${CAP}`);
    assert.ok((now.rssKiB - idle.rssKiB) / 1024 < 96, `RSS grew by ${(now.rssKiB - idle.rssKiB) / 1024} MiB`);

    assert.ok(await allClosed(held.sockets, HEAD_SECONDS * 1000 + MARGIN_MS + 10000), 'every head closed');
    const late = held.sockets.filter((s) => s.closedAt - s.openedAt > HEAD_SECONDS * 1000 + MARGIN_MS);
    assert.equal(late.length, 0, `${late.length} closed late`);
    assert.equal(held.sockets.filter((s) => s.got.startsWith('HTTP/1.1 408 ')).length, HEADS);
    await settle(pid, (r) => r.fds <= idle.fds, 5000);
    assert.ok(reading(pid).fds <= idle.fds, 'every descriptor given back');
    assert.equal((await send(svc.port, { path: '/health' })).text, '{"status":"ok"}');
  });
});

// ---- under a low descriptor limit ----

// Starts the service under `prlimit --nofile=SOFT:HARD`, which sets the limits and runs it.
function startUnderLimit(m, nofileLimits, env = {}) {
  m.spawnService = (vars, stdio, flags) =>
    spawn('prlimit', [`--nofile=${nofileLimits}`, serviceBinary, ...flags], { cwd: m.cwd, env: vars, stdio });
  return startService(m, { env: { WORKERS: String(WORKERS), ...env } });
}
const CAPPED = /^connections capped at (\d+): the system allows (\d+) open files$/m;
const LIMITED_HEADS = 1100;
const skipLimited = !onLinux ? 'observes the service through /proc' :
  !raiseNofile(process.pid, LIMITED_HEADS + 500) ? `needs ${LIMITED_HEADS + 500} descriptors in the test process` : false;

describe('under a low descriptor limit', { skip: skipLimited }, () => {
  test('the soft limit is raised to the hard one, and the cap lowered below it with a line saying so', async (t) => {
    const ownHard = nofile(process.pid).hard;
    for (const [limits, soft, capped] of [['1024:1024', 1024, true], ['1024:4096', 4096, true], ['1024:20000', 20000, false]]) {
      if (ownHard < soft) {
        t.diagnostic(`${limits}: skipped, the hard limit here is ${ownHard}`);
        continue;
      }
      const m = makeMachine();
      const svc = await startUnderLimit(m, limits);
      try {
        assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
        assert.equal(nofile(svc.child.pid).soft, soft, limits);
        const line = CAPPED.exec(svc.stderr);
        t.diagnostic(`${limits}: ${line?.[0] ?? 'no cap line'}`);
        assert.equal(Boolean(line), capped, `${limits}: ${svc.stderr}`);
        if (capped) {
          assert.equal(Number(line[2]), soft);
          // Room beside the connections for those giving way at the cap and the service's own.
          assert.ok(Number(line[1]) <= soft - 300, line[0]);
        }
      } finally {
        await svc.stop();
        m.cleanup();
      }
    }
  });

  test(`${LIMITED_HEADS} unfinished heads at 1024 descriptors: the oldest give way and a fresh client is served`, async (t) => {
    const m = makeMachine();
    const svc = await startUnderLimit(m, '1024:1024', { HEADER_TIMEOUT: String(HEAD_SECONDS) });
    let held;
    try {
      assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
      const cap = Number(CAPPED.exec(svc.stderr)?.[1]);
      assert.ok(cap > 0 && cap < 1024, svc.stderr);
      held = await holdConnections(svc.port, LIMITED_HEADS);
      assert.equal(held.opened, LIMITED_HEADS, `${held.failed} connections failed`);
      await sleep(500);
      const fresh = [];
      for (let i = 0; i < 20; i++) fresh.push(await send(svc.port, { path: '/health' }, { timeoutMs: 5000 }));
      const gaveWay = held.sockets.filter((s) => s.closedAt !== undefined);
      const now = reading(svc.child.pid);
      t.diagnostic(`cap ${cap}: ${gaveWay.length} gave way; ${now.fds} descriptors; fresh /health max ${quantile(fresh.map((f) => f.ms), 1)} ms`);
      for (const f of fresh) assert.equal(f.text, '{"status":"ok"}', `a fresh /health: ${f.error?.message}`);
      assert.ok(gaveWay.length >= LIMITED_HEADS - cap, `${gaveWay.length} gave way`);
      for (const s of gaveWay) assert.match(s.got, /^HTTP\/1\.1 408 Request Timeout\r\n/);
      assert.ok(now.fds < 1024, `${now.fds} descriptors`);
    } finally {
      for (const s of held?.sockets ?? []) s.destroy();
      await svc.stop();
      m.cleanup();
    }
  });
});

// ---- a remote flood ----

const here = path.dirname(fileURLToPath(import.meta.url));
const root = process.getuid?.() === 0;
const skipRemote = !onLinux ? 'needs Linux network namespaces' : !root ? 'needs root for a network namespace' : false;

// Runs the holder (tests/load/hold.mjs) inside the namespace: n unfinished heads to host:port
// (DOC_ADDRESS: from DOC_ADDRESS, a remote peer; 127.0.0.1: a loopback one). Resolves once they
// are open; .report() asks for the counts.
async function holdFromNamespace(ns, host, port, n) {
  const [cmd, args] = inNamespace(ns.pid, [process.execPath, path.join(here, 'hold.mjs'), host, String(port), String(n)]);
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  const waiters = [];
  child.stdout.on('data', (d) => {
    out += d;
    let nl;
    while ((nl = out.indexOf('\n')) >= 0) {
      const line = JSON.parse(out.slice(0, nl));
      out = out.slice(nl + 1);
      waiters.shift()?.(line);
    }
  });
  const next = () => new Promise((resolve) => waiters.push(resolve));
  const opened = await next();
  return {
    opened,
    report: () => {
      const r = next();
      child.stdin.write('report\n');
      return r;
    },
    stop: () => child.kill('SIGKILL'),
  };
}

describe('a remote flood', { skip: skipRemote }, () => {
  const PEER_HEADS = 50;
  let m, svc, ns, flood;
  before(async () => {
    ns = await makeNamespace();
    m = makeMachine();
    useNamespace(m, ns);
    svc = await startService(m, { env: { HEADER_TIMEOUT: '30', MAX_CONNECTIONS: '100', MAX_PEER_HEADS: String(PEER_HEADS), WORKERS: String(WORKERS) } });
    assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
  });
  after(async () => {
    flood?.stop();
    await svc?.stop();
    ns?.stop();
    m?.cleanup();
  });

  test('one address holds at most MAX_PEER_HEADS heads; loopback clients keep their places and are served', async () => {
    // Loopback heads first, then a flood from the remote address: it keeps at most PEER_HEADS
    // open, its own oldest giving way; then loopback heads up to the cap, which make room among
    // the remote ones only; the remote address's next heads find no place.
    const local = await holdFromNamespace(ns, '127.0.0.1', svc.port, 40);
    flood = await holdFromNamespace(ns, DOC_ADDRESS, svc.port, 300);
    assert.deepEqual([local.opened.opened, flood.opened.opened], [40, 300]);
    await sleep(1000);
    let remote = await flood.report();
    assert.ok(remote.open <= PEER_HEADS, `${remote.open} remote heads open`);
    assert.ok(remote.closed408 >= 300 - PEER_HEADS, `${remote.closed408} of the remote heads answered 408`);
    assert.equal((await local.report()).open, 40, 'no loopback head gave way to the remote flood');

    const more = await holdFromNamespace(ns, '127.0.0.1', svc.port, 100 - 40);
    const again = await holdFromNamespace(ns, DOC_ADDRESS, svc.port, 50);
    await sleep(1000);
    remote = await flood.report();
    const late = await again.report();
    assert.equal(remote.open + late.open, 0, `every remote head made room for a loopback one: ${JSON.stringify([remote, late])}`);
    assert.equal((await local.report()).open + (await more.report()).open, 100, 'the loopback heads keep the cap');
    // A fresh loopback client at the cap: the oldest loopback head gives way to it.
    assert.equal(curlIn(svc.child.pid, `http://127.0.0.1:${svc.port}/health`).status, 200);
    for (const h of [local, more, again]) h.stop();
  });
});
