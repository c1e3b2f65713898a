// The native discovery route end to end under Wine 10: the service, with no setting, finds real
// running terminals in its prefix by the system's own process and connection lists, reads each
// one's command line and application-data folders from the process itself, and answers with
// the terminal's real PID and server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import {
  dataFolderName,
  describeInRoot,
  listen,
  loginLine,
  makeWine10Machine,
  rootStatus,
  startLine,
  startWine10Service,
  utf16,
  writeJournal,
} from './wine10.mjs';

const root = rootStatus();
const note =
  'Result is based on process autodiscovery (account not in config). If multiple terminals are running, add account mapping for full accuracy.';

describeInRoot('native discovery under wine 10', () => {
  let m, svc;
  const listeners = {};
  // Three terminals, each told apart by a different way to its journal:
  //   unicode   an install folder with a space and non-ASCII letters; the /datapath folder
  //   profile   no /datapath; the data folder under the APPDATA of its own environment block
  //             (another user's, which the service's own APPDATA does not name)
  //   ipv6      its only connection to ::1
  const terminals = {
    unicode: {
      account: '12345678',
      install: 'C:\\Program Files\\Tërminal Ünö',
      dataDir: 'C:\\Trading Data\\Demo Ünö',
      listen: '127.0.0.1',
    },
    profile: {
      account: '87654321',
      install: 'C:\\Program Files\\Second Terminal',
      appData: 'C:\\users\\Trader Two\\AppData\\Roaming',
      listen: '127.0.0.1',
    },
    ipv6: {
      account: '66666666',
      install: 'C:\\Program Files\\Six Terminal',
      dataDir: 'C:\\Trading Data\\Six',
      listen: '::1',
    },
  };
  const target = (l) => (l.host === '::1' ? `[::1]:${l.port}` : `127.0.0.1:${l.port}`);

  before(async () => {
    m = makeWine10Machine();
    m.boot();
    for (const [name, t] of Object.entries(terminals)) {
      const l = (listeners[name] = await listen(t.listen));
      l.host = t.listen;
      const words = [];
      const env = {};
      if (t.dataDir) {
        t.logFile = writeJournal(m, t.dataDir, [startLine(), loginLine(t.account)]);
        words.push(`/datapath:"${t.dataDir}"`);
      } else {
        const folder = `${t.appData}\\MetaQuotes\\Terminal\\${dataFolderName(t.install)}`;
        t.logFile = writeJournal(m, folder, [startLine(), loginLine(t.account)]);
        fs.writeFileSync(`${m.onDrive(folder)}/origin.txt`, utf16(t.install));
        env.APPDATA = t.appData;
        env.LOCALAPPDATA = t.appData.replace(/Roaming$/, 'Local');
      }
      t.run = await m.startTerminal({ exe: `${t.install}\\terminal64.exe`, words, env, connect: [target(l)] });
    }
    svc = await startWine10Service(m);
  });
  after(async () => {
    await svc?.stop();
    m?.cleanup();
    for (const l of Object.values(listeners)) l.close();
  });

  for (const name of Object.keys(terminals)) {
    test(`each account finds its own terminal: ${name}`, async () => {
      const t = terminals[name];
      const l = listeners[name];
      const r = await fetch(`${svc.url}/lookup-live?account=${t.account}`);
      assert.equal(r.status, 200);
      assert.deepEqual(await r.json(), {
        account: t.account,
        autodiscovered: true,
        connected: true,
        connections: [{ pid: t.run.pid, process_name: 'terminal64.exe', host: l.host, port: l.port, state: 'ESTABLISHED' }],
        host: l.host,
        note,
        platform: 'auto',
        port: l.port,
      });
    });
  }

  test('an account no terminal is logged into is not active; every terminal shows its own journal', async () => {
    const r = await fetch(`${svc.url}/lookup-live?account=555`);
    assert.equal(r.status, 200);
    const body = await r.json();
    assert.equal(body.reason, 'account_not_active');
    assert.deepEqual(body.active_accounts, Object.values(terminals).map((t) => t.account).sort());
    const byPid = (a, b) => a.pid - b.pid;
    assert.deepEqual(
      body.process_identity.map(({ pid, process_name, active_account, log_file, source }) => ({
        pid,
        process_name,
        active_account,
        log_file,
        source,
      })).sort(byPid),
      Object.values(terminals)
        .map((t) => ({
          pid: t.run.pid,
          process_name: 'terminal64.exe',
          active_account: t.account,
          log_file: t.logFile,
          source: 'after_last_start',
        }))
        .sort(byPid),
    );
  });

  test('a terminal that has ended is an ordinary outcome, not an error', async () => {
    const l = await listen('127.0.0.1');
    try {
      writeJournal(m, 'C:\\Trading Data\\Gone', [startLine(), loginLine('44444444')]);
      const gone = await m.startTerminal({
        exe: 'C:\\Program Files\\Gone Terminal\\terminal64.exe',
        words: ['/datapath:"C:\\Trading Data\\Gone"'],
        connect: [`127.0.0.1:${l.port}`],
      });
      const before = await (await fetch(`${svc.url}/lookup-live?account=44444444`)).json();
      assert.equal(before.connections?.[0]?.pid, gone.pid, JSON.stringify(before));
      m.kill(gone.pid);
      const r = await fetch(`${svc.url}/lookup-live?account=44444444`);
      assert.equal(r.status, 200);
      const body = await r.json();
      assert.equal(body.connected, false);
      assert.equal(body.reason, 'account_not_active');
      assert.ok(!body.active_accounts.includes('44444444'), JSON.stringify(body));
    } finally {
      l.close();
    }
  });

  test('terminals ending while lookups run: every answer is a 200 result, any connection is theirs', async () => {
    const l = await listen('127.0.0.1');
    const account = '77777777';
    const pids = new Set();
    const answers = [];
    let launching = true;
    try {
      writeJournal(m, 'C:\\Trading Data\\Churn', [startLine(), loginLine(account)]);
      // Lookups run back to back while the terminals start and end, then once more.
      const asking = (async () => {
        for (let i = 0; i < 400 && (launching || i === 0); i++) {
          const r = await fetch(`${svc.url}/lookup-live?account=${account}`);
          answers.push({ status: r.status, body: await r.json() });
        }
      })();
      for (let i = 0; i < 6; i++) {
        const t = await m.startTerminal({
          exe: 'C:\\Program Files\\Churn Terminal\\terminal64.exe',
          words: ['/datapath:"C:\\Trading Data\\Churn"'],
          connect: [`127.0.0.1:${l.port}`],
          exitAfter: 150 * i,
        });
        pids.add(t.pid);
      }
      await new Promise((r) => setTimeout(r, 1000));
      launching = false;
      await asking;
    } finally {
      l.close();
    }
    assert.ok(answers.length > 0);
    for (const { status, body } of answers) {
      assert.equal(status, 200, JSON.stringify(body));
      assert.equal(body.account, account);
      if (body.connected) {
        for (const c of body.connections) {
          assert.ok(pids.has(c.pid) && c.port === l.port, JSON.stringify(body));
        }
      } else {
        assert.ok(['process_not_running', 'account_not_active', 'account_unverified', 'no_established_connection'].includes(body.reason), JSON.stringify(body));
      }
    }
  });

  test('a 32-bit terminal.exe is found', { skip: root.wine32 ? false : 'the root has no wine32 (scripts/wine10-root.sh: this kernel does not run 32-bit programs)' }, async () => {
    const l = await listen('127.0.0.1');
    try {
      writeJournal(m, 'C:\\Trading Data\\Four', [startLine(32), loginLine('40404040')]);
      const t = await m.startTerminal({
        exe: 'C:\\Program Files (x86)\\Four Terminal\\terminal.exe',
        words: ['/datapath:"C:\\Trading Data\\Four"'],
        connect: [`127.0.0.1:${l.port}`],
        bits: 32,
      });
      const body = await (await fetch(`${svc.url}/lookup-live?account=40404040`)).json();
      assert.equal(body.connected, true, JSON.stringify(body));
      assert.deepEqual(body.connections, [
        { pid: t.pid, process_name: 'terminal.exe', host: '127.0.0.1', port: l.port, state: 'ESTABLISHED' },
      ]);
    } finally {
      l.close();
    }
  });
});
