// Load and faults, end to end: the built service on a loopback port with fake system tools and a
// fake profile (tests/support/service.mjs), driven hard and fed broken tools and files. Every
// answer is compared with the exact document it must be; afterwards the service must hold no
// more descriptors and threads than when idle and no child process, and its memory must stay
// bounded.
//
// Descriptors and child processes are checked after each test. Threads are checked once, at the
// end, for every service at once: a server may keep idle threads for a while
// (THREAD_SETTLE_SECONDS, default 45, is how long they may take to go).
//
// Short by default (about 10 s of load); longer on demand:
//   LOAD_SECONDS=60 node --test --test-concurrency=1 tests/load/
// LOAD_SECONDS sets the 200-connection phase; the other phases scale with it. BIG_LOG_MIB
// (default 1024) sets the size of the large journal, ENCODED_LOG_MIB (default 128) that of the
// journals in other encodings; the large journal is sparse (little disk) but the service reads
// it whole (about 1.1 GiB of memory for a moment). Linux only: the service is observed through
// /proc.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { conn, dataFolder, identity, journalOf, standardDocs, terminalsOf, text } from '../support/documents.mjs';
import { layMachine, loginLine, startLine } from '../support/scenario.mjs';
import { makeMachine, startService } from '../support/service.mjs';
import {
  MiB,
  Tally,
  childrenOf,
  drive,
  expectExact,
  expectOneOf,
  killChildren,
  reading,
  send,
  settle,
  sleep,
} from './probe.mjs';

const LOAD_SECONDS = Number(process.env.LOAD_SECONDS || 6);
const IDLE_SECONDS = Math.max(2, LOAD_SECONDS / 3);
const FAULT_SECONDS = Math.max(1.5, LOAD_SECONDS / 4);
const BIG_LOG_MIB = Number(process.env.BIG_LOG_MIB || 1024);
const ENCODED_LOG_MIB = Number(process.env.ENCODED_LOG_MIB || 128);
const THREAD_SETTLE_SECONDS = Number(process.env.THREAD_SETTLE_SECONDS || 45);
const onLinux = process.platform === 'linux';
const churnScript = path.join(path.dirname(new URL(import.meta.url).pathname), 'churn.mjs');

// ---- the fake machine and the documents it must give ----

// Journal times are set, so that which file is newest never depends on when it was written.
const T0 = Date.parse('2026-12-15T12:00:00Z') / 1000;

// Lays the terminals out and dates their journals T0 + 10 * i, the last terminal newest.
function lay(m, terminals, options) {
  for (const f of fs.readdirSync(m.scenario)) fs.rmSync(path.join(m.scenario, f));
  fs.rmSync(path.join(m.appData, 'MetaQuotes'), { recursive: true, force: true });
  layMachine(m, terminals, options);
  terminals.forEach((t, i) => fs.utimesSync(journalOf(m, t), T0 + 10 * i, T0 + 10 * i));
}

const accountsFile = (m, accounts) => fs.writeFileSync(path.join(m.cwd, 'accounts.json'), JSON.stringify({ accounts }));

// Services that stay up until the end, for the final thread check.
const kept = [];
after(async () => {
  for (const ctx of kept) await stopService(ctx);
});

// Starts a service on a fresh machine; the caller lays the machine out first through `setup`.
// A kept service runs until the end of the file and takes part in the final thread check.
async function serviceOn(setup, { keep = true } = {}) {
  const m = makeMachine();
  const terminals = terminalsOf(m);
  const ctx = { m, terminals };
  if (keep) kept.push(ctx);
  try {
    setup?.(m, terminals);
  } catch (error) {
    m.cleanup();  // a large journal half written must not stay behind
    throw error;
  }
  ctx.svc = await startService(m);
  assert.equal(ctx.svc.exitCode, null, `the service did not start: ${ctx.svc.stderr}`);
  return ctx;
}

async function stopService(ctx) {
  if (ctx?.svc) {
    killChildren(ctx.svc.child.pid);  // a tool left hanging would outlive the service
    await ctx.svc.stop();
  }
  ctx?.m.cleanup();
}

// The service's readings when idle, kept in ctx.idle: after one round of the given requests,
// each on a connection of its own, and a short rest.
async function idleReading(ctx, requests) {
  for (const r of requests) await send(ctx.svc.port, r);
  await sleep(300);
  ctx.idle = reading(ctx.svc.child.pid);
  return ctx.idle;
}

