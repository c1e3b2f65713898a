// The watcher end to end: the built binary with --watch-interval 1 on a fake machine whose tools'
// output changes between passes. Events in /events in order (a change counts once two passes
// have seen it), the events file read back after a restart with ids going on, /events's query,
// a pass that cannot read the process list, the counters in /metrics, and the webhook's file:
// its refusals, its URL never shown, and a loopback receiver that gets every event in order, also
// after it answered 500, refused connections or redirected for a while, and across a restart
// during such an outage.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { terminalsOf } from '../support/documents.mjs';
import { layMachine } from '../support/scenario.mjs';
import { freePort, getJson, makeMachine, serviceBinary, startService, TEST_OFFSET } from '../support/service.mjs';

// How long a test waits for what the watcher should do within a few passes: a bound that tells
// "it happened" from "it never will", not a measure.
const WAIT_MS = 30000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A process that is no terminal: a machine's process list is never empty.
const SYSTEM = { pid: 4, name: 'System' };
const TIME = new RegExp(`^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}${TEST_OFFSET.replace('+', '\\+')}$`);

// Each event as "kind pid account" for comparing sequences.
const brief = (events) => events.map((e) => `${e.kind} ${e.pid} ${e.account}`);

async function eventsOf(svc, query = 'limit=1000') {
  const r = await getJson(svc, `/events?${query}`);
  assert.equal(r.status, 200, r.text);
  return r.json.events;
}

// The events once `done(events)` holds; fails with what there was when it never does.
async function waitForEvents(svc, done, what) {
  const deadline = Date.now() + WAIT_MS;
  let events = [];
  while (Date.now() < deadline) {
    events = await eventsOf(svc);
    if (done(events)) return events;
    await sleep(100);
  }
  assert.fail(`${what}; the events were: ${JSON.stringify(brief(events))}`);
}

// Waits until the tool has been run `more` more times than `from` (its calls so far).
async function waitForRuns(m, tool, from, more = 1) {
  const deadline = Date.now() + WAIT_MS;
  while (m.calls(tool).length < from + more) {
    if (Date.now() > deadline) assert.fail(`${tool} did not run again`);
    await sleep(10);
  }
}

