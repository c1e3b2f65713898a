// Slow and hostile clients, end to end: the built service with short time limits (set through
// its settings) against many connections that each hold a request open, at its connection cap
// and at its descriptor limit, and with a tool that never ends. In each case: /health latency on
// a connection of its own, the service's threads (never above its I/O threads and its WORKERS),
// resident memory growth, its CPU while it waits at a limit (from /proc), and that every slow
// connection is closed within its limit plus a margin.
//
// Short by default; LOAD_SECONDS (as for load.test.mjs) scales the number of connections:
//   LOAD_SECONDS=60 node --test --test-concurrency=1 tests/load/
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeMachine, startService } from '../support/service.mjs';
import { layMachine } from '../support/scenario.mjs';
import { MiB, childrenOf, killChildren, reading, send, settle, sleep } from './probe.mjs';
import { UNFINISHED_HEAD, allClosed, cpuSeconds, holdConnections, quantile, timeHealth } from './slow.mjs';

const LOAD_SECONDS = Number(process.env.LOAD_SECONDS || 6);
const SCALE = Math.max(1, LOAD_SECONDS / 6);
const onLinux = process.platform === 'linux';
const WORKERS = 4;
// Two I/O threads whatever the machine's cores (one of them the main thread), and the workers.
const IO_THREADS = 2;
const MAX_THREADS = IO_THREADS + WORKERS;
const LIMIT_SECONDS = 2;  // every time limit of the services below
const MARGIN_MS = 5000;  // the margin allowed for closing a slow connection after its limit
const limits = {
  HEADER_TIMEOUT: String(LIMIT_SECONDS),
  BODY_TIMEOUT: String(LIMIT_SECONDS),
  IDLE_TIMEOUT: String(LIMIT_SECONDS),
  TOOL_TIMEOUT: String(LIMIT_SECONDS),
  WORKERS: String(WORKERS),
  IO_THREADS: String(IO_THREADS),
};
const skip = !onLinux && 'observes the service through /proc';

async function started(env = {}, setup) {
  const m = makeMachine();
  setup?.(m);
  const svc = await startService(m, { env: { ...limits, ...env } });
  assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
  await send(svc.port, { path: '/health' });
  await sleep(200);
  return { m, svc, pid: svc.child.pid, idle: reading(svc.child.pid) };
}

async function stopped(ctx) {
  if (!ctx) return;
  killChildren(ctx.pid);
  await ctx.svc.stop();
  ctx.m.cleanup();
}

// CPU share of one core that the service used over `ms`.
async function cpuShare(pid, ms) {
  const c0 = cpuSeconds(pid);
  const t0 = Date.now();
  await sleep(ms);
  return (cpuSeconds(pid) - c0) / ((Date.now() - t0) / 1000);
}

// While the connections are held: /health timed on a connection of its own and on fresh ones,
// the service's threads, memory and CPU. Asserts the bounds every case shares.
// At a cap a new connection waits for a place: there /health is timed on a connection opened
// before the others (`health`, a timeHealth promise).
async function whileHeld(t, ctx, { freshHealth = true, health } = {}) {
  const times = await (health ?? timeHealth(ctx.svc.port, { count: 40, gapMs: 10 }));
  const fresh = freshHealth ? await send(ctx.svc.port, { path: '/health' }, { timeoutMs: 5000 }) : null;
  const cpu = await cpuShare(ctx.pid, 500);
  const now = reading(ctx.pid);
  const growthMiB = (now.rssKiB - ctx.idle.rssKiB) / 1024;
  t.diagnostic(
    `held: ${now.fds} descriptors, ${now.threads} threads (idle ${ctx.idle.threads}), RSS +${growthMiB.toFixed(1)} MiB, ` +
      `CPU ${(cpu * 100).toFixed(1)} % of a core; /health p50 ${quantile(times, 0.5).toFixed(1)} ms, ` +
      `p99 ${quantile(times, 0.99).toFixed(1)} ms` + (fresh ? `, on a new connection ${fresh.ms} ms` : ''),
  );
  assert.ok(times.every(Number.isFinite), '/health answered on its own connection');
  // Latency figures are the benchmark's to judge; this only catches a stalled service (before the
  // limits, /health took seconds or never came), with room for a slow, shared machine.
  assert.ok(quantile(times, 0.99) < 3000, `/health p99 ${quantile(times, 0.99)} ms`);
  if (fresh) assert.equal(fresh.text, '{"status":"ok"}', `a new connection: ${fresh.error?.message}`);
  assert.ok(now.threads <= MAX_THREADS, `threads: ${now.threads}`);
  assert.ok(growthMiB < 64, `RSS grew by ${growthMiB} MiB`);
  assert.ok(cpu < 0.1, `CPU while waiting: ${cpu}`);
  return now;
}