// Asserts that the service holds no more descriptors than when idle and has no child process.
async function assertBackToIdle(t, svc, idle) {
  const now = await settle(svc.child.pid, (r) => r.fds <= idle.fds, 5000);
  const children = childrenOf(svc.child.pid);
  t.diagnostic(`after: ${now.fds} descriptors (idle ${idle.fds}), ${now.threads} threads (idle ${idle.threads}), ${children.length} children`);
  assert.deepEqual(children, [], 'every tool the service started has been waited for');
  assert.ok(now.fds <= idle.fds, `descriptors: idle ${idle.fds}, now ${now.fds}`);
}

// Runs `work` while churn.mjs changes files in the given mode; resolves with the churn's count
// of turns once both have ended.
async function withChurn(m, mode, args, work) {
  const stop = path.join(m.base, `stop-${mode}`);
  const child = spawn(process.execPath, [churnScript, mode, stop, JSON.stringify(args)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const ended = new Promise((resolve, reject) =>
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`churn ${mode}: ${err}`)))),
  );
  try {
    await work();
  } finally {
    fs.writeFileSync(stop, '');
  }
  return ended;
}

// Deterministic bytes of every value, NUL, CR, LF and quotes included.
function garbage(size, seed = 7) {
  const out = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = x >>> 23;
  }
  return out;
}

// ---- what the service holds at rest ----

// Every I/O thread's event loop is made before the service listens: right after the start the
// service holds what it will hold at rest, whichever threads the first connections reach. Each
// row sends more requests, on connections of their own, than there are I/O threads.
describe('resources fixed at start', { skip: !onLinux && 'observes the service through /proc' }, () => {
  for (const ioThreads of [1, 2, 4]) {
    test(`descriptors and threads at rest equal those at start, with ${ioThreads} I/O thread(s)`, async (t) => {
      const m = makeMachine();
      try {
        const svc = await startService(m, { env: { IO_THREADS: String(ioThreads) } });
        try {
          assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
          // The start's own probe connection may still be closing.
          await sleep(200);
          const start = reading(svc.child.pid);
          const requests = [{ path: '/health' }, { path: '/nope' }, { path: '/lookup?account=1' }, { path: '/terminals' }];
          for (let i = 0; i < 3 * ioThreads + 2; i++) await send(svc.port, requests[i % requests.length]);
          const now = await settle(svc.child.pid, (r) => r.fds === start.fds && r.threads === start.threads, 5000);
          t.diagnostic(`start: ${start.fds} descriptors, ${start.threads} threads; at rest: ${now.fds}, ${now.threads}`);
          assert.equal(now.fds, start.fds, 'descriptors at rest');
          assert.equal(now.threads, start.threads, 'threads at rest');
        } finally {
          await svc.stop();
        }
      } finally {
        m.cleanup();
      }
    });
  }
});

// ---- many connections ----