describe('watching the terminals', () => {
  let m, svc, t, eventsFile, logFile;
  const start = () =>
    startService(m, { args: ['--watch-interval', '1', '--events-file', 'events.jsonl', '--log-file', logFile, '--tool-timeout', '1'] });

  before(async () => {
    m = makeMachine();
    t = terminalsOf(m);
    eventsFile = path.join(m.cwd, 'events.jsonl');
    logFile = path.join(m.base, 'service.log');
    layMachine(m, [t.mt5, t.mt4], { extraProcesses: [SYSTEM] });
    svc = await start();
  });
  after(async () => {
    await svc.stop();
    m.cleanup();
  });

  test('the baseline, then each change once it has held for two passes, in order', async () => {
    let events = await waitForEvents(svc, (e) => e.length >= 1, 'no watch_started');
    assert.deepEqual(events, [{
      id: 1, time: events[0].time, kind: 'watch_started', pid: null, process_name: null, account: null,
      server: null, host: null, port: null, access_point: null, previous: null, text: 'Watching 2 terminals.',
    }]);
    assert.match(events[0].time, TIME);

    // A disconnection seen by one pass only: no event. The next netstat run alone prints the table
    // without 4312's connection (the fake tool's one-time output), the runs after it the usual one.
    layMachine(m, [{ ...t.mt5, connections: [] }, t.mt4], { extraProcesses: [SYSTEM] });
    const flap = fs.readFileSync(path.join(m.scenario, 'netstat.stdout'));
    layMachine(m, [t.mt5, t.mt4], { extraProcesses: [SYSTEM] });
    const runs = m.calls('netstat').length;
    fs.writeFileSync(path.join(m.scenario, 'netstat.once'), flap);
    await waitForRuns(m, 'netstat', runs, 3);
    assert.equal(fs.existsSync(path.join(m.scenario, 'netstat.once')), false, 'the flap was seen');
    assert.deepEqual(brief(await eventsOf(svc)), ['watch_started null null'], 'a flap of one pass is no event');

    // 4312 loses its connection and 900 moves to another server, in the same table.
    layMachine(m, [{ ...t.mt5, connections: [] }, { ...t.mt4, connections: ['198.51.100.9:443'] }], { extraProcesses: [SYSTEM] });
    events = await waitForEvents(svc, (e) => e.length >= 3, 'no disconnection and server change');
    assert.deepEqual(brief(events.slice(1)), ['disconnected 4312 500', 'server_changed 900 400']);
    const [lost, moved] = events.slice(1);
    assert.equal(lost.text, 'Terminal 4312 (account 500) lost its connection to 203.0.113.7:443 (Broker-Demo, Access Point EU).');
    assert.deepEqual(
      { host: lost.host, port: lost.port, previous: lost.previous },
      { host: null, port: null, previous: { account: '500', server: 'Broker-Demo', host: '203.0.113.7', port: 443, access_point: 'Access Point EU' } },
    );
    assert.equal(moved.text, 'Terminal 900 (account 400) moved from 198.51.100.2:1950 (Broker-Demo, Access Point EU) to 198.51.100.9:443 (Broker-Demo, Access Point EU).');
    assert.equal(moved.previous.host, '198.51.100.2');
    assert.equal(moved.host, '198.51.100.9');

    // 900 ends and a terminal 5000 starts, connected: the exit first, then the start and its
    // connection.
    const fresh = { pid: 5000, name: 'terminal64.exe', exeDir: path.join(m.base, 'apps/MT5b'), account: '700', connections: ['203.0.113.7:443'] };
    layMachine(m, [{ ...t.mt5, connections: [] }, fresh], { extraProcesses: [SYSTEM] });
    events = await waitForEvents(svc, (e) => e.length >= 6, 'no exit and start');
    assert.deepEqual(brief(events.slice(3)), ['terminal_exited 900 400', 'terminal_started 5000 700', 'connected 5000 700']);
    assert.equal(events[3].text, 'Terminal 900 (account 400) exited.');
    assert.equal(events[4].text, 'Terminal 5000 (account 700) started.');
    assert.equal(events[5].text, 'Terminal 5000 (account 700) connected to 203.0.113.7:443 (Broker-Demo, Access Point EU).');
    assert.deepEqual(events.map((e) => e.id), [1, 2, 3, 4, 5, 6]);
    for (const e of events) assert.match(e.time, TIME);
    assert.ok(events.every((e, i) => i === 0 || e.time >= events[i - 1].time), 'times in order');

    // The counters by account, every account seen from 0, and the time of the last pass.
    const metrics = await (await fetch(svc.url + '/metrics')).text();
    for (const line of [
      'trading_terminal_disconnections_total{account="500"} 1',
      'trading_terminal_disconnections_total{account="400"} 0',
      'trading_terminal_server_changes_total{account="400"} 1',
      'trading_terminal_server_changes_total{account="700"} 0',
      'trading_live_lookup_events_write_failures_total 0',
    ]) {
      assert.ok(metrics.split('\n').includes(line), line);
    }
    const last = Number(metrics.match(/^trading_live_lookup_watch_last_pass_timestamp_seconds (\S+)$/m)?.[1]);
    assert.ok(Math.abs(last - Date.now() / 1000) < 60, `last pass at ${last}`);
    assert.doesNotMatch(metrics, /notification/, 'no notifier: no notifier families');
  });

  test('/events: since, limit and account, and 400 for values it cannot use', async () => {
    const all = await eventsOf(svc);
    assert.ok(all.length >= 6);
    const ids = (events) => events.map((e) => e.id);
    assert.deepEqual(ids(await eventsOf(svc, 'since=2')), ids(all).filter((id) => id > 2));
    assert.deepEqual(ids(await eventsOf(svc, 'since=1&limit=2')), [2, 3]);
    assert.deepEqual(ids(await eventsOf(svc, '')).slice(0, 6), [1, 2, 3, 4, 5, 6]);
    assert.deepEqual(brief(await eventsOf(svc, 'account=400')).slice(0, 2), ['server_changed 900 400', 'terminal_exited 900 400']);
    assert.deepEqual(await eventsOf(svc, `since=${all.at(-1).id}`), []);
    assert.deepEqual(await eventsOf(svc, 'account=nobody'), []);

    const since = '{"error":"Invalid since: a whole number from 0 expected."}';
    const limit = '{"error":"Invalid limit: a whole number from 1 to 1000 expected."}';
    for (const [query, body] of [
      ['since=-1', since], ['since=abc', since], ['since=1.5', since], ['since=99999999999999999999', since],
      ['limit=0', limit], ['limit=1001', limit], ['limit=ten', limit],
    ]) {
      const r = await getJson(svc, `/events?${query}`);
      assert.equal(r.status, 400, query);
      assert.equal(r.text, body, query);
      assert.equal(r.headers.get('access-control-allow-origin'), null, query);
    }
    const post = await getJson(svc, '/events', { method: 'POST', body: '{}' });
    assert.equal(post.status, 405);
    const head = await fetch(svc.url + '/events', { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get('content-type'), 'application/json');
  });

  test('a process list that cannot be read gives no event, and is logged once', async () => {
    const before = await eventsOf(svc);
    fs.writeFileSync(path.join(m.scenario, 'tasklist.sleep'), 'forever');
    try {
      await waitForRuns(m, 'tasklist', m.calls('tasklist').length, 3);
      assert.deepEqual(await eventsOf(svc), before, 'no terminal is gone for a pass that saw nothing');
    } finally {
      fs.rmSync(path.join(m.scenario, 'tasklist.sleep'));
    }
    await waitForRuns(m, 'tasklist', m.calls('tasklist').length, 3);
    assert.deepEqual(await eventsOf(svc), before);
    const line = 'watcher: the process list cannot be read; no events until it can';
    assert.equal(svc.stderr.split('\n').filter((l) => l === line).length, 1, svc.stderr);
    assert.ok(svc.stderr.includes('watcher: the process list is read again'), svc.stderr);
    assert.ok(fs.readFileSync(logFile, 'utf8').includes(line));
  });

  test('the events file is read back after a restart, and ids go on', async () => {
    const before = await eventsOf(svc);
    await svc.stop();
    const lines = fs.readFileSync(eventsFile, 'utf8').split('\n');
    assert.equal(lines.pop(), '');
    assert.deepEqual(lines.map((l) => JSON.parse(l)), before);

    svc = await start();
    const events = await waitForEvents(svc, (e) => e.length > before.length, 'no watch_started after the restart');
    assert.deepEqual(events.slice(0, before.length), before);
    const restarted = events[before.length];
    assert.equal(restarted.kind, 'watch_started');
    assert.equal(restarted.id, before.at(-1).id + 1);
    assert.equal(restarted.text, 'Watching 2 terminals.');
  });
});

describe('watching: settings', () => {
  test('a console watches nothing unless asked: /events lists nothing and no tool runs', async () => {
    const m = makeMachine();
    try {
      layMachine(m, [terminalsOf(m).mt5], { extraProcesses: [SYSTEM] });
      const svc = await startService(m);
      try {
        await sleep(1500);
        const r = await getJson(svc, '/events');
        assert.equal(r.status, 200);
        assert.equal(r.text, '{"events":[]}');
        assert.equal(r.headers.get('access-control-allow-origin'), null);
        assert.deepEqual(m.calls('tasklist'), []);
        assert.doesNotMatch(await (await fetch(svc.url + '/metrics')).text(), /watch_last_pass|disconnections_total/);
      } finally {
        await svc.stop();
      }
    } finally {
      m.cleanup();
    }
  });

  test('--help lists the watcher settings; bad values end the start with one line and status 2', () => {
    const run = (args) => spawnSync(serviceBinary, args, { encoding: 'utf8', timeout: 10000 });
    const help = run(['--help']).stdout;
    for (const [flag, variable] of [['watch-interval', 'WATCH_INTERVAL'], ['events-file', 'EVENTS_FILE'], ['notify-url-file', 'NOTIFY_URL_FILE']]) {
      assert.ok(help.includes(`--${flag} (${variable})`), flag);
    }
    const m = makeMachine();
    try {
      const words = m.write('words.url', 'secret-hook-path is no URL\n');
      const missing = path.join(m.base, 'missing.url');
      for (const [args, line] of [
        [['--watch-interval', '0.5'], 'invalid --watch-interval "0.5": 0 (off) or seconds from 1 expected'],
        [['--notify-url-file', words], `invalid --notify-url-file "${words}": an http or https URL expected on the file's first line`],
        [['--notify-url-file', missing], `invalid --notify-url-file "${missing}": the file cannot be read or is larger than 64 KiB`],
      ]) {
        const r = run(args);
        assert.equal(r.status, 2, args.join(' '));
        assert.equal(r.stdout, '');
        assert.equal(r.stderr, `trading-live-lookup: ${line}\n`);
        assert.ok(!r.stderr.includes('secret-hook-path'));
      }
    } finally {
      m.cleanup();
    }
  });

  test('the Linux build refuses an https webhook at start with one line that names the file', async () => {
    const m = makeMachine();
    try {
      const file = m.write('tls.url', 'https://127.0.0.1/secret-hook-path\n');
      // Where the build would serve, it does so on a free loopback port, briefly.
      const args = ['--notify-url-file', file, '--host', '127.0.0.1', '--port', String(await freePort())];
      const r = spawnSync(serviceBinary, args, { encoding: 'utf8', timeout: 3000 });
      assert.equal(r.status, 2);
      assert.match(r.stderr, new RegExp(`^trading-live-lookup: invalid --notify-url-file "${file}": [^\\n]+\\n$`));
      assert.ok(!r.stderr.includes('secret-hook-path'));
    } finally {
      m.cleanup();
    }
  });
});

describe('watching: the webhook', () => {
  let m, svc, receiver, received, hookFile, logFile;
  const SECRET = 'secret-hook-path-7f3a';

  before(async () => {
    m = makeMachine();
    received = [];
    receiver = http.createServer((req, res) => {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        received.push({ method: req.method, url: req.url, type: req.headers['content-type'], body });
        res.writeHead(200).end();
      });
    });
    await new Promise((r) => receiver.listen(0, '127.0.0.1', r));
    hookFile = m.write('hook.url', `http://127.0.0.1:${receiver.address().port}/hooks/${SECRET}\n`);
    logFile = path.join(m.base, 'service.log');
    layMachine(m, [terminalsOf(m).mt5], { extraProcesses: [SYSTEM] });
    svc = await startService(m, {
      args: ['--watch-interval', '1', '--events-file', 'events.jsonl', '--log-file', logFile],
      env: { NOTIFY_URL_FILE: hookFile },
    });
    await waitForEvents(svc, (e) => e.length >= 1, 'no watch_started');
    layMachine(m, [{ ...terminalsOf(m).mt5, connections: [] }], { extraProcesses: [SYSTEM] });
    await waitForEvents(svc, (e) => e.length >= 2, 'no disconnection');
  });
  after(async () => {
    await svc.stop();
    await new Promise((r) => receiver.close(r));
    m.cleanup();
  });

  test('the URL never shows in the output, the log or /metrics', async () => {
    const metrics = await (await fetch(svc.url + '/metrics')).text();
    assert.match(metrics, /^trading_live_lookup_notifications_queued \d+$/m);
    assert.match(metrics, /^trading_live_lookup_notification_failures_total \d+$/m);
    assert.match(metrics, /^trading_live_lookup_notifications_dropped_total \d+$/m);
    const events = await (await fetch(svc.url + '/events')).text();
    for (const [where, text] of [['stdout', svc.stdout], ['stderr', svc.stderr], ['log', fs.readFileSync(logFile, 'utf8')], ['metrics', metrics], ['events', events]]) {
      assert.ok(!text.includes(SECRET), where);
      assert.ok(!text.includes('/hooks/'), where);
    }
  });

  test('a loopback receiver gets every event in order, as JSON', async () => {
    const deadline = Date.now() + WAIT_MS;
    while (received.length < 2 && Date.now() < deadline) await sleep(100);
    const events = await eventsOf(svc);
    assert.equal(received.length, events.length);
    for (const [i, r] of received.entries()) {
      assert.equal(r.method, 'POST');
      assert.equal(r.url, `/hooks/${SECRET}`);
      assert.match(r.type, /^application\/json/);
      const body = JSON.parse(r.body);
      assert.equal(body.id, events[i].id);
      assert.equal(body.kind, events[i].kind);
      assert.equal(body.text, events[i].text);
    }
    assert.deepEqual(JSON.parse(received[1].body).kind, 'disconnected');
  });
});

