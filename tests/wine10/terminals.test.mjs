// The Wine 10 machine itself: test terminals that hold real loopback connections, what Windows
// reports about them there (the facts the native discovery route stands on), and the service in
// the same prefix finding a terminal through the tool route.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { sessionJournals } from '../support/scenario.mjs';
import { TEST_OFFSET } from '../support/service.mjs';

import {
  describeInRoot,
  layToolOutputs,
  listen,
  loginLine,
  makeWine10Machine,
  startLine,
  startWine10Service,
  utf16,
  winPath,
  writeJournal,
} from './wine10.mjs';

const ESTABLISHED = 5;

describeInRoot('wine 10 test terminals', () => {
  let m, v4, v6, term;
  const exe = 'C:\\Program Files\\Tërminal Ünö\\terminal64.exe';
  const dataDir = 'C:\\Trading Data\\Demo Ünö';
  before(async () => {
    m = makeWine10Machine({ tools: ['tasklist', 'netstat', 'powershell'] });
    m.boot();
    v4 = await listen('127.0.0.1');
    v6 = await listen('::1');
    writeJournal(m, dataDir, [startLine(), loginLine('12345678')]);
    term = await m.startTerminal({
      exe,
      words: [`/datapath:"${dataDir}"`],
      connect: [`127.0.0.1:${v4.port}`, `[::1]:${v6.port}`],
    });
  });
  after(() => {
    m?.cleanup();
    v4?.close();
    v6?.close();
  });

  test('the root runs Wine 10', () => {
    assert.match(m.wine(['--version']), /^wine-10\./);
  });

  test('the terminal holds one connection per target; its ready file and its launcher agree on its PID', () => {
    assert.ok(term.pid > 0);
    assert.equal(term.launched, term.pid);
    assert.deepEqual(
      term.connections.map((c) => c.remote),
      [`127.0.0.1:${v4.port}`, `[::1]:${v6.port}`],
    );
    // The listeners hold the other ends of exactly these connections.
    assert.deepEqual(v4.peers(), [term.connections[0].local]);
    assert.deepEqual(v6.peers(), [term.connections[1].local]);
  });

  test('Toolhelp lists the terminal; the TCP tables name it the owner of its IPv4 and IPv6 sockets', () => {
    const seen = m.probe();
    assert.ok(
      seen.processes.some((p) => p.pid === term.pid && p.name === 'terminal64.exe'),
      seen.text,
    );
    const rows = seen.tcp.filter((r) => r.pid === term.pid);
    assert.deepEqual(
      rows.map(({ family, local, remote, state }) => ({ family, local, remote, state })),
      [
        { family: 'tcp4', ...term.connections[0], state: ESTABLISHED },
        { family: 'tcp6', ...term.connections[1], state: ESTABLISHED },
      ],
      seen.text,
    );
    // Sockets of Linux processes (node's listeners) are not in the table; no row is owned by PID 0.
    assert.ok(!seen.tcp.some((r) => r.local === `127.0.0.1:${v4.port}`), seen.text);
    assert.ok(!seen.tcp.some((r) => r.pid === 0), seen.text);
  });

  test('a terminal that ends, killed or by itself, leaves the process list and the TCP tables', async () => {
    const ends = [
      { how: 'taskkill /f', start: {}, end: (t) => m.kill(t.pid) },
      { how: '/exit-after', start: { exitAfter: 200 }, end: () => {} },
    ];
    for (const { how, start, end } of ends) {
      const t = await m.startTerminal({ exe: 'C:\\Ending\\terminal64.exe', connect: [`127.0.0.1:${v4.port}`], ...start });
      end(t);
      let seen = m.probe();
      for (let i = 0; i < 50 && seen.processes.some((p) => p.pid === t.pid); i++) {
        await new Promise((r) => setTimeout(r, 200));
        seen = m.probe();
      }
      assert.ok(!seen.processes.some((p) => p.pid === t.pid), `${how}: ${seen.text}`);
      assert.ok(!seen.tcp.some((r) => r.pid === t.pid), `${how}: ${seen.text}`);
    }
    // The first terminal is untouched.
    assert.ok(m.probe().processes.some((p) => p.pid === term.pid));
  });

  test('launch-with-env gives the child the environment block it was asked for', async () => {
    const out = path.join(m.base, 'child-env.txt');
    const appData = 'C:\\users\\Trader Two\\AppData\\Roaming Ünö';
    m.wine([
      path.join(m.bin, 'launch-with-env.exe'),
      `APPDATA=${appData}`,
      'LOCALAPPDATA=',
      'tll_extra=1',
      '--',
      'C:\\windows\\system32\\cmd.exe',
      '/c',
      `set > "${winPath(out)}.tmp" && move "${winPath(out)}.tmp" "${winPath(out)}"`,
    ], { env: { TLL_INHERITED: 'yes' } });
    const deadline = Date.now() + 30000;
    while (!fs.existsSync(out) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    // cmd writes in the console's code page; the non-ASCII letters are checked by the lookups.
    const vars = fs.readFileSync(out, 'latin1').split(/\r?\n/);
    assert.ok(vars.some((v) => /^APPDATA=C:\\users\\Trader Two\\AppData\\Roaming /.test(v)), vars.join('\n'));
    assert.ok(!vars.some((v) => /^LOCALAPPDATA=/i.test(v)), vars.join('\n'));
    assert.ok(vars.includes('tll_extra=1'), vars.join('\n'));
    // Whatever was not named is inherited.
    assert.ok(vars.includes('TLL_INHERITED=yes'), vars.join('\n'));
  });

  test('the service answers in the same prefix; the tool route, fed the terminal as the real tools print it, finds it connected', async () => {
    layToolOutputs(m, [term]);
    const svc = await startWine10Service(m, { env: { DISCOVERY: 'tools' } });
    try {
      assert.equal(svc.exitCode, null, svc.stderr);
      const health = await fetch(svc.url + '/health');
      assert.equal(await health.text(), '{"status":"ok"}');
      const r = await fetch(`${svc.url}/lookup-live?account=12345678`);
      assert.equal(r.status, 200);
      const body = await r.json();
      // netstat -p tcp prints IPv4 rows only, so the IPv6 connection is not among them.
      assert.deepEqual(
        { connected: body.connected, host: body.host, port: body.port, connections: body.connections },
        {
          connected: true,
          host: '127.0.0.1',
          port: v4.port,
          connections: [
            { pid: term.pid, process_name: 'terminal64.exe', host: '127.0.0.1', port: v4.port, state: 'ESTABLISHED' },
          ],
        },
      );
      // The journal was read through the command line's /datapath folder, with its non-ASCII path.
      const other = await (await fetch(`${svc.url}/lookup-live?account=999`)).json();
      assert.equal(other.reason, 'account_not_active');
      assert.equal(other.process_identity[0].log_file.startsWith('C:\\Trading Data\\Demo Ünö\\logs\\'), true);

      // Both routes give the same documents for the same machine, IPv6 connections aside.
      const native = await startWine10Service(m);
      try {
        for (const account of ['12345678', '999']) {
          const ask = async (s) => (await fetch(`${s.url}/lookup-live?account=${account}`)).json();
          const [byApi, byTools] = [await ask(native), await ask(svc)];
          if (byApi.connections) byApi.connections = byApi.connections.filter((c) => !c.host.includes(':'));
          assert.deepEqual(byApi, byTools, account);
        }
      } finally {
        await native.stop();
      }
    } finally {
      await svc.stop();
    }
  });

  test("the service's native route: /terminals and /metrics tell a terminal's session from its journal", async () => {
    // A terminal of its own, logged in with the real lines, in a journal of 2026-12-15.
    const sessionData = 'C:\\Session Data Ünö';
    const journal = path.join(m.onDrive(sessionData), 'logs', '20261215.log');
    fs.mkdirSync(path.dirname(journal), { recursive: true });
    fs.writeFileSync(journal, utf16(sessionJournals('1033669').live.join('\r\n') + '\r\n'));
    const t = await m.startTerminal({
      exe: 'C:\\Session Terminal\\terminal64.exe',
      words: [`/datapath:"${sessionData}"`],
      connect: [`127.0.0.1:${v4.port}`],
    });
    const svc = await startWine10Service(m);
    try {
      assert.equal(svc.exitCode, null, svc.stderr);
      const doc = await (await fetch(`${svc.url}/terminals`)).json();
      const mine = doc.terminals.find((x) => x.pid === t.pid);
      assert.ok(mine, JSON.stringify(doc));
      const names = Object.keys(mine);
      assert.deepEqual(names.slice(names.indexOf('evidence_line'), names.indexOf('connected') + 1), [
        'evidence_line', 'access_point', 'ping_ms', 'logged_in_at', 'disconnected_at',
        'terminal_build', 'server_build', 'broker', 'server_rtt_ms', 'server_rtt_min_ms', 'server_rtt_at',
        'server_reachable', 'connected',
      ]);
      assert.deepEqual(
        { account: mine.account, ...Object.fromEntries(names.slice(names.indexOf('access_point'), names.indexOf('broker') + 1).map((k) => [k, mine[k]])), connected: mine.connected },
        {
          account: '1033669',
          access_point: 'Access Server LIVE #3', ping_ms: 41.07,
          // The offset is the one Windows gives for that moment in the prefix's zone.
          logged_in_at: `2026-12-15T02:26:31.796${TEST_OFFSET}`, disconnected_at: null,
          terminal_build: 5833, server_build: 5800, broker: 'Capital Com Mena Securities Trading L.L.C',
          connected: true,
        },
      );
      const text = await (await fetch(`${svc.url}/metrics`)).text();
      const series = text.split('\n').filter((l) => l.includes(`pid="${t.pid}"`) && /^trading_terminal_(ping|login|disconnected|build)/.test(l));
      assert.deepEqual(series, [
        `trading_terminal_ping_seconds{pid="${t.pid}",account="1033669",access_point="Access Server LIVE #3"} 0.04107`,
        `trading_terminal_login_timestamp_seconds{pid="${t.pid}",account="1033669"} 1797287191.796`,
        `trading_terminal_disconnected{pid="${t.pid}",account="1033669"} 0`,
        `trading_terminal_build_info{pid="${t.pid}",account="1033669",terminal_build="5833",server_build="5800"} 1`,
      ]);
    } finally {
      await svc.stop();
      m.kill(t.pid);
    }
  });
});