describe('load', { skip: !onLinux && 'observes the service through /proc' }, () => {
  let ctx, idle, mix;

  before(async () => {
    ctx = await serviceOn((m, { mt5, mt4 }) => {
      lay(m, [mt5, mt4], { extraProcesses: [{ pid: 4, name: 'System' }, { pid: 77, name: 'explorer.exe' }] });
      accountsFile(m, { 500: { process_name: 'terminal64.exe', pid: 4312, allowed_ports: [443] } });
    });
    const docs = standardDocs(ctx.m, ctx.terminals);
    const health = expectExact('health', { path: '/health', text: '{"status":"ok"}' });
    mix = [
      health,
      expectExact('auto 400', { path: '/lookup-live?account=400', text: docs.auto400 }),
      health,
      expectExact('mapped 500', { method: 'POST', path: '/lookup', body: '{"account":"500"}', text: docs.mapped500 }),
      health,
      expectExact('mt4 777', { path: '/lookup?account=777&platform=mt4', text: docs.mt4NotActive('777', '400') }),
    ];
    idle = await idleReading(ctx, mix);
  });

  test('each request alone gives its document', async () => {
    const tally = new Tally();
    for (const r of mix) tally.check(r, await send(ctx.svc.port, r));
    assert.equal(tally.failed, 0, tally.summary());
  });

  test(`200 connections mixing /health and lookups for ${LOAD_SECONDS} s`, async (t) => {
    const pid = ctx.svc.child.pid;
    const tally = new Tally();
    const samples = [];
    const started = Date.now();
    await drive(ctx.svc.port, {
      keepAlive: 150,
      fresh: 50,
      seconds: LOAD_SECONDS,
      minAnswers: 400,
      requests: mix,
      tally,
      sample: () => samples.push({ at: Date.now() - started, ...reading(pid) }),
    });
    const elapsed = (Date.now() - started) / 1000;
    t.diagnostic(`${tally.summary()}; ${(tally.count / elapsed).toFixed(0)} answers/s`);
    assert.equal(tally.failed, 0, tally.summary());
    assert.ok(tally.byName['auto 400'] > 0 && tally.byName['mt4 777'] > 0, tally.summary());

    const peak = (list, key) => Math.max(...list.map((s) => s[key]));
    t.diagnostic(`peak threads ${peak(samples, 'threads')}, peak descriptors ${peak(samples, 'fds')}`);
    assert.ok(peak(samples, 'fds') >= idle.fds + 150, 'the service held the connections at the same time');
    // A leak grows with the number of requests served; the second half serves as many as the
    // first, so its peak may not stand clearly above the first's. The first fifth starts the
    // threads and fills the allocator's pools and is left out. (Samples are split by count: on
    // a busy machine the sampling timer may fall behind.)
    const steady = samples.slice(Math.floor(samples.length / 5));
    const middle = Math.floor(steady.length / 2);
    if (middle >= 3) {
      const firstRss = peak(steady.slice(0, middle), 'rssKiB');
      const secondRss = peak(steady.slice(middle), 'rssKiB');
      t.diagnostic(`peak RSS first half ${(firstRss / 1024).toFixed(1)} MiB, second half ${(secondRss / 1024).toFixed(1)} MiB`);
      const tolerance = Math.max(4 * 1024, firstRss * 0.1);
      assert.ok(secondRss <= firstRss + tolerance, `RSS peak ${firstRss} KiB in the first half, ${secondRss} KiB in the second`);
    } else {
      t.diagnostic(`only ${samples.length} memory samples: too few to compare the halves`);
    }
    await assertBackToIdle(t, ctx.svc, idle);
  });

  test('300 idle connections held open while /health and lookups go on', async (t) => {
    const pid = ctx.svc.child.pid;
    // A third say nothing, a third stop in the middle of a request head, a third rest after a
    // complete request on a kept-alive connection.
    const sockets = [];
    let closedByService = 0;
    const opened = [];
    for (let i = 0; i < 300; i++) {
      const s = net.connect({ host: '127.0.0.1', port: ctx.svc.port });
      sockets.push(s);
      s.on('close', () => closedByService++);
      s.on('error', () => {});
      opened.push(
        new Promise((resolve, reject) => {
          s.once('error', reject);
          s.once('connect', () => {
            if (i % 3 === 0) return resolve();
            if (i % 3 === 1) return s.write('GET /lookup-live?account=400 HTTP/1.1\r\nHost: x\r\nX-Pa', resolve);
            s.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
            let got = '';
            s.on('data', (d) => (got += d).includes('{"status":"ok"}') && resolve());
          });
        }),
      );
    }
    await Promise.all(opened);
    for (let i = 0; i < 100 && reading(pid).fds < idle.fds + 300; i++) await sleep(50);
    const held = reading(pid);
    t.diagnostic(`with 300 idle connections: ${held.threads} threads, ${held.fds} descriptors, RSS ${(held.rssKiB / 1024).toFixed(1)} MiB`);
    assert.ok(held.fds >= idle.fds + 300, `the service has taken every idle connection: ${held.fds} descriptors`);

    const tally = new Tally();
    await drive(ctx.svc.port, { keepAlive: 4, fresh: 4, seconds: IDLE_SECONDS, minAnswers: 16, requests: mix, tally });
    t.diagnostic(tally.summary());
    assert.equal(tally.failed, 0, tally.summary());
    assert.ok(tally.count >= 16, tally.summary());
    assert.equal(closedByService, 0, 'the service kept the idle connections');

    for (const s of sockets) s.destroy();
    await assertBackToIdle(t, ctx.svc, idle);
  });
});

// ---- a tool that never ends ----