// Every socket was closed by the service within the limit plus the margin of its opening.
function assertClosedInTime(sockets, limitMs, what) {
  const late = sockets.filter((s) => s.closedAt === undefined || s.closedAt - s.openedAt > limitMs + MARGIN_MS);
  const longest = Math.max(...sockets.map((s) => (s.closedAt ?? Infinity) - s.openedAt));
  assert.equal(late.length, 0, `${what}: ${late.length} of ${sockets.length} not closed in time (longest ${longest} ms)`);
  return longest;
}

describe('slow and idle clients', { skip }, () => {
  let ctx;
  before(async () => (ctx = await started()));
  after(() => stopped(ctx));

  test(`${Math.round(1000 * SCALE)} unfinished request heads`, async (t) => {
    const n = Math.round(1000 * SCALE);
    const held = await holdConnections(ctx.svc.port, n);
    assert.equal(held.opened, n);
    await whileHeld(t, ctx);
    assert.ok(await allClosed(held.sockets, LIMIT_SECONDS * 1000 + MARGIN_MS + 2000));
    const longest = assertClosedInTime(held.sockets, LIMIT_SECONDS * 1000, 'slow heads');
    const answered408 = held.sockets.filter((s) => s.got.startsWith('HTTP/1.1 408 Request Timeout\r\n')).length;
    t.diagnostic(`all closed, the longest after ${longest} ms; ${answered408} answered 408`);
    assert.equal(answered408, n);
    await settle(ctx.pid, (r) => r.fds <= ctx.idle.fds, 5000);
    assert.ok(reading(ctx.pid).fds <= ctx.idle.fds);
  });

  test('bodies that stop, and one that keeps arriving slowly', async (t) => {
    const n = Math.round(300 * SCALE);
    const head = 'POST /lookup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"acc';
    const held = await holdConnections(ctx.svc.port, n, { first: head });
    // A body sent a byte at a time, each within the limit, the whole longer than it.
    const body = '{"account":"  "}';
    const slow = await holdConnections(ctx.svc.port, 1, {
      first: `POST /lookup HTTP/1.1\r\nHost: x\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n`,
    });
    const trickle = (async () => {
      for (const c of body) {
        await sleep((LIMIT_SECONDS * 1000 * 1.5) / body.length);
        slow.sockets[0].write(c);
      }
    })();
    await whileHeld(t, ctx);
    await trickle;
    assert.ok(await allClosed([...held.sockets, ...slow.sockets], LIMIT_SECONDS * 1000 + MARGIN_MS + 2000));
    assertClosedInTime(held.sockets, LIMIT_SECONDS * 1000, 'slow bodies');
    assert.equal(held.sockets.filter((s) => s.got.startsWith('HTTP/1.1 408 ')).length, n);
    const answer = slow.sockets[0].got;
    assert.match(answer, /^HTTP\/1\.1 400 Bad Request\r\n/);
    assert.ok(answer.endsWith('{"error":"Missing account in JSON body."}'), answer);
  });

  test('idle kept-alive connections are closed quietly', async (t) => {
    const n = Math.round(300 * SCALE);
    const held = await holdConnections(ctx.svc.port, n, { first: 'GET /health HTTP/1.1\r\nHost: x\r\n\r\n' });
    await whileHeld(t, ctx);
    assert.ok(await allClosed(held.sockets, LIMIT_SECONDS * 1000 + MARGIN_MS + 2000));
    assertClosedInTime(held.sockets, LIMIT_SECONDS * 1000, 'idle connections');
    for (const s of held.sockets) {
      assert.match(s.got, /^HTTP\/1\.1 200 OK\r\n/);
      assert.ok(s.got.endsWith('{"status":"ok"}'), 'nothing after the answer: no 408 for an idle connection');
    }
  });
});

