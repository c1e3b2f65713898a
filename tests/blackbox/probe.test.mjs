// The round trip to the terminals' servers, end to end: the built binary with the watcher on and
// --probe-interval set, on a fake machine whose connection table puts the terminals' connections
// on loopback listeners this test holds. A listener that accepts gives a figure and true, a
// closed port false and null, many terminals on one server one measurement of three
// handshakes with nothing sent, two measurements without an answer server_unreachable and an
// answer after them server_reachable. Without --probe-interval a listener sees no connection at
// all. Every address here is a loopback one: nothing leaves the machine.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import net from 'node:net';
import { after, describe, test } from 'node:test';

import { layMachine } from '../support/scenario.mjs';
import { freePort, getJson, makeMachine, startService, TEST_OFFSET } from '../support/service.mjs';

// How long a test waits for what the watcher and the prober should do within a few intervals:
// a bound that tells "it happened" from "it never will", not a measure.
const WAIT_MS = 30000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SYSTEM = { pid: 4, name: 'System' };
const TIME = new RegExp(`^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}${TEST_OFFSET.replace('+', '\\+')}$`);

// A listener on 127.0.0.1 that accepts and counts the connections and the bytes they send.
async function listener(port = 0) {
  const l = { connections: 0, bytes: 0, closed: 0 };
  l.server = net.createServer((s) => {
    l.connections += 1;
    s.on('data', (d) => { l.bytes += d.length; });
    s.on('close', () => { l.closed += 1; });
    s.on('error', () => {});
  });
  await new Promise((resolve) => l.server.listen(port, '127.0.0.1', resolve));
  l.port = l.server.address().port;
  l.close = () => new Promise((resolve) => l.server.close(resolve));
  return l;
}

async function waitFor(check, what) {
  const deadline = Date.now() + WAIT_MS;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await sleep(100);
  }
  assert.fail(what);
}

const terminal = (m, pid, connections) => ({
  pid, name: 'terminal64.exe', exeDir: `${m.base}/apps/T${pid}`, account: String(pid * 10), connections,
});

const byPid = async (svc) => {
  const r = await getJson(svc, '/terminals');
  assert.equal(r.status, 200, r.text);
  return Object.fromEntries(r.json.terminals.map((t) => [t.pid, t]));
};