describe('a tool that never ends', { skip: !onLinux && 'observes the service through /proc' }, () => {
  let ctx, idle;
  const hung = { pid: 6000, name: 'terminal64.exe', account: '600', connections: ['192.0.2.60:443'] };

  before(async () => {
    ctx = await serviceOn((m, { mt5, mt4 }) => {
      hung.exeDir = path.join(m.base, 'apps/MT5-second');
      // The hung terminal's journal is the newest: once its process query is killed, the lookup
      // falls back to every data folder and still finds account 600 there.
      lay(m, [mt5, mt4, hung]);
      fs.writeFileSync(path.join(m.scenario, 'powershell.6000.sleep'), 'forever');
      accountsFile(m, {
        500: { process_name: 'terminal64.exe', pid: 4312 },
        600: { process_name: 'terminal64.exe', pid: 6000 },
      });
    });
    idle = await idleReading(ctx, [{ path: '/health' }]);
  });

  test('holds only its own lookups; others and /health go on; killing it lets them end', async (t) => {
    const { m, svc, terminals } = ctx;
    const { mt5 } = terminals;
    const docs = standardDocs(m, terminals);
    // Two lookups of the mapped account on the hung process and one autodiscovery over mt5,
    // which queries the hung process too.
    const hungRequests = [
      { path: '/lookup-live?account=600' },
      { method: 'POST', path: '/lookup', body: '{"account":"600"}' },
      { path: '/lookup?account=1&platform=mt5' },
    ];
    const pending = hungRequests.map((r) => send(svc.port, r, { timeoutMs: 120000 }));
    let settledEarly = 0;
    pending.forEach((p) => p.then(() => settledEarly++));

    const tally = new Tally();
    await drive(svc.port, {
      keepAlive: 2,
      fresh: 2,
      seconds: FAULT_SECONDS,
      minAnswers: 12,
      tally,
      requests: [
        expectExact('health', { path: '/health', text: '{"status":"ok"}' }),
        expectExact('mapped 500', { path: '/lookup?account=500', text: text({ account: '500', connected: true, connections: [conn(mt5, '203.0.113.7', 443)], host: '203.0.113.7', port: 443 }) }),
        expectExact('mt4 777', { path: '/lookup?account=777&platform=mt4', text: docs.mt4NotActive('777', '400') }),
      ],
    });
    t.diagnostic(`while hung: ${tally.summary()}`);
    assert.equal(tally.failed, 0, tally.summary());
    assert.ok(tally.count >= 12, tally.summary());
    assert.equal(settledEarly, 0, 'the lookups on the hung tool are still waiting');

    let tools = childrenOf(svc.child.pid);
    for (let i = 0; i < 200 && tools.length < 3; i++) {
      await sleep(50);
      tools = childrenOf(svc.child.pid);
    }
    assert.equal(tools.length, 3, JSON.stringify(tools));
    for (const tool of tools) assert.match(tool.cmdline, /powershell .*ProcessId=6000/);
    killChildren(svc.child.pid);

    const answers = await Promise.all(pending);
    const logFile = journalOf(m, hung);
    const found600 = text({ account: '600', connected: true, connections: [conn(hung, '192.0.2.60', 443)], host: '192.0.2.60', port: 443 });
    assert.deepEqual(answers.map((a) => a.text), [
      found600,
      found600,
      text({
        account: '1',
        active_accounts: ['500', '600'],
        autodiscovered: true,
        connected: false,
        message: "Entered account '1' is not active. Detected active account(s): 500, 600.",
        platform: 'mt5',
        process_identity: [identity(mt5, '500', journalOf(m, mt5)), identity(hung, '600', logFile)],
        reason: 'account_not_active',
      }),
    ]);
    await assertBackToIdle(t, svc, idle);
  });
});

// ---- tools that misbehave ----

