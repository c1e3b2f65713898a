// Hostile clients, end to end: framing that never ends or goes past a limit, huge header
// fields, bodies that are costly to read, a transfer coding that would smuggle a request. Each
// is answered and closed, while the service's memory (its high-water mark) stays within a few
// MiB and /health, timed on a connection of its own, goes on being answered. From loopback and
// from another address (a network namespace of the service's own).
//
// The /health times are figures for the diagnostics; the assertions are that every probe is
// answered and that memory stays bounded.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DOC_ADDRESS, inNamespace, makeNamespace, useNamespace } from '../support/netns.mjs';
import { makeMachine, startService } from '../support/service.mjs';
import { hostile } from './hostile.mjs';
import { reading, send, sleep } from './probe.mjs';
import { quantile, timeHealth } from './slow.mjs';

const onLinux = process.platform === 'linux';
const MiB = 1 << 20;
const BUDGET = 16 * MiB;

// The distinct outcomes of hostile clients, with the start of what one of each received.
function outcomes(results) {
  const seen = new Map();
  for (const r of results) {
    const key = `${r.status} ${r.closed ? 'closed' : 'open'}`;
    if (!seen.has(key)) seen.set(key, r.got.slice(0, 120));
  }
  const keys = [...seen.keys()];
  return keys.length === 1 ? keys : keys.map((k) => `${k}: ${JSON.stringify(seen.get(k))}`);
}
const here = path.dirname(fileURLToPath(import.meta.url));

// Runs `work` while /health is timed on a connection of its own; resolves with the work's
// result, the /health times and the service's memory high-water mark growth in MiB.
async function underLoad(svc, work) {
  resetPeak(svc.child.pid);
  const before = reading(svc.child.pid);
  let stop = false;
  const probes = (async () => {
    const times = [];
    while (!stop && times.length < 2000) times.push(...(await timeHealth(svc.port, { count: 10, gapMs: 20 })));
    return times;
  })();
  let result;
  try {
    result = await work();
  } finally {
    stop = true;
  }
  const times = await probes;
  const after = reading(svc.child.pid);
  return { result, times, peakMiB: (after.hwmKiB - before.rssKiB) / 1024 };
}

// Sets the process's memory high-water mark back to its present size.
function resetPeak(pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

function report(t, what, { times, peakMiB }) {
  t.diagnostic(`${what}: memory peak +${peakMiB.toFixed(1)} MiB; /health p50 ${quantile(times, 0.5).toFixed(1)} ms, ` +
    `p99 ${quantile(times, 0.99).toFixed(1)} ms over ${times.length}`);
  assert.ok(times.length > 0 && times.every(Number.isFinite), 'every /health probe answered');
}

describe('hostile clients', { skip: !onLinux && 'observes the service through /proc' }, () => {
  let m, svc;
  before(async () => {
    m = makeMachine();
    svc = await startService(m, { env: { WORKERS: '2' } });
    assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
    await send(svc.port, { path: '/health' });
  });
  after(async () => {
    await svc?.stop();
    m?.cleanup();
  });

  // Shape, the status it is answered with, connections at once. Each sends at most BUDGET:
  // far past every limit (a service that kept what it read would grow by all of it), and no
  // more than the service drains after its answer, so that the close never resets the
  // connection before the client has read the answer.
  const framing = [
    ['chunk-line', 400, 3],  // the handler is told the body could not be read
    ['chunk-line-health', 200, 3],
    ['trailer', 400, 3],
  ];
  for (const [shape, status, count] of framing) {
    test(`${shape}: answered ${status} and closed, memory bounded`, async (t) => {
      const load = await underLoad(svc, () => Promise.all(Array.from({ length: count }, () => hostile('127.0.0.1', svc.port, shape, { budget: BUDGET }))));
      report(t, shape, load);
      assert.deepEqual(outcomes(load.result), [`${status} closed`]);
      assert.ok(load.peakMiB < 32, `memory peak +${load.peakMiB} MiB`);
    });
  }

  test('2,000 heads with a 70 KB field from eight addresses: each 431 and closed', async (t) => {
    const load = await underLoad(svc, async () => {
      const results = [];
      for (let round = 0; round < 4; round++) {
        results.push(...(await Promise.all(Array.from({ length: 500 }, (_, i) =>
          hostile('127.0.0.1', svc.port, 'big-header', { localAddress: `127.0.0.${2 + (i % 8)}` })))));
      }
      return results;
    });
    report(t, '2,000 heads with a 70 KB field', load);
    assert.deepEqual(outcomes(load.result), ['431 closed']);
    assert.ok(load.peakMiB < 64, `memory peak +${load.peakMiB} MiB`);
  });

  test('a transfer coding that does not end in chunked: 400, closed, its body never served', async () => {
    const r = await hostile('127.0.0.1', svc.port, 'smuggle');
    assert.equal(r.status, 400);
    assert.ok(r.closed);
    assert.equal(r.got.match(/HTTP\/1\.1 /g).length, 1, r.got);
  });

  test('16 connections sending 1 MiB JSON bodies of a long array', async (t) => {
    const body = `{"x":[${'0,'.repeat(MiB / 2 - 16)}0]}`;
    const load = await underLoad(svc, () => Promise.all(Array.from({ length: 16 }, async () => {
      const answers = [];
      for (let i = 0; i < 4; i++) answers.push(await send(svc.port, { method: 'POST', path: '/lookup', body }));
      return answers;
    })));
    report(t, 'JSON flood', load);
    for (const a of load.result.flat()) assert.equal(a.text, '{"error":"Missing account in JSON body."}');
    assert.ok(load.peakMiB < 64, `memory peak +${load.peakMiB} MiB`);
  });
});

const skipRemote = !onLinux ? 'needs Linux network namespaces' : process.getuid?.() !== 0 ? 'needs root for a network namespace' : false;

describe('hostile clients from another address', { skip: skipRemote }, () => {
  let m, svc, ns;
  before(async () => {
    ns = await makeNamespace();
    m = makeMachine();
    useNamespace(m, ns);
    svc = await startService(m);
    assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
  });
  after(async () => {
    await svc?.stop();
    ns?.stop();
    m?.cleanup();
  });

  // Fewer heads than MAX_PEER_HEADS (256): past it, one address's oldest heads give way (408).
  for (const [shape, status, count] of [['chunk-line', 400, 3], ['big-header', 431, 200]]) {
    test(`${shape} from ${DOC_ADDRESS}: each ${status} and closed, memory bounded`, () => {
      resetPeak(svc.child.pid);
      const before = reading(svc.child.pid);
      const [cmd, args] = inNamespace(ns.pid, [process.execPath, path.join(here, 'hostile.mjs'), DOC_ADDRESS, String(svc.port), shape, String(count), String(BUDGET / MiB)]);
      const run = spawnSync(cmd, args, { encoding: 'utf8', timeout: 120000 });
      assert.equal(run.status, 0, `the client in the namespace: status ${run.status}, ${run.error ?? ''} ${run.stderr}`);
      const { results } = JSON.parse(run.stdout);
      const peakMiB = (reading(svc.child.pid).hwmKiB - before.rssKiB) / 1024;
      assert.deepEqual(outcomes(results), [`${status} closed`]);
      assert.ok(peakMiB < 64, `memory peak +${peakMiB} MiB`);
    });
  }
});
