// One full lookup through the Windows executable under Wine: fake tool .exe files, a fake
// profile in Windows paths, a UTF-16LE journal in the terminal's data folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { conn, connectedDoc, identity, notActiveDoc } from '../support/documents.mjs';
import { utf16Journal } from '../support/scenario.mjs';
import { makeWineMachine, startService, winPath } from '../support/service.mjs';

const login = (account) => `0\t09:15:02.114\tNetwork\t'${account}': authorized on Broker-Live through Access Point EU 2 (ping: 18.20 ms)`;
const start = '0\t09:15:00.000\tTerminal\tMetaTrader 5 x64 build 4410 started for Broker Ltd.';

const terminal = { pid: 4312, name: 'terminal64.exe' };

describe('windows lookup', () => {
  let m, svc, journal;
  before(async () => {
    m = makeWineMachine();
    m.boot();
    // The data folder of C:\Program Files\MetaTrader 5 is named by the digest of that path.
    // The profile's path holds non-ASCII letters, which must survive the wide Windows calls.
    const dataFolder = path.relative(m.base, path.join(m.appData, 'MetaQuotes/Terminal/D0E8209F77C8CF37AD8BF550E51FF075'));
    journal = m.write(`${dataFolder}/logs/20261215.log`, utf16Journal([start, login('500')]));
    // The folder named by /datapath holds an older journal of another account.
    const old = m.write('portable/logs/20261201.log', utf16Journal([start, login('111')]));
    fs.utimesSync(old, new Date('2026-12-01T10:00:00Z'), new Date('2026-12-01T10:00:00Z'));
    m.tool('tasklist', {
      stdout: '"System","4","Services","0","1,000 K"\r\n"terminal64.exe","4312","Console","1","412,340 K"\r\n',
    });
    m.tool('powershell', {
      key: 'powershell.4312',
      stdout:
        JSON.stringify({
          CommandLine: `"C:\\Program Files\\MetaTrader 5\\terminal64.exe" /datapath:"${winPath(path.join(m.base, 'portable'))}"`,
          ExecutablePath: 'C:\\Program Files\\MetaTrader 5\\terminal64.exe',
        }) + '\r\n',
    });
    m.tool('netstat', {
      stdout: [
        '',
        'Active Connections',
        '',
        '  Proto  Local Address          Foreign Address        State           PID',
        '  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       4',
        '  TCP    192.168.1.10:50123     203.0.113.7:443        ESTABLISHED     4312',
        '  TCP    192.168.1.10:50124     203.0.113.9:443        TIME_WAIT       4312',
        '',
      ].join('\r\n'),
    });
    svc = await startService(m);
  });
  after(async () => {
    await svc?.stop();
    m.cleanup();
  });

  test('the logged-in account is connected to its server', async () => {
    const r = await fetch(`${svc.url}/lookup-live?account=500`);
    assert.equal(r.status, 200);
    assert.equal(
      await r.text(),
      JSON.stringify(connectedDoc({ account: '500', connections: [conn(terminal, '203.0.113.7', 443)], host: '203.0.113.7', port: 443, platform: 'auto' })),
    );
    assert.deepEqual(m.calls('powershell').at(-1).slice(0, 2), ['-NoProfile', '-Command']);
  });

  test('another account is not active; the identity names the journal in Windows form', async () => {
    const r = await fetch(`${svc.url}/lookup-live`, { method: 'POST', body: JSON.stringify({ account: '111' }) });
    assert.equal(
      await r.text(),
      JSON.stringify(
        notActiveDoc({
          account: '111',
          active: ['500'],
          identities: [identity(terminal, '500', winPath(journal), login('500') + '\r')],
          platform: 'auto',
        }),
      ),
    );
  });

  test('with no DISCOVERY the native route asks Windows itself, not the tools', async () => {
    // The fake tasklist names a terminal that Windows does not run in this prefix.
    m.resetCalls();
    const native = await startService(m, { env: { DISCOVERY: ' ' } });
    try {
      const r = await fetch(`${native.url}/lookup-live?account=500`);
      assert.equal(
        await r.text(),
        '{"account":"500","autodiscovered":true,"connected":false,' +
          '"message":"Autodiscover found no running trading terminal process for platform \'auto\'.",' +
          '"platform":"auto","reason":"process_not_running"}',
      );
      for (const tool of ['tasklist', 'netstat', 'powershell']) assert.deepEqual(m.calls(tool), [], tool);
    } finally {
      await native.stop();
    }
  });
});