describe('tools that die, babble or flood', { skip: !onLinux && 'observes the service through /proc' }, () => {
  let ctx, idle;
  before(async () => {
    ctx = await serviceOn();
    idle = await idleReading(ctx, [{ path: '/health' }]);
  });

  test('every fault gives an ordinary outcome, exactly', async (t) => {
    const { m, svc, terminals } = ctx;
    const { mt5, mt4 } = terminals;
    const docs = standardDocs(m, terminals);
    const scenarioFile = (name) => path.join(m.scenario, name);
    // mt5's row comes last in the process list, so that a cut can fall inside it; mt4's journal
    // is the newest.
    const standard = () => {
      lay(m, [mt4, mt5], { extraProcesses: [{ pid: 77, name: 'explorer.exe' }] });
      fs.utimesSync(journalOf(m, mt4), T0 + 100, T0 + 100);
    };
    standard();
    const listing = fs.readFileSync(scenarioFile('tasklist.stdout'), 'latin1');
    const table = fs.readFileSync(scenarioFile('netstat.stdout'), 'latin1');
    const notActive500 = text({
      account: '500',
      active_accounts: ['400'],
      autodiscovered: true,
      connected: false,
      message: "Entered account '500' is not active. Detected active account(s): 400.",
      platform: 'auto',
      process_identity: [identity(mt4, '400', journalOf(m, mt4))],
      reason: 'account_not_active',
    });
    const noProcess = text({
      account: '400',
      autodiscovered: true,
      connected: false,
      message: "Autodiscover found no running trading terminal process for platform 'auto'.",
      platform: 'auto',
      reason: 'process_not_running',
    });
    const oneConnection = text({
      ...JSON.parse(docs.auto400),
      connections: [conn(mt4, '198.51.100.2', 1950)],
    });
    const filler = (row, bytes) => row.repeat(Math.ceil(bytes / row.length));
    const psReply = (exeDir, commandLine) =>
      JSON.stringify({ CommandLine: commandLine, ExecutablePath: path.join(exeDir, 'terminal.exe') }) + '\r\n';

    const cases = [
      {
        name: 'the process list is killed inside the last row',
        account: '500',
        setup: () => fs.writeFileSync(scenarioFile('tasklist.cut'), String(listing.indexOf('terminal64') + 5)),
        expected: notActive500,
      },
      {
        name: 'the process list is killed before any output',
        setup: () => fs.writeFileSync(scenarioFile('tasklist.cut'), '0'),
        expected: noProcess,
      },
      {
        name: 'the connection table is killed inside a connection line',
        setup: () => fs.writeFileSync(scenarioFile('netstat.cut'), String(table.indexOf('[2001:db8::5]') + 8)),
        expected: oneConnection,
      },
      {
        // Without the process's paths every data folder is a candidate; mt4's journal is the
        // newest of them, so the account is still read from it.
        name: 'the process query is killed inside its JSON',
        setup: () => fs.writeFileSync(scenarioFile('powershell.900.cut'), '25'),
        expected: docs.auto400,
      },
      {
        name: 'the process list is binary garbage',
        setup: () => fs.writeFileSync(scenarioFile('tasklist.stdout'), garbage(64 * 1024)),
        expected: noProcess,
      },
      {
        name: 'binary garbage before the connection table',
        setup: () => fs.writeFileSync(scenarioFile('netstat.stdout'), Buffer.concat([garbage(64 * 1024), Buffer.from('\r\n' + table, 'latin1')])),
        expected: docs.auto400,
      },
      {
        name: 'the process query answers binary garbage',
        setup: () => fs.writeFileSync(scenarioFile('powershell.900.stdout'), garbage(64 * 1024, 11)),
        expected: docs.auto400,
      },
      {
        name: 'a process list of 8 MiB (the listing written over and over)',
        setup: () => {
          const rows = filler('"svchost.exe","1234","Services","0","12,345 K"\r\n', 64 * 1024) + listing;
          fs.writeFileSync(scenarioFile('tasklist.stdout'), rows);
          fs.writeFileSync(scenarioFile('tasklist.repeat'), String(Math.ceil((8 * MiB) / rows.length)));
        },
        expected: docs.auto400,
      },
      {
        name: 'a connection table of 16 MiB',
        setup: () =>
          fs.writeFileSync(
            scenarioFile('netstat.stdout'),
            filler('  TCP    10.0.0.5:40000         192.0.2.1:80           ESTABLISHED     1234\r\n', 16 * MiB) + table,
          ),
        expected: docs.auto400,
      },
      {
        name: 'a process query reply of 8 MiB',
        setup: () => fs.writeFileSync(scenarioFile('powershell.900.stdout'), psReply(mt4.exeDir, `"${mt4.exeDir}\\terminal.exe" ` + '/x'.repeat(4 * MiB))),
        expected: docs.auto400,
      },
      {
        name: '16 MiB on standard error from every tool',
        setup: () => {
          const flood = garbage(16 * MiB, 3);
          for (const key of ['tasklist', 'netstat', 'powershell.900', 'powershell.4312']) fs.writeFileSync(scenarioFile(`${key}.stderr`), flood);
        },
        expected: docs.auto400,
      },
    ];
    for (const c of cases) {
      standard();
      c.setup();
      const answer = await send(svc.port, { path: `/lookup-live?account=${c.account ?? '400'}` });
      assert.equal(answer.status, 200, c.name);
      assert.equal(answer.text, c.expected, c.name);
      t.diagnostic(`${c.name}: ${JSON.parse(answer.text).reason ?? 'connected'} in ${answer.ms} ms`);
    }
    await assertBackToIdle(t, svc, idle);
  });
});