// A loopback receiver that records every request (its path, the event's id, the status it got)
// and answers as its mode says: 'ok' 200, 'fail' 500, 'redirect' 302 to another of its own
// paths; 'closed' closes its port, so that connections are refused, until another mode opens the
// same port again.
async function makeReceiver() {
  const STATUS = { ok: 200, fail: 500, redirect: 302 };
  const r = { mode: 'ok', requests: [], outageMs: 0 };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      let id;
      try {
        id = JSON.parse(body).id;
      } catch {}
      const status = STATUS[r.mode];
      r.requests.push({ url: req.url, id, status });
      res.writeHead(status, status === 302 ? { location: `http://127.0.0.1:${r.port}/elsewhere` } : {}).end();
    });
  });
  const listen = (port) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    });
  const close = () =>
    new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    });
  await listen(0);
  r.port = server.address().port;
  // How long the last outage lasted: the pauses between tries double, so the next try after it may
  // come as long again after it ended.
  let downSince;
  r.set = async (mode) => {
    if (mode === 'closed' && r.mode !== 'closed') await close();
    if (mode !== 'closed' && r.mode === 'closed') await listen(r.port);
    if (mode !== 'ok' && r.mode === 'ok') downSince = Date.now();
    if (mode === 'ok' && r.mode !== 'ok') r.outageMs = Date.now() - downSince;
    r.mode = mode;
  };
  r.delivered = () => r.requests.filter((q) => q.status === 200).map((q) => q.id);
  r.stop = () => (r.mode === 'closed' ? Promise.resolve() : close());
  return r;
}