// The readings are taken while the places are all taken: the first sample is read before the
// /health series ends.
async function sampled(ctx, health) {
  ctx.atLimit = reading(ctx.pid);
  return health;
}

// At a cap the head limit is longer, so that the readings fall while every place is taken.
const CAP_HEAD_SECONDS = 4;

describe('at the connection cap and the descriptor limit', { skip }, () => {
  test('the connection cap: no spinning, accepting again as connections close', async (t) => {
    const cap = 100;
    const ctx = await started({ MAX_CONNECTIONS: String(cap), HEADER_TIMEOUT: String(CAP_HEAD_SECONDS) });
    try {
      const health = timeHealth(ctx.svc.port, { count: 20, gapMs: 50 });  // holds one of the places
      await sleep(100);
      const held = await holdConnections(ctx.svc.port, cap * 2);
      await sleep(500);
      const now = await whileHeld(t, ctx, { freshHealth: false, health: sampled(ctx, health) });
      assert.ok(now.fds <= ctx.idle.fds + cap, `${now.fds} descriptors at a cap of ${cap}`);
      // The first hundred close at their limit; the others are taken then and close at theirs.
      assert.ok(await allClosed(held.sockets, 2 * CAP_HEAD_SECONDS * 1000 + MARGIN_MS + 2000));
      assert.equal(held.sockets.filter((s) => s.got.startsWith('HTTP/1.1 408 ')).length, cap * 2);
      assert.equal((await send(ctx.svc.port, { path: '/health' })).text, '{"status":"ok"}');
    } finally {
      await stopped(ctx);
    }
  });

  test('the descriptor limit (prlimit): no spinning, accepting again as connections close', async (t) => {
    const ctx = await started({ HEADER_TIMEOUT: String(CAP_HEAD_SECONDS) });
    try {
      const limit = 150;
      const health = timeHealth(ctx.svc.port, { count: 20, gapMs: 50 });
      await sleep(100);
      execFileSync('prlimit', [`--pid=${ctx.pid}`, `--nofile=${limit}:${limit}`]);
      const held = await holdConnections(ctx.svc.port, limit * 2);
      await sleep(500);
      const now = await whileHeld(t, ctx, { freshHealth: false, health: sampled(ctx, health) });
      assert.ok(now.fds >= limit - 5 && now.fds <= limit + 1, `${now.fds} descriptors at a limit of ${limit}`);
      assert.ok(await allClosed(held.sockets, 2 * CAP_HEAD_SECONDS * 1000 + MARGIN_MS + 3000));
      assert.equal(held.sockets.filter((s) => s.got.startsWith('HTTP/1.1 408 ')).length, limit * 2);
      assert.equal((await send(ctx.svc.port, { path: '/health' })).text, '{"status":"ok"}');
    } finally {
      await stopped(ctx);
    }
  });
});

