// The slow-heads measurement, by hand: N connections that each send an unfinished request head and
// hold it, against a built service; prints the service's threads, resident memory, CPU and
// /health latency (on a kept-alive connection opened before the flood, and on a fresh one), and
// when the service closed the held connections.
//
//   node tests/load/measure_slow_heads.mjs [N] [HOLD_SECONDS]
//
// TLL_BIN picks the binary (WINE=1: the .exe under Wine 8 instead); the service's own settings (HEADER_TIMEOUT, MAX_CONNECTIONS, ...) are
// passed through from the environment; NOFILE sets its descriptor limit through prlimit.
import { spawn } from 'node:child_process';

import { makeMachine, makeWineMachine, serviceBinary, startService } from '../support/service.mjs';
import { reading, send, sleep } from './probe.mjs';
import { cpuSeconds, holdConnections, quantile, timeHealth } from './slow.mjs';

const n = Number(process.argv[2] || 3000);
const holdSeconds = Number(process.argv[3] || 20);
const m = process.env.WINE === '1' ? makeWineMachine() : makeMachine();
if (m.windows) m.boot();
const env = {};
for (const k of ['HEADER_TIMEOUT', 'BODY_TIMEOUT', 'IDLE_TIMEOUT', 'TOOL_TIMEOUT', 'MAX_CONNECTIONS', 'WORKERS']) {
  if (process.env[k] !== undefined) env[k] = process.env[k];
}
const svc = await startService(m, { env });
const pid = svc.child.pid;
if (process.env.NOFILE) spawn('prlimit', [`--pid=${pid}`, `--nofile=${process.env.NOFILE}`], { stdio: 'inherit' });
await sleep(300);
await send(svc.port, { path: '/health' });
const idle = reading(pid);
const log = (what) => console.log(JSON.stringify(what));
log({ binary: serviceBinary, n, idle });

const started = Date.now();
const healthBefore = timeHealth(svc.port, { count: 100000, gapMs: 100 });  // runs all along
const held = await holdConnections(svc.port, n);
log({ opened: held.opened, failed: held.failed, openSeconds: (Date.now() - started) / 1000 });
const samples = [];
const cpu0 = cpuSeconds(pid);
const t0 = Date.now();
while (Date.now() - t0 < holdSeconds * 1000) {
  await sleep(1000);
  const r = reading(pid);
  const fresh = await send(svc.port, { path: '/health' }, { timeoutMs: 10000 });
  const open = held.sockets.filter((s) => s.closedAt === undefined).length;
  samples.push({ at: Math.round((Date.now() - started) / 1000), threads: r.threads, fds: r.fds, rssMiB: +(r.rssKiB / 1024).toFixed(1), freshHealthMs: fresh.error ? `error ${fresh.error.message}` : fresh.ms, heldOpen: open });
  log(samples.at(-1));
}
const cpu = (cpuSeconds(pid) - cpu0) / ((Date.now() - t0) / 1000);
const closed = held.sockets.filter((s) => s.closedAt !== undefined);
const freshTimes = samples.map((s) => (typeof s.freshHealthMs === 'number' ? s.freshHealthMs : Infinity));
const lifetimes = closed.map((s) => (s.closedAt - s.openedAt) / 1000);
for (const s of held.sockets) s.destroy();
svc.child.kill('SIGKILL');
const times = await Promise.race([healthBefore, sleep(20000).then(() => [])]);
log({
  peakThreads: Math.max(...samples.map((s) => s.threads)),
  peakRssMiB: Math.max(...samples.map((s) => s.rssMiB)),
  idleRssMiB: +(idle.rssKiB / 1024).toFixed(1),
  cpuPercentOfCore: +(cpu * 100).toFixed(1),
  keptAliveHealth: { count: times.length, p50: quantile(times, 0.5), p99: quantile(times, 0.99), max: quantile(times, 1) },
  // One /health a second on a fresh connection while the heads are held (Infinity: no answer).
  freshHealth: { count: freshTimes.length, p50: quantile(freshTimes, 0.5), p99: quantile(freshTimes, 0.99), unanswered: freshTimes.filter((t) => t === Infinity).length },
  allClosedAfterSeconds: closed.length === n ? Math.max(...closed.map((s) => s.closedAt - started)) / 1000 : null,
  closedByService: closed.length,
  got408: held.sockets.filter((s) => s.got.startsWith('HTTP/1.1 408 ')).length,
  lifetimeSeconds: closed.length ? { min: Math.min(...lifetimes), max: Math.max(...lifetimes) } : null,
});
m.cleanup();
process.exit(0);
