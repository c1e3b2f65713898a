// Slow and hostile clients for the load layer: many connections that each hold a request open
// (an unfinished head, a body that stops, a kept-alive connection at rest), the service's CPU
// time from /proc, and /health timed on a connection of its own while they are held.
import fs from 'node:fs';
import net from 'node:net';

import { sleep } from './probe.mjs';

export const UNFINISHED_HEAD = 'GET /health HTTP/1.1\r\nHost: x\r\n';

// The service's CPU time in seconds (user + system, all threads), from /proc/<pid>/stat.
export function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks
}

// Opens n connections, `batch` at a time, each sending `first` once connected (nothing when
// empty). Resolves with { sockets, opened, failed } once every attempt has connected or failed.
// Each socket records when it connected (`openedAt`), when the service closed it (`closedAt`) and
// what it received (`got`).
export async function holdConnections(port, n, { first = UNFINISHED_HEAD, batch = 500, host = '127.0.0.1' } = {}) {
  const sockets = [];
  let failed = 0;
  for (let start = 0; start < n; start += batch) {
    const round = [];
    for (let i = start; i < Math.min(n, start + batch); i++) {
      round.push(
        new Promise((resolve) => {
          const s = net.connect({ host, port });
          s.got = '';
          s.setNoDelay(true);
          s.on('data', (d) => (s.got += d.toString('latin1')));
          s.on('error', () => {});
          s.once('close', () => (s.closedAt = Date.now()));
          s.once('connect', () => {
            s.openedAt = Date.now();
            sockets.push(s);
            if (first) s.write(first);
            resolve();
          });
          s.once('error', () => {
            failed++;
            resolve();
          });
        }),
      );
    }
    await Promise.all(round);
  }
  return { sockets, opened: sockets.length, failed };
}

// Times `count` GET /health requests, one after another with `gapMs` between them, on one
// kept-alive connection. Resolves with their times in ms (a failed request counts as Infinity).
export async function timeHealth(port, { count = 50, gapMs = 20, timeoutMs = 15000 } = {}) {
  const s = net.connect({ host: '127.0.0.1', port });
  s.setNoDelay(true);
  await new Promise((resolve, reject) => {
    s.once('connect', resolve);
    s.once('error', reject);
  });
  const times = [];
  let got = '';
  let waiting = null;
  s.on('data', (d) => {
    got += d.toString('latin1');
    if (waiting && got.includes('{"status":"ok"}')) {
      got = '';
      waiting();
    }
  });
  s.on('error', () => {});
  for (let i = 0; i < count; i++) {
    const started = process.hrtime.bigint();
    const answered = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), timeoutMs);
      waiting = () => {
        clearTimeout(timer);
        resolve(true);
      };
      s.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
    });
    waiting = null;
    times.push(answered ? Number(process.hrtime.bigint() - started) / 1e6 : Infinity);
    if (!answered) break;
    await sleep(gapMs);
  }
  s.destroy();
  return times;
}

// The q-quantile of a list of numbers.
export function quantile(list, q) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
}

// Waits until every socket has been closed by the service, for at most ms.
export async function allClosed(sockets, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline && sockets.some((s) => s.closedAt === undefined)) await sleep(100);
  return sockets.every((s) => s.closedAt !== undefined);
}