describe('a tool that never ends', { skip }, () => {
  let ctx;
  const hung = { pid: 6000, name: 'terminal64.exe', account: '600', connections: ['192.0.2.60:443'] };
  const mt5 = { pid: 4312, name: 'terminal64.exe', account: '500', connections: ['203.0.113.7:443'] };
  before(async () => {
    ctx = await started({}, (m) => {
      hung.exeDir = path.join(m.base, 'apps/MT5-second');
      mt5.exeDir = path.join(m.base, 'apps/MT5');
      layMachine(m, [mt5, hung]);
      fs.writeFileSync(path.join(m.scenario, 'powershell.6000.sleep'), 'forever');
      fs.writeFileSync(
        path.join(m.cwd, 'accounts.json'),
        JSON.stringify({ accounts: { 500: { process_name: 'terminal64.exe', pid: 4312 }, 600: { process_name: 'terminal64.exe', pid: 6000 } } }),
      );
    });
  });
  after(() => stopped(ctx));

  test('its lookup ends after the tool time limit while other lookups go through', async (t) => {
    const hungLookup = send(ctx.svc.port, { path: '/lookup-live?account=600' }, { timeoutMs: 30000 });
    const others = [];
    for (let i = 0; i < 10; i++) others.push(await send(ctx.svc.port, { path: '/lookup?account=500' }));
    const answer = await hungLookup;
    t.diagnostic(`the hung lookup answered in ${answer.ms} ms; others in ${others.map((o) => o.ms).join(', ')} ms`);
    assert.equal(answer.status, 200);
    // The process query counts as one that printed nothing: the account is read from every
    // data folder, and the terminal's connection reported.
    assert.equal(JSON.parse(answer.text).host, '192.0.2.60');
    assert.ok(answer.ms >= LIMIT_SECONDS * 1000 - 100 && answer.ms < LIMIT_SECONDS * 1000 + MARGIN_MS, `${answer.ms} ms`);
    for (const o of others) assert.equal(JSON.parse(o.text).host, '203.0.113.7');
    assert.ok(others.every((o) => o.ms < LIMIT_SECONDS * 1000));
    const children = await (async () => {
      for (let i = 0; i < 40 && childrenOf(ctx.pid).length; i++) await sleep(50);
      return childrenOf(ctx.pid);
    })();
    assert.deepEqual(children, [], 'the hung tool was ended and waited for');
    assert.ok(reading(ctx.pid).threads <= MAX_THREADS);
  });
});

describe('a stop while tools never end', { skip }, () => {
  test('SIGTERM with three lookups waiting on a hung process listing: exit 0 within 6 s, no tool left', async (t) => {
    const mt5 = { pid: 4312, name: 'terminal64.exe', account: '500', connections: ['203.0.113.7:443'] };
    // The service's own tool time limit, far beyond the stop's bound.
    const ctx = await started({ TOOL_TIMEOUT: '30' }, (m) => {
      mt5.exeDir = path.join(m.base, 'apps/MT5');
      layMachine(m, [mt5]);
      fs.writeFileSync(path.join(m.scenario, 'tasklist.sleep'), 'forever');
      fs.writeFileSync(path.join(m.cwd, 'accounts.json'), JSON.stringify({ accounts: { 500: { process_name: 'terminal64.exe', pid: 4312 } } }));
    });
    const { svc, pid } = ctx;
    try {
      const lookups = [0, 1, 2].map(() => send(svc.port, { path: '/lookup?account=500' }, { timeoutMs: 60000 }));
      let tools = childrenOf(pid);
      for (let i = 0; i < 200 && tools.length < 3; i++) {
        await sleep(50);
        tools = childrenOf(pid);
      }
      assert.equal(tools.length, 3, JSON.stringify(tools));

      const asked = Date.now();
      svc.child.kill('SIGTERM');
      const exitCode = await Promise.race([svc.exited, sleep(10000).then(() => 'still running')]);
      const tookMs = Date.now() - asked;
      const answers = await Promise.all(lookups);
      t.diagnostic(`exited ${exitCode} after ${tookMs} ms; lookups: ${answers.map((a) => `${a.status ?? a.error?.message} in ${a.ms} ms`).join(', ')}`);
      assert.equal(exitCode, 0, svc.stderr);
      assert.ok(tookMs < 6000, `${tookMs} ms from SIGTERM to exit`);
      // Each lookup was answered, as one whose process listing printed nothing.
      for (const a of answers) assert.equal(a.status, 200, a.error?.message);
      const alive = tools.filter((tool) => {
        try {
          process.kill(tool.pid, 0);
          return true;
        } catch {
          return false;
        }
      });
      assert.deepEqual(alive, [], 'every hung tool was ended');
    } finally {
      if (!svc.ended) svc.child.kill('SIGKILL');
      await stopped(ctx);
    }
  });
});