describe('the round trip to the terminals\' servers', () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });
  async function serve(args, terminals) {
    const m = makeMachine();
    layMachine(m, terminals(m), { extraProcesses: [SYSTEM] });
    const svc = await startService(m, { args: ['--watch-interval', '1', '--tool-timeout', '5', ...args] });
    cleanups.push(async () => { await svc.stop(); m.cleanup(); });
    return { m, svc };
  }

  test('a listener that accepts: a figure and true, once for two terminals; a closed port: false and null', async () => {
    const open = await listener();
    cleanups.push(open.close);
    const closedPort = await freePort();
    const { svc } = await serve(['--probe-interval', '3600'], (m) => [
      terminal(m, 11, [`127.0.0.1:${open.port}`]),
      terminal(m, 12, [`127.0.0.1:${open.port}`]),
      terminal(m, 13, [`127.0.0.1:${closedPort}`]),
      terminal(m, 14, []),
    ]);
    const t = await waitFor(async () => {
      const doc = await byPid(svc);
      return doc[11].server_reachable !== null && doc[13].server_reachable !== null ? doc : null;
    }, 'no measurement shows in /terminals');

    for (const pid of [11, 12]) {
      assert.equal(t[pid].server_reachable, true);
      assert.equal(typeof t[pid].server_rtt_ms, 'number');
      // On loopback a handshake answers well within its limit.
      assert.ok(t[pid].server_rtt_ms >= 0 && t[pid].server_rtt_ms < 2000, String(t[pid].server_rtt_ms));
      assert.ok(t[pid].server_rtt_min_ms <= t[pid].server_rtt_ms);
      assert.match(t[pid].server_rtt_at, TIME);
    }
    assert.deepEqual(t[11].server_rtt_at, t[12].server_rtt_at);
    assert.deepEqual(
      [t[13].server_reachable, t[13].server_rtt_ms, t[13].server_rtt_min_ms],
      [false, null, null],
    );
    assert.match(t[13].server_rtt_at, TIME);
    assert.deepEqual(
      [t[14].server_reachable, t[14].server_rtt_ms, t[14].server_rtt_min_ms, t[14].server_rtt_at],
      [null, null, null, null],
    );
    // The members come after the session's and before the connection's.
    const text = (await getJson(svc, '/terminals')).text;
    assert.match(text, /"broker":null,"server_rtt_ms":[0-9.e-]+,"server_rtt_min_ms":[0-9.e-]+,"server_rtt_at":"[^"]+","server_reachable":true,"connected":true/);

    // Two terminals on one server: one measurement, three handshakes, nothing sent on them.
    await waitFor(() => open.closed >= 3, 'the three handshakes did not close');
    assert.equal(open.connections, 3);
    assert.equal(open.bytes, 0);

    const metrics = await (await fetch(svc.url + '/metrics')).text();
    const series = metrics.split('\n').filter((l) => l.startsWith('trading_terminal_server_r'));
    assert.deepEqual(series.map((l) => l.replace(/ [0-9.e-]+$/, (v) => (v === ' 0' || v === ' 1' ? v : ' S'))), [
      `trading_terminal_server_rtt_seconds{pid="11",account="110",host="127.0.0.1",port="${open.port}"} S`,
      `trading_terminal_server_rtt_seconds{pid="12",account="120",host="127.0.0.1",port="${open.port}"} S`,
      `trading_terminal_server_reachable{pid="11",account="110",host="127.0.0.1",port="${open.port}"} 1`,
      `trading_terminal_server_reachable{pid="12",account="120",host="127.0.0.1",port="${open.port}"} 1`,
      `trading_terminal_server_reachable{pid="13",account="130",host="127.0.0.1",port="${closedPort}"} 0`,
    ]);
    const rtt = Number(series[0].split(' ').pop());
    assert.ok(Math.abs(rtt * 1000 - t[11].server_rtt_ms) < 1e-9, `${rtt} s against ${t[11].server_rtt_ms} ms`);
    // Prometheus reads the families as they are, where its checker is installed.
    const check = spawnSync('promtool', ['check', 'metrics'], { input: metrics, encoding: 'utf8', timeout: 60000 });
    if (!check.error) assert.equal(check.stdout + check.stderr, '');
  });

  test('a server that does not answer twice: server_unreachable; once it answers: server_reachable', async () => {
    const port = await freePort();
    const { svc } = await serve(['--probe-interval', '1', '--events-file', 'events.jsonl'], (m) => [
      terminal(m, 21, [`127.0.0.1:${port}`]),
    ]);
    const kinds = async () => (await getJson(svc, '/events?limit=1000')).json.events.filter((e) => e.kind.startsWith('server_'));
    let events = await waitFor(async () => ((await kinds()).length >= 1 ? kinds() : null), 'no server_unreachable');
    assert.deepEqual(events.map((e) => e.kind), ['server_unreachable']);
    assert.deepEqual(
      { pid: events[0].pid, account: events[0].account, host: events[0].host, port: events[0].port, server: events[0].server },
      { pid: null, account: null, host: '127.0.0.1', port, server: 'Broker-Demo' },
    );
    assert.equal(events[0].text, `Server 127.0.0.1:${port} (Broker-Demo) does not answer the handshake.`);

    const back = await listener(port);
    cleanups.push(back.close);
    events = await waitFor(async () => ((await kinds()).length >= 2 ? kinds() : null), 'no server_reachable');
    assert.deepEqual(events.map((e) => e.kind), ['server_unreachable', 'server_reachable']);
    assert.match(events[1].text, new RegExp(`^Server 127\\.0\\.0\\.1:${port} \\(Broker-Demo\\) answers again, round trip \\d+\\.\\d ms\\.$`));
  });

  test('without --probe-interval, a listener the terminals are connected to sees no connection', async () => {
    const open = await listener();
    cleanups.push(open.close);
    const { m, svc } = await serve([], (mm) => [terminal(mm, 31, [`127.0.0.1:${open.port}`])]);
    // Three passes of the watcher have seen the terminal connected.
    await waitFor(() => m.calls('netstat').length >= 3, 'the watcher made no three passes');
    const t = await byPid(svc);
    assert.deepEqual([t[31].connected, t[31].server_reachable, t[31].server_rtt_ms], [true, null, null]);
    assert.equal(open.connections, 0);
    const metrics = await (await fetch(svc.url + '/metrics')).text();
    assert.ok(!metrics.includes('trading_terminal_server_r'), metrics);
  });

  test('probing without the watcher measures nothing and says so', async () => {
    const open = await listener();
    cleanups.push(open.close);
    const m = makeMachine();
    layMachine(m, [terminal(m, 41, [`127.0.0.1:${open.port}`])], { extraProcesses: [SYSTEM] });
    const svc = await startService(m, { args: ['--probe-interval', '1'] });
    cleanups.push(async () => { await svc.stop(); m.cleanup(); });
    for (let i = 0; i < 3; i += 1) await byPid(svc);  // passes of the answers' own
    assert.ok(svc.stderr.includes('prober: off: it measures the servers the watcher sees; set --watch-interval'), svc.stderr);
    assert.equal((await byPid(svc))[41].server_reachable, null);
    assert.equal(open.connections, 0);
  });
});