// ---- log files that vanish, cannot be read or are replaced ----

describe('journals that vanish, cannot be read or change', { skip: !onLinux && 'observes the service through /proc' }, () => {
  let ctx, idle, docs;
  before(async () => {
    ctx = await serviceOn((m, { mt5, mt4 }) => lay(m, [mt5, mt4]));
    docs = standardDocs(ctx.m, ctx.terminals);
    idle = await idleReading(ctx, [{ path: '/health' }]);
  });

  const lookup777 = (svc) => send(svc.port, { path: '/lookup?account=777&platform=mt4' });

  test('entries that cannot be read are passed over', async (t) => {
    const { m, svc, terminals } = ctx;
    const { mt4 } = terminals;
    const logs = path.dirname(journalOf(m, mt4));
    const newest = T0 + 5 * 365 * 86400;  // newer than /dev/zero too
    // Newer than the journal, each unreadable in its own way.
    const fifo = path.join(logs, '20261216.log');
    execFileSync('mkfifo', [fifo]);
    fs.utimesSync(fifo, newest, newest);
    fs.symlinkSync(path.join(logs, 'nowhere'), path.join(logs, 'dangling.log'));
    fs.symlinkSync('loop.log', path.join(logs, 'loop.log'));
    fs.symlinkSync('/dev/zero', path.join(logs, 'device.log'));
    fs.mkdirSync(path.join(logs, 'folder.log'));
    fs.utimesSync(path.join(logs, 'folder.log'), newest, newest);

    let answer = await lookup777(svc);
    assert.equal(answer.text, docs.mt4NotActive('777', '400'), 'the readable journal still counts');

    fs.rmSync(journalOf(m, mt4));
    answer = await lookup777(svc);
    assert.equal(answer.text, docs.mt4Unverified('777', fifo), 'the newest entry that has a time is named');
    lay(m, [terminals.mt5, mt4]);
    await assertBackToIdle(t, svc, idle);
  });

  test('a journal without read permission is passed over', { skip: process.getuid?.() === 0 && 'running as root: mode 000 does not stop reads' }, async () => {
    const { m, svc, terminals } = ctx;
    const { mt4 } = terminals;
    const locked = path.join(path.dirname(journalOf(m, mt4)), '20261216.log');
    fs.writeFileSync(locked, [startLine(4), loginLine('401')].join('\r\n') + '\r\n');
    fs.chmodSync(locked, 0);
    fs.utimesSync(locked, T0 + 3600, T0 + 3600);
    assert.equal((await lookup777(svc)).text, docs.mt4NotActive('777', '400'));
    fs.rmSync(locked);
  });

  test(`data folders that vanish and come back, for ${FAULT_SECONDS} s`, async (t) => {
    const { m, svc, terminals } = ctx;
    const { mt4 } = terminals;
    const folder = dataFolder(m, mt4);
    const targets = [path.join(folder, 'logs'), folder, path.join(m.appData, 'MetaQuotes')];
    const templates = targets.map((dir, i) => {
      const copy = path.join(m.base, `template${i}`);
      fs.cpSync(dir, copy, { recursive: true, preserveTimestamps: true });
      return copy;
    });
    const request = expectOneOf('mt4 777', {
      path: '/lookup?account=777&platform=mt4',
      texts: {
        found: docs.mt4NotActive('777', '400'),
        noJournal: docs.mt4Unverified('777', null),
        journalGoneWhileRead: docs.mt4Unverified('777', journalOf(m, mt4)),
      },
    });
    const aside = fs.mkdtempSync(path.join(m.base, 'aside-'));
    const tally = new Tally();
    const churn = await withChurn(m, 'vanish', { targets, templates, aside }, () =>
      drive(svc.port, { keepAlive: 1, fresh: 1, seconds: FAULT_SECONDS, minAnswers: 40, requests: [request], tally }),
    );
    t.diagnostic(`${churn.turns} turns; ${tally.summary()}; ${JSON.stringify(request.seen)}`);
    assert.equal(tally.failed, 0, tally.summary());
    assert.ok(request.seen.found > 0 && request.seen.noJournal > 0, JSON.stringify(request.seen));
    assert.equal((await send(svc.port, request)).text, docs.mt4NotActive('777', '400'));
    await assertBackToIdle(t, svc, idle);
  });

  test(`a 4 MiB journal replaced while being read, for ${FAULT_SECONDS} s`, async (t) => {
    const { m, svc, terminals } = ctx;
    const { mt4 } = terminals;
    const file = journalOf(m, mt4);
    const body = `0\t12:00:02.000\tExperts\texpert Sample (EURUSD,H1) loaded successfully\r\n`.repeat((4 * MiB) / 64);
    const versions = ['400', '401'].map((account) => {
      const v = path.join(m.base, `journal-${account}.log`);
      fs.writeFileSync(v, startLine(4) + '\r\n' + body + loginLine(account) + '\r\n');
      fs.utimesSync(v, T0, T0);
      return v;
    });
    fs.rmSync(file);
    fs.linkSync(versions[0], file);
    const request = expectOneOf('mt4 777', {
      path: '/lookup?account=777&platform=mt4',
      texts: {
        account400: docs.mt4NotActive('777', '400'),
        account401: docs.mt4NotActive('777', '401'),
        noJournal: docs.mt4Unverified('777', null),
        journalGoneWhileRead: docs.mt4Unverified('777', file),
      },
    });
    const tally = new Tally();
    const churn = await withChurn(m, 'replace', { file, versions }, () =>
      drive(svc.port, { keepAlive: 1, fresh: 1, seconds: FAULT_SECONDS, minAnswers: 40, requests: [request], tally }),
    );
    t.diagnostic(`${churn.turns} turns; ${tally.summary()}; ${JSON.stringify(request.seen)}`);
    assert.equal(tally.failed, 0, tally.summary());
    assert.ok(request.seen.account400 > 0 && request.seen.account401 > 0, JSON.stringify(request.seen));
    const hwm = reading(svc.child.pid).hwmKiB * 1024;
    t.diagnostic(`peak memory ${(hwm / MiB).toFixed(1)} MiB`);
    // Two lookups at a time, each holding at most one 4 MiB journal and its text.
    assert.ok(hwm < 64 * MiB + 2 * 2.5 * 4 * MiB, `peak memory ${hwm} bytes`);
    await assertBackToIdle(t, svc, idle);
  });
});

