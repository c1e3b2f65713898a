// Every terminal at once, end to end: GET /terminals and GET /metrics on the built binary with
// fake tools and a fake profile; exact documents, the Host rule, no cross-origin header.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { getJson, makeMachine, rawRequest, startService, TEST_OFFSET } from '../support/service.mjs';
import { JOURNAL, layFleet } from '../support/fleet.mjs';
import { layMachine, sessionJournals } from '../support/scenario.mjs';

describe('every terminal at once', () => {
  let m, svc, f;
  const journalOf = (t) => path.join(m.appData, 'MetaQuotes/Terminal', `DATA${t.pid}`, JOURNAL);
  // The members a terminal's journal session gives, in order, null unless given; then the round
  // trip's, null while probing is off.
  const session = (facts = {}) => ({
    access_point: null, ping_ms: null, logged_in_at: null, disconnected_at: null,
    terminal_build: null, server_build: null, broker: null, ...facts,
    server_rtt_ms: null, server_rtt_min_ms: null, server_rtt_at: null, server_reachable: null,
  });
  const conn = (t, host, port) => ({ pid: t.pid, process_name: t.name, host, port, state: 'ESTABLISHED' });
  const get = (route, host) =>
    rawRequest(svc.port, `GET ${route} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`, { quietMs: 400 });

  before(async () => {
    m = makeMachine();
    svc = await startService(m);
  });
  after(async () => {
    await svc.stop();
    m.cleanup();
  });
  beforeEach(() => {
    fs.rmSync(path.join(m.appData, 'MetaQuotes'), { recursive: true, force: true });
    fs.rmSync(path.join(m.cwd, 'accounts.json'), { force: true });
    f = layFleet(m);
    m.resetCalls();
  });

  test('/terminals lists every terminal in order from one process list and one connection table', async () => {
    const r = await getJson(svc, '/terminals');
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-type'), 'application/json');
    assert.equal(r.headers.get('access-control-allow-origin'), null);
    const expected = {
      terminals: [
        {
          pid: 99, process_name: 'terminal64.exe', platform: 'mt5',
          executable_path: path.join(f.idle.exeDir, 'terminal64.exe'),
          account: '501', server_name: 'MetaQuotes-Demo', source: 'after_last_start',
          log_file: journalOf(f.idle), evidence_line: f.idle.journal[1] + '\r',
          ...session({
            access_point: 'Access Point 5', logged_in_at: `2026-12-15T12:00:01.000${TEST_OFFSET}`, terminal_build: 4410,
          }),
          connected: false, host: null, port: null, connections: [],
        },
        {
          pid: 4312, process_name: 'terminal64.exe', platform: 'mt5',
          executable_path: path.join(f.mt5.exeDir, 'terminal64.exe'),
          account: '500', server_name: 'Broker "Q"\\Live', source: 'after_last_start',
          log_file: journalOf(f.mt5), evidence_line: f.mt5.journal[1] + '\r',
          ...session({
            access_point: 'Access Point EU', ping_ms: 12.3, logged_in_at: `2026-12-15T12:00:01.234${TEST_OFFSET}`,
            terminal_build: 4410,
          }),
          connected: true, host: '203.0.113.7', port: 443,
          connections: [conn(f.mt5, '203.0.113.7', 443), conn(f.mt5, '203.0.113.8', 443)],
        },
        {
          pid: 900, process_name: 'terminal.exe', platform: 'mt4',
          executable_path: path.join(f.mt4.exeDir, 'terminal.exe'),
          account: null, server_name: null, source: null,
          log_file: journalOf(f.mt4), evidence_line: null, ...session(),
          connected: true, host: '198.51.100.2', port: 1950,
          connections: [conn(f.mt4, '198.51.100.2', 1950), conn(f.mt4, '2001:db8::5', 443)],
        },
        {
          pid: 77, process_name: 'broker.exe', platform: null,
          executable_path: path.join(f.mapped.exeDir, 'broker.exe'),
          account: '700', server_name: 'Broker-Live 3', source: 'after_last_start',
          log_file: journalOf(f.mapped), evidence_line: f.mapped.journal[0] + '\r',
          ...session({ access_point: 'Access Point EU', logged_in_at: `2026-12-15T09:00:00.000${TEST_OFFSET}` }),
          connected: true, host: '192.0.2.10', port: 443, connections: [conn(f.mapped, '192.0.2.10', 443)],
        },
      ],
    };
    assert.deepEqual(r.json, expected);
    assert.equal(r.text, JSON.stringify(expected)); // members in record order, compact
    // One discovery pass: one process list, one connection table, one process query per terminal.
    assert.equal(m.calls('tasklist').length, 1);
    assert.equal(m.calls('netstat').length, 1);
    assert.equal(m.calls('powershell').length, 4);
    // The command line, which the process query returns, never reaches the answer.
    assert.ok(!r.text.includes('hunter2'));
  });

  test('/metrics: one series per terminal and per connection, labels escaped, the pass timed', async () => {
    const r = await fetch(svc.url + '/metrics');
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('content-type'), 'text/plain; version=0.0.4; charset=utf-8');
    assert.equal(r.headers.get('access-control-allow-origin'), null);
    const text = await r.text();
    const duration = text.match(/^trading_live_lookup_scrape_duration_seconds (\S+)$/m);
    assert.ok(duration && Number(duration[1]) >= 0 && Number(duration[1]) < 60, text);
    assert.equal(
      text.replace(duration[0], 'trading_live_lookup_scrape_duration_seconds D'),
      [
        '# HELP trading_terminal_connected Whether the terminal process has an established connection to its trading server (1) or not (0).',
        '# TYPE trading_terminal_connected gauge',
        'trading_terminal_connected{pid="99",process_name="terminal64.exe",platform="mt5",account="501",server_name="MetaQuotes-Demo"} 0',
        'trading_terminal_connected{pid="4312",process_name="terminal64.exe",platform="mt5",account="500",server_name="Broker \\"Q\\"\\\\Live"} 1',
        'trading_terminal_connected{pid="900",process_name="terminal.exe",platform="mt4",account="",server_name=""} 1',
        'trading_terminal_connected{pid="77",process_name="broker.exe",platform="",account="700",server_name="Broker-Live 3"} 1',
        '# HELP trading_terminal_connection_info One series per established connection of a terminal process; the remote end is the trading server.',
        '# TYPE trading_terminal_connection_info gauge',
        'trading_terminal_connection_info{pid="4312",account="500",host="203.0.113.7",port="443"} 1',
        'trading_terminal_connection_info{pid="4312",account="500",host="203.0.113.8",port="443"} 1',
        'trading_terminal_connection_info{pid="900",account="",host="198.51.100.2",port="1950"} 1',
        'trading_terminal_connection_info{pid="900",account="",host="2001:db8::5",port="443"} 1',
        'trading_terminal_connection_info{pid="77",account="700",host="192.0.2.10",port="443"} 1',
        // The journals' sessions: the machine's clock is four hours east of UTC.
        '# HELP trading_terminal_ping_seconds The terminal\'s ping to its access point in seconds, the newest its journal tells for the session.',
        '# TYPE trading_terminal_ping_seconds gauge',
        'trading_terminal_ping_seconds{pid="4312",account="500",access_point="Access Point EU"} 0.0123',
        '# HELP trading_terminal_login_timestamp_seconds When the terminal logged into its account, in Unix seconds, from its journal\'s login line.',
        '# TYPE trading_terminal_login_timestamp_seconds gauge',
        'trading_terminal_login_timestamp_seconds{pid="99",account="501"} 1797321601',
        'trading_terminal_login_timestamp_seconds{pid="4312",account="500"} 1797321601.234',
        'trading_terminal_login_timestamp_seconds{pid="77",account="700"} 1797310800',
        '# HELP trading_terminal_disconnected Whether the terminal\'s journal says last that it disconnected from its trading server (1) or not (0).',
        '# TYPE trading_terminal_disconnected gauge',
        'trading_terminal_disconnected{pid="99",account="501"} 0',
        'trading_terminal_disconnected{pid="4312",account="500"} 0',
        'trading_terminal_disconnected{pid="77",account="700"} 0',
        '# HELP trading_terminal_build_info The builds of the terminal and of its trading server, from its journal; the value is always 1.',
        '# TYPE trading_terminal_build_info gauge',
        'trading_terminal_build_info{pid="99",account="501",terminal_build="4410",server_build=""} 1',
        'trading_terminal_build_info{pid="4312",account="500",terminal_build="4410",server_build=""} 1',
        '# HELP trading_live_lookup_terminals Number of running terminal processes found by the last pass.',
        '# TYPE trading_live_lookup_terminals gauge',
        'trading_live_lookup_terminals 4',
        '# HELP trading_live_lookup_scrape_duration_seconds How long the pass over every terminal took, in seconds.',
        '# TYPE trading_live_lookup_scrape_duration_seconds gauge',
        'trading_live_lookup_scrape_duration_seconds D',
        '# HELP trading_live_lookup_build_info The service\'s version; the value is always 1.',
        '# TYPE trading_live_lookup_build_info gauge',
        'trading_live_lookup_build_info{version="1.0.0"} 1',
        '',
      ].join('\n'),
    );
    // Every scrape is a fresh pass.
    await (await fetch(svc.url + '/metrics')).text();
    assert.equal(m.calls('tasklist').length, 2);
    assert.equal(m.calls('netstat').length, 2);
  });

  test("each terminal's session from its journal: access point, ping, times, builds, broker", async () => {
    const apps = (name) => path.join(m.base, 'apps', name);
    layMachine(m, [
      { pid: 31, name: 'terminal64.exe', exeDir: apps('MT5 live'), journal: sessionJournals('1033669').live },
      { pid: 32, name: 'terminal64.exe', exeDir: apps('MT5 dropped'), journal: sessionJournals('1033670').dropped },
    ]);
    const r = await getJson(svc, '/terminals');
    const facts = r.json.terminals.map((t) => {
      const names = Object.keys(t);
      return Object.fromEntries(names.slice(names.indexOf('access_point'), names.indexOf('server_reachable') + 1).map((k) => [k, t[k]]));
    });
    assert.deepEqual(facts, [
      // The later ping line tells the access point in use now and its ping.
      session({
        access_point: 'Access Server LIVE #3', ping_ms: 41.07, logged_in_at: `2026-12-15T02:26:31.796${TEST_OFFSET}`,
        terminal_build: 5833, server_build: 5800, broker: 'Capital Com Mena Securities Trading L.L.C',
      }),
      session({
        access_point: 'Access Point 2', ping_ms: 130.83, logged_in_at: `2026-12-15T08:00:02.010${TEST_OFFSET}`,
        disconnected_at: `2026-12-15T08:31:12.331${TEST_OFFSET}`, terminal_build: 5833, server_build: 5800,
      }),
    ]);
    // The numbers as the journal wrote them, in the members' order.
    assert.match(r.text, /"ping_ms":130\.83,"logged_in_at":"2026-12-15T08:00:02\.010\+04:00","disconnected_at":"2026-12-15T08:31:12\.331\+04:00","terminal_build":5833,"server_build":5800,"broker":null,"server_rtt_ms":null,"server_rtt_min_ms":null,"server_rtt_at":null,"server_reachable":null,"connected"/);
    const text = await (await fetch(svc.url + '/metrics')).text();
    const series = text.split('\n').filter((l) => /^trading_terminal_(ping|login|disconnected|build)/.test(l));
    assert.deepEqual(series, [
      'trading_terminal_ping_seconds{pid="31",account="1033669",access_point="Access Server LIVE #3"} 0.04107',
      'trading_terminal_ping_seconds{pid="32",account="1033670",access_point="Access Point 2"} 0.13083',
      'trading_terminal_login_timestamp_seconds{pid="31",account="1033669"} 1797287191.796',
      'trading_terminal_login_timestamp_seconds{pid="32",account="1033670"} 1797307202.01',
      'trading_terminal_disconnected{pid="31",account="1033669"} 0',
      'trading_terminal_disconnected{pid="32",account="1033670"} 1',
      'trading_terminal_build_info{pid="31",account="1033669",terminal_build="5833",server_build="5800"} 1',
      'trading_terminal_build_info{pid="32",account="1033670",terminal_build="5833",server_build="5800"} 1',
    ]);
  });

  test('an empty machine: no terminals, and the families without series', async () => {
    layMachine(m, [], { extraProcesses: [{ pid: 4, name: 'System' }] });
    const r = await getJson(svc, '/terminals');
    assert.equal(r.text, '{"terminals":[]}');
    const text = await (await fetch(svc.url + '/metrics')).text();
    assert.match(text, /^# TYPE trading_terminal_connected gauge\n# HELP trading_terminal_connection_info /m);
    assert.match(text, /^trading_live_lookup_terminals 0$/m);
    assert.doesNotMatch(text, /^trading_terminal_/m);
  });

  test('a Host that is a DNS name other than localhost is refused; literals and localhost pass', async () => {
    for (const route of ['/terminals', '/metrics']) {
      for (const host of ['evil.example', `evil.example:${svc.port}`, 'localhost.evil.example', '127.0.0.1.nip.io']) {
        const raw = await get(route, host);
        const [head, body] = raw.split('\r\n\r\n');
        assert.match(head, /^HTTP\/1\.1 403 Forbidden\r\n/, `${route} ${host}`);
        assert.match(head, /\r\nContent-Type: application\/json\r\n/);
        assert.doesNotMatch(head, /access-control/i);
        assert.equal(body, '{"error":"Host not allowed: name this machine by its IP address, or add the name to ALLOWED_HOSTS."}');
      }
      for (const host of [`127.0.0.1:${svc.port}`, `localhost:${svc.port}`, 'LOCALHOST', `[::1]:${svc.port}`, '10.1.2.3']) {
        const raw = await get(route, host);
        assert.match(raw, /^HTTP\/1\.1 200 OK\r\n/, `${route} ${host}`);
        assert.doesNotMatch(raw.split('\r\n\r\n')[0], /access-control/i);
      }
      // No preflight invites another origin in.
      const pre = await rawRequest(svc.port, `OPTIONS ${route} HTTP/1.1\r\nHost: x\r\nOrigin: http://evil.example\r\nConnection: close\r\n\r\n`, { quietMs: 400 });
      assert.match(pre, /^HTTP\/1\.1 204 /);
      assert.doesNotMatch(pre, /access-control/i);
    }
    // The other routes keep their behaviour, whatever the Host.
    const health = await get('/health', 'evil.example');
    assert.match(health, /^HTTP\/1\.1 200 OK\r\n/);
    assert.match(health, /\r\nAccess-Control-Allow-Origin: \*\r\n/);
  });

  test('ALLOWED_HOSTS admits the names it lists, and only those', async () => {
    const listed = await startService(m, { env: { ALLOWED_HOSTS: ' VPS-07.example.com , mon.internal ' } });
    try {
      const req = (host) =>
        rawRequest(listed.port, `GET /metrics HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`, { quietMs: 400 });
      for (const host of ['vps-07.example.com', `vps-07.example.com:${listed.port}`, 'MON.internal.']) {
        assert.match(await req(host), /^HTTP\/1\.1 200 OK\r\n/, host);
      }
      for (const host of ['example.com', 'internal', 'vps-08.example.com']) {
        assert.match(await req(host), /^HTTP\/1\.1 403 /, host);
      }
    } finally {
      await listed.stop();
    }
  });

  test('methods other than GET and HEAD are refused', async () => {
    const r = await getJson(svc, '/terminals', { method: 'POST', body: '{}' });
    assert.equal(r.status, 405);
    assert.equal(r.text, '{"error":"Method not allowed."}');
    assert.equal(r.headers.get('access-control-allow-origin'), null);
    const head = await fetch(svc.url + '/metrics', { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(await head.text(), '');
  });
});
