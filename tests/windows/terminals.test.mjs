// GET /terminals and GET /metrics through the Windows executable under Wine: fake tool .exe
// files, a fake profile in Windows paths, UTF-16LE journals, one pass over two terminals.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeWineMachine, startService, TEST_OFFSET, winPath } from '../support/service.mjs';

const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
const start = (n) => `0\t09:15:00.000\tTerminal\tMetaTrader ${n} build 4410 started for Broker Ltd.`;

describe('windows: every terminal at once', () => {
  let m, svc;
  const terminals = [
    { pid: 4312, name: 'terminal64.exe', dir: 'MT5', platform: 5, login: "'500': authorized on Broker-Live through Access Point EU 2 (ping: 18.20 ms)" },
    { pid: 900, name: 'terminal.exe', dir: 'MT4 Ünïcödé', platform: 4, login: "'400': login on Broker \"Q\" through Access Point 5" },
  ];
  const exe = (t) => `${winPath(path.join(m.base, 'apps', t.dir))}\\${t.name}`;
  const journal = (t) => path.join(m.appData, 'MetaQuotes/Terminal', `DATA${t.pid}`, 'logs/20261215.log');

  before(async () => {
    m = makeWineMachine();
    m.boot();
    for (const t of terminals) {
      const data = path.relative(m.base, path.join(m.appData, 'MetaQuotes/Terminal', `DATA${t.pid}`));
      m.write(`${data}/origin.txt`, winPath(path.join(m.base, 'apps', t.dir)));
      m.write(`${data}/logs/20261215.log`, utf16([start(t.platform), `0\t09:15:02.114\tNetwork\t${t.login}`].join('\r\n') + '\r\n'));
      m.tool('powershell', {
        key: `powershell.${t.pid}`,
        stdout: JSON.stringify({ CommandLine: `"${exe(t)}" /password:hunter2`, ExecutablePath: exe(t) }) + '\r\n',
      });
    }
    m.tool('tasklist', {
      stdout: '"System","4","Services","0","1,000 K"\r\n"terminal.exe","900","Console","1","1 K"\r\n"terminal64.exe","4312","Console","1","412,340 K"\r\n',
    });
    m.tool('netstat', {
      stdout: [
        '',
        'Active Connections',
        '',
        '  Proto  Local Address          Foreign Address        State           PID',
        '  TCP    192.168.1.10:50123     203.0.113.7:443        ESTABLISHED     4312',
        '  TCP    [fe80::1]:50124        [2001:db8::7]:443      ESTABLISHED     4312',
        '  TCP    192.168.1.10:50125     198.51.100.2:1950      TIME_WAIT       900',
        '',
      ].join('\r\n'),
    });
    m.tool('powershell', { stdout: '' });
    svc = await startService(m);
  });
  after(async () => {
    await svc?.stop();
    m.cleanup();
  });

  test('/terminals lists both terminals with Windows paths, from one tasklist and one netstat run', async () => {
    m.resetCalls();
    const r = await fetch(`${svc.url}/terminals`);
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('access-control-allow-origin'), null);
    const text = await r.text();
    assert.ok(!text.includes('hunter2'));
    const conn = (host, port) => ({ pid: 4312, process_name: 'terminal64.exe', host, port, state: 'ESTABLISHED' });
    // Members in record order: the text is the document's compact form.
    const expected = {
      terminals: [
        {
          pid: 4312, process_name: 'terminal64.exe', platform: 'mt5', executable_path: exe(terminals[0]),
          account: '500', server_name: 'Broker-Live', source: 'after_last_start',
          log_file: winPath(journal(terminals[0])), evidence_line: `0\t09:15:02.114\tNetwork\t${terminals[0].login}\r`,
          // The session's times carry the offset Windows gives for that moment.
          access_point: 'Access Point EU 2', ping_ms: 18.2, logged_in_at: `2026-12-15T09:15:02.114${TEST_OFFSET}`,
          disconnected_at: null, terminal_build: 4410, server_build: null, broker: null,
          server_rtt_ms: null, server_rtt_min_ms: null, server_rtt_at: null, server_reachable: null,
          connected: true, host: '203.0.113.7', port: 443,
          connections: [conn('203.0.113.7', 443), conn('2001:db8::7', 443)],
        },
        {
          pid: 900, process_name: 'terminal.exe', platform: 'mt4', executable_path: exe(terminals[1]),
          account: '400', server_name: 'Broker "Q"', source: 'after_last_start',
          log_file: winPath(journal(terminals[1])), evidence_line: `0\t09:15:02.114\tNetwork\t${terminals[1].login}\r`,
          access_point: 'Access Point 5', ping_ms: null, logged_in_at: `2026-12-15T09:15:02.114${TEST_OFFSET}`,
          disconnected_at: null, terminal_build: 4410, server_build: null, broker: null,
          server_rtt_ms: null, server_rtt_min_ms: null, server_rtt_at: null, server_reachable: null,
          connected: false, host: null, port: null, connections: [],
        },
      ],
    };
    assert.deepEqual(JSON.parse(text), expected);
    assert.equal(text, JSON.stringify(expected));
    assert.equal(m.calls('tasklist').length, 1);
    assert.equal(m.calls('netstat').length, 1);
    assert.equal(m.calls('powershell').length, 2);
  });

  test('/metrics from the .exe: the connected series with escaped labels', async () => {
    const r = await fetch(`${svc.url}/metrics`);
    assert.equal(r.headers.get('content-type'), 'text/plain; version=0.0.4; charset=utf-8');
    const text = await r.text();
    assert.match(text, /^trading_terminal_connected\{pid="4312",process_name="terminal64\.exe",platform="mt5",account="500",server_name="Broker-Live"\} 1$/m);
    assert.match(text, /^trading_terminal_connected\{pid="900",process_name="terminal\.exe",platform="mt4",account="400",server_name="Broker \\"Q\\""\} 0$/m);
    assert.match(text, /^trading_live_lookup_terminals 2$/m);
    // The sessions from the UTF-16LE journals; login times in Unix seconds through Windows's zone.
    assert.deepEqual(text.split('\n').filter((l) => /^trading_terminal_(ping|login|disconnected|build)/.test(l)), [
      'trading_terminal_ping_seconds{pid="4312",account="500",access_point="Access Point EU 2"} 0.0182',
      'trading_terminal_login_timestamp_seconds{pid="4312",account="500"} 1797311702.114',
      'trading_terminal_login_timestamp_seconds{pid="900",account="400"} 1797311702.114',
      'trading_terminal_disconnected{pid="4312",account="500"} 0',
      'trading_terminal_disconnected{pid="900",account="400"} 0',
      'trading_terminal_build_info{pid="4312",account="500",terminal_build="4410",server_build=""} 1',
      'trading_terminal_build_info{pid="900",account="400",terminal_build="4410",server_build=""} 1',
    ]);
  });
});