async function waitUntil(check, what, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(what);
    await sleep(100);
  }
}

const metricOf = async (svc, name) =>
  Number((await (await fetch(svc.url + '/metrics')).text()).match(new RegExp(`^${name} (\\d+)$`, 'm'))?.[1]);

describe('watching: the webhook through outages', () => {
  const SECRET = 'secret-hook-path-c41e';
  const HOOK = `/hooks/${SECRET}`;
  // Every machine, receiver and run of these tests, for the check of their output at the end.
  const rigs = [];

  // A machine with one connected terminal, a receiver, and the service watching every second
  // with an events file and the receiver's URL; start() starts it (again).
  async function webhookRig() {
    const m = makeMachine();
    const receiver = await makeReceiver();
    const rig = { m, receiver, runs: [], logFile: path.join(m.base, 'service.log') };
    rigs.push(rig);
    rig.hookFile = m.write('hook.url', `http://127.0.0.1:${receiver.port}${HOOK}\n`);
    rig.eventsFile = path.join(m.cwd, 'events.jsonl');
    layMachine(m, [terminalsOf(m).mt5], { extraProcesses: [SYSTEM] });
    // Resolves with the events once the start's first pass has given its watch_started.
    rig.start = async () => {
      const kept = fs.existsSync(rig.eventsFile) ? fs.readFileSync(rig.eventsFile, 'utf8').split('\n').length - 1 : 0;
      rig.svc = await startService(m, {
        args: ['--watch-interval', '1', '--events-file', 'events.jsonl', '--notify-url-file', rig.hookFile, '--log-file', rig.logFile],
      });
      rig.runs.push(rig.svc);
      const events = await waitForEvents(rig.svc, (e) => e.length > kept, 'no watch_started');
      assert.equal(events.at(-1).kind, 'watch_started');
      return events;
    };
    // The terminal loses or regains its connection; resolves with the events once it is one.
    rig.flip = async (connected) => {
      const n = (await eventsOf(rig.svc)).length;
      layMachine(m, [{ ...terminalsOf(m).mt5, connections: connected ? terminalsOf(m).mt5.connections : [] }], { extraProcesses: [SYSTEM] });
      return waitForEvents(rig.svc, (e) => e.length > n, `no ${connected ? 'connection' : 'disconnection'}`);
    };
    // Resolves once the receiver has answered 200 to each of the events.
    rig.deliveredAll = (events) =>
      waitUntil(
        () => events.every((e) => receiver.delivered().includes(e.id)),
        `not every event delivered: ${JSON.stringify(events.map((e) => e.id))}; the receiver got ${JSON.stringify(receiver.requests)}`,
        WAIT_MS + receiver.outageMs,
      );
    await rig.start();
    return rig;
  }

  after(async () => {
    for (const rig of rigs) {
      for (const svc of rig.runs) await svc.stop();
      await rig.receiver.stop();
      rig.m.cleanup();
    }
  });

  // The requests, all of them at the URL's path, come in id order: an event comes again only
  // while it is the one being tried, and never once a later one came.
  const assertInOrder = (requests) => {
    for (const q of requests) assert.equal(q.url, HOOK, JSON.stringify(q));
    const ids = requests.map((q) => q.id);
    assert.ok(ids.every((id, i) => i === 0 || id >= ids[i - 1]), `ids out of order: ${JSON.stringify(ids)}`);
  };

  for (const [what, mode, status] of [
    ['answers 500', 'fail', 500],
    ['refuses connections', 'closed', undefined],
    ['redirects to another of its paths', 'redirect', 302],
  ]) {
    test(`a receiver that ${what} for a while gets every event in order once it answers 200`, async () => {
      const rig = await webhookRig();
      const { receiver } = rig;
      await rig.deliveredAll(await eventsOf(rig.svc));
      const failures = await metricOf(rig.svc, 'trading_live_lookup_notification_failures_total');

      await receiver.set(mode);
      await rig.flip(false);
      await rig.flip(true);
      await waitUntil(
        async () => (await metricOf(rig.svc, 'trading_live_lookup_notification_failures_total')) > failures,
        'no failed try counted',
      );
      await receiver.set('ok');

      const events = await eventsOf(rig.svc);
      assert.deepEqual(brief(events), ['watch_started null null', 'disconnected 4312 500', 'connected 4312 500']);
      await rig.deliveredAll(events);
      assertInOrder(receiver.requests);
      assert.deepEqual([...new Set(receiver.requests.map((q) => q.id))], events.map((e) => e.id));
      assert.deepEqual([...new Set(receiver.delivered())], events.map((e) => e.id));
      if (status) assert.ok(receiver.requests.some((q) => q.status === status), `no request answered ${status}`);
      assert.equal(await metricOf(rig.svc, 'trading_live_lookup_notifications_dropped_total'), 0);
    });
  }

  test('a restart during an outage: what was not delivered comes after it, in order, and nothing delivered before', async () => {
    const rig = await webhookRig();
    const { receiver } = rig;
    await rig.deliveredAll(await rig.flip(false));

    await receiver.set('fail');
    await rig.flip(true);
    const undelivered = (await rig.flip(false)).slice(2);
    await rig.svc.stop();
    assert.equal(rig.svc.exitCode, 0, 'stopped during an outage, and on its own');
    const mark = receiver.requests.length;

    const events = await rig.start();
    assert.deepEqual(brief(events), [
      'watch_started null null', 'disconnected 4312 500', 'connected 4312 500', 'disconnected 4312 500', 'watch_started null null',
    ]);
    await receiver.set('ok');
    await rig.deliveredAll(events);

    assertInOrder(receiver.requests);
    const since = receiver.requests.slice(mark).map((q) => q.id);
    assert.equal(since[0], undelivered[0].id, `after the restart: ${JSON.stringify(since)}`);
    assert.deepEqual([...new Set(since)], events.slice(2).map((e) => e.id));
    assert.deepEqual([...new Set(receiver.delivered())], events.map((e) => e.id));

    // Without its cursor file a start sends only what happens from then on: the history is no news.
    await rig.svc.stop();
    fs.rmSync(`${rig.eventsFile}.sent`);
    const start = receiver.requests.length;
    const restarted = (await rig.start()).at(-1);
    await rig.deliveredAll([restarted]);
    assert.deepEqual(receiver.requests.slice(start).map((q) => q.id), [restarted.id]);
  });

  test("the URL's path shows nowhere in the output or the log of these runs, failures included", () => {
    const stderr = rigs.flatMap((rig) => rig.runs.map((svc) => svc.stderr)).join('');
    assert.match(stderr, /not delivered \(the receiver answered 500\)/);
    assert.match(stderr, /not delivered \(connect: /);
    assert.match(stderr, /redirects are not followed/);
    for (const rig of rigs) {
      assert.ok(stderr.includes(rig.hookFile), 'the lines name the file');
      for (const [where, text] of [
        ...rig.runs.flatMap((svc, i) => [[`stdout ${i}`, svc.stdout], [`stderr ${i}`, svc.stderr]]),
        ['log', fs.readFileSync(rig.logFile, 'utf8')],
      ]) {
        assert.ok(!text.includes(SECRET), where);
        assert.ok(!text.includes('/hooks/'), where);
      }
    }
  });
});