// ---- large journals ----

// A service on a machine whose mt4 journal is written by `write(fd)`; the lookup of another
// account must name the login line at the journal's end, and peak memory stay below 2.5 times
// the file plus 64 MiB.
async function largeJournal(t, bytes, write) {
  let ctx;
  try {
    ctx = await serviceOn((m, { mt4 }) => {
      lay(m, [mt4]);
      const fd = fs.openSync(journalOf(m, mt4), 'w');
      try {
        write(fd);
      } finally {
        fs.closeSync(fd);
      }
      fs.utimesSync(journalOf(m, mt4), T0, T0);
    }, { keep: false });
    const { m, svc, terminals } = ctx;
    const size = fs.statSync(journalOf(m, terminals.mt4)).size;
    assert.ok(size >= bytes, `journal of ${size} bytes`);
    const before = reading(svc.child.pid).hwmKiB * 1024;
    const lookup = send(svc.port, { path: '/lookup?account=777&platform=mt4' }, { timeoutMs: 120000 });
    await sleep(50);
    const health = await send(svc.port, { path: '/health' });
    const answer = await lookup;
    const hwm = reading(svc.child.pid).hwmKiB * 1024;
    t.diagnostic(
      `${(size / MiB).toFixed(0)} MiB journal: answered in ${answer.ms} ms (/health meanwhile in ${health.ms} ms), ` +
        `peak memory ${(hwm / MiB).toFixed(0)} MiB (${((hwm - before) / size).toFixed(2)} x the file)`,
    );
    assert.equal(health.text, '{"status":"ok"}');
    assert.equal(answer.text, standardDocs(m, terminals).mt4NotActive('777', '400'));
    assert.ok(hwm < 2.5 * size + 64 * MiB, `peak memory ${hwm} bytes for a journal of ${size}`);
  } finally {
    await stopService(ctx);
  }
}

// A journal in the given encoding: a start line, lines of text, and the login line at the end.
function encodedJournal(bytes, encode, line) {
  return (fd) => {
    const head = encode.bom ?? Buffer.alloc(0);
    fs.writeSync(fd, Buffer.concat([head, encode(startLine(4) + '\r\n')]));
    const block = encode(line.repeat(Math.ceil((1 << 20) / line.length)));
    for (let written = 0; written < bytes; written += block.length) fs.writeSync(fd, block);
    fs.writeSync(fd, encode(loginLine('400') + '\r\n'));
  };
}
const utf16le = Object.assign((s) => Buffer.from(s, 'utf16le'), { bom: Buffer.from([0xff, 0xfe]) });
const utf8 = (s) => Buffer.from(s, 'utf8');
// Cyrillic in the Windows-1251 code page: bytes from 0xC0 up, which are not UTF-8.
const cp1251 = (s) => Buffer.from([...s].map((c) => (c >= 'А' && c <= 'я' ? c.charCodeAt(0) - 0x410 + 0xc0 : c.charCodeAt(0))));
const russian = '0\t12:00:02.000\tТерминал\tподключение к торговому серверу восстановлено\r\n';
const english = '0\t12:00:02.000\tExperts\texpert Sample (EURUSD,H1) loaded successfully\r\n';

describe('large journals', { skip: !onLinux && 'observes the service through /proc' }, () => {
  test(`a journal of ${BIG_LOG_MIB} MiB, mostly a hole of NUL bytes`, async (t) => {
    const size = BIG_LOG_MIB * MiB;
    await largeJournal(t, size, (fd) => {
      // Whole lines of text first, so that the encoding test sees plain text, then a hole.
      const head = [startLine(4), ...Array(4).fill(english.trimEnd())].join('\r\n') + '\r\n';
      const tail = '\r\n' + loginLine('400') + '\r\n';
      fs.ftruncateSync(fd, size);
      fs.writeSync(fd, head, 0);
      fs.writeSync(fd, tail, size - Buffer.byteLength(tail));
    });
  });

  const encodings = [
    ['UTF-16LE, English', utf16le, english],
    ['UTF-16LE, Russian', utf16le, russian],
    ['UTF-8, Russian', utf8, russian],
  ];
  for (const [name, encode, line] of encodings) {
    test(`a journal of ${ENCODED_LOG_MIB} MiB in ${name}`, (t) => largeJournal(t, ENCODED_LOG_MIB * MiB, encodedJournal(ENCODED_LOG_MIB * MiB, encode, line)));
  }
  test(`a journal of ${ENCODED_LOG_MIB} MiB in a single-byte code page`, (t) =>
    largeJournal(t, ENCODED_LOG_MIB * MiB, encodedJournal(ENCODED_LOG_MIB * MiB, cp1251, russian)),
  );
});

// ---- afterwards ----

describe('afterwards', { skip: !onLinux && 'observes the service through /proc' }, () => {
  test('every service is back to the thread count it had when idle', async (t) => {
    const services = kept.filter((ctx) => ctx.idle);
    for (const ctx of services) assert.equal(ctx.svc.exitCode, null, `a service ended: ${ctx.svc.stderr}`);
    const readings = await Promise.all(
      services.map((ctx) => settle(ctx.svc.child.pid, (r) => r.threads <= ctx.idle.threads, THREAD_SETTLE_SECONDS * 1000)),
    );
    services.forEach((ctx, i) => {
      t.diagnostic(`service ${i + 1}: ${readings[i].threads} threads (idle ${ctx.idle.threads})`);
      assert.ok(readings[i].threads <= ctx.idle.threads, `service ${i + 1}: idle ${ctx.idle.threads} threads, now ${readings[i].threads}`);
      assert.deepEqual(childrenOf(ctx.svc.child.pid), []);
    });
  });
});
