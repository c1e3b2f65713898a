// The Windows service under Wine 10's service manager, in the prefix where test terminals run:
// install (and install again, keeping the settings of the first), the manager's record of it,
// start, the routes, status with the settings in force, stop with its log lines, a killed
// service, and uninstall. Every wait polls with a deadline.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { freePort } from '../support/service.mjs';
import {
  bootKeptAlive,
  describeInRoot,
  listen,
  loginLine,
  makeWine10Machine,
  startLine,
  winPath,
  wineWithStatus,
  writeJournal,
} from './wine10.mjs';

const NAME = 'TradingLiveLookup';
const KEY = `HKLM\\System\\CurrentControlSet\\Services\\${NAME}`;
const lines = (text) => text.replace(/\r\n/g, '\n');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it gives a value other than undefined, or fails after `limitMs`.
async function within(limitMs, what, probe) {
  const deadline = Date.now() + limitMs;
  let last;
  for (;;) {
    last = await probe();
    if (last !== undefined) return last;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${limitMs} ms`);
    await sleep(250);
  }
}

async function answers(url) {
  try {
    const r = await fetch(url, { signal: AbortSignal.timeout(3000) });
    return { status: r.status, text: await r.text() };
  } catch {
    return undefined;
  }
}

describeInRoot('the windows service under wine 10', () => {
  let m, l, term, port, exe, accountsFile, tokenFile;
  const account = '12345678';
  // What the program prints (stdout and stderr, one file) with its exit status.
  const program = (...args) => {
    const r = wineWithStatus(m, [exe, ...args]);
    return { status: r.status, text: lines(r.output) };
  };
  // The manager's state as sc query shows it: { state, win32, service }.
  const query = () => {
    const out = wineWithStatus(m, ['sc', 'query', NAME]).output;
    const state = out.match(/STATE\s+:\s+\d+\s+(\w+)/)?.[1];
    return { state, win32: Number(out.match(/WIN32_EXIT_CODE\s+:\s+(\d+)/)?.[1]), text: out };
  };
  const pidOf = () => Number(program('service', 'status').text.match(/RUNNING, pid (\d+)/)?.[1]) || undefined;
  const logFile = () => m.onDrive('C:\\ProgramData\\TradingLiveLookup\\service.log');
  const SETTINGS = 'C:\\ProgramData\\TradingLiveLookup\\config.json';
  const settingsFile = () => m.onDrive(SETTINGS);

  before(async () => {
    m = makeWine10Machine();
    await bootKeptAlive(m);
    l = await listen('127.0.0.1');
    writeJournal(m, 'C:\\Trading Data\\Demo', [startLine(), loginLine(account)]);
    term = await m.startTerminal({
      exe: 'C:\\Program Files\\Demo Terminal\\terminal64.exe',
      words: ['/datapath:"C:\\Trading Data\\Demo"'],
      connect: [`127.0.0.1:${l.port}`],
    });
    port = await freePort();
    exe = path.join(m.bin, 'trading-live-lookup.exe');
    // A relative path with a space, taken from the folder the install runs in.
    accountsFile = path.join(m.cwd, 'Service Data', 'accounts.json');
    fs.mkdirSync(path.dirname(accountsFile), { recursive: true });
    fs.writeFileSync(accountsFile, JSON.stringify({ accounts: { 401: { process_name: ' ', pid: 'bad' } } }));
    tokenFile = path.join(m.cwd, 'scrape.token');
    fs.writeFileSync(tokenFile, 'a-secret-of-at-least-16-characters\n');
  });
  after(() => {
    l?.close();
    m?.stopKeepAlive?.();
    m?.cleanup();
  });

  test('install registers it; installing again keeps its settings and changes it in place', () => {
    const command = `"${winPath(exe)}" service run`;
    // Wine's manager refuses the flag that makes an error exit a failure (ERROR_INVALID_LEVEL).
    const done = (verb) =>
      `${NAME} ${verb}, starting automatically as LocalSystem: ${command}; settings in ${SETTINGS}; ` +
      'this service manager has no restarts after an error exit\n';
    // A relative path with a space, taken from the folder the install runs in.
    const first = program('service', 'install', '--port', String(port), '--accounts-file', 'Service Data\\accounts.json', '--workers=2');
    assert.deepEqual(first, { status: 0, text: done('installed') });

    // Another flag: the first ones stay; an empty value removes a setting.
    const again = program('service', 'install', '--token-file', 'scrape.token', '--discovery=native', '--workers=');
    assert.deepEqual(again, { status: 0, text: done('updated') });
    assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile(), 'utf8')), {
      port,
      'accounts-file': winPath(accountsFile),
      'token-file': winPath(tokenFile),
      discovery: 'native',
    });

    // A bad value is refused before anything changes, as the service's start would refuse it.
    const before = fs.readFileSync(settingsFile(), 'utf8');
    assert.deepEqual(program('service', 'install', '--host', '10.0.0.999'), {
      status: 2,
      text: 'trading-live-lookup: invalid --host "10.0.0.999": an IPv4 address, [IPv6 address] or host name expected\n',
    });
    assert.equal(fs.readFileSync(settingsFile(), 'utf8'), before);

    const record = lines(wineWithStatus(m, ['reg', 'query', KEY]).output);
    const value = (name) => record.match(new RegExp(`^\\s+${name}\\s+REG_\\w+\\s+(.*)$`, 'm'))?.[1];
    assert.equal(value('ImagePath'), command);
    assert.equal(value('Start'), '0x2'); // automatic
    assert.equal(value('DelayedAutoStart'), '0x1');
    assert.equal(value('ObjectName'), 'LocalSystem');
    assert.equal(value('Type'), '0x10'); // a process of its own
    assert.equal(value('DisplayName'), 'Trading live lookup');
    assert.match(value('Description'), /^Answers over HTTP which trading server /);
    // Its folder is made with the install.
    assert.ok(fs.statSync(path.dirname(logFile())).isDirectory());
  });

  test('an install from another copy of the .exe says that the service moves to it', () => {
    const copy = path.join(m.base, 'Downloads', 'trading-live-lookup.exe');
    fs.mkdirSync(path.dirname(copy), { recursive: true });
    fs.copyFileSync(exe, copy);
    const moved = wineWithStatus(m, [copy, 'service', 'install']);
    assert.equal(moved.status, 0, moved.output);
    const said = lines(moved.output);
    assert.ok(said.endsWith(`\nupdated: the service now runs ${winPath(copy)} (was ${winPath(exe)})\n`), said);
    const back = program('service', 'install');
    assert.equal(back.status, 0, back.text);
    assert.ok(back.text.endsWith(`\nupdated: the service now runs ${winPath(exe)} (was ${winPath(copy)})\n`), back.text);
    // The same .exe again: nothing to say.
    assert.equal(program('service', 'install').text.split('\n').length, 2);
  });

  test('the manager records the restarts after a failure', (t) => {
    const out = wineWithStatus(m, ['reg', 'query', KEY, '/v', 'FailureActions']).output;
    const hex = out.match(/FailureActions\s+REG_BINARY\s+([0-9A-Fa-f]+)/)?.[1];
    if (!hex) {
      // services.exe takes SERVICE_CONFIG_FAILURE_ACTIONS and keeps nothing (a FIXME there).
      t.skip("Wine 10's service manager does not keep failure actions");
      return;
    }
    const b = Buffer.from(hex, 'hex');
    const count = b.readUInt32LE(12);
    const actions = [...Array(count)].map((_, i) => [b.readUInt32LE(20 + 8 * i), b.readUInt32LE(24 + 8 * i)]);
    assert.equal(b.readUInt32LE(0), 86400);
    assert.deepEqual(actions, [[1, 5000], [1, 10000], [1, 30000]]);
  });

  test('sc start runs it: /health, a lookup that finds the terminal, the accounts file given, /metrics', async () => {
    wineWithStatus(m, ['sc', 'start', NAME]); // its exit status says nothing: read sc query
    await within(20000, 'RUNNING', () => (query().state === 'RUNNING' ? true : undefined));
    const url = `http://127.0.0.1:${port}`;
    const health = await within(20000, '/health', () => answers(`${url}/health`));
    assert.deepEqual(health, { status: 200, text: '{"status":"ok"}' });

    const found = JSON.parse((await answers(`${url}/lookup-live?account=${account}`)).text);
    assert.equal(found.connected, true, JSON.stringify(found));
    assert.deepEqual(found.connections, [
      { pid: term.pid, process_name: 'terminal64.exe', host: '127.0.0.1', port: l.port, state: 'ESTABLISHED' },
    ]);
    // The accounts file the install named, in a folder with a space, is the one read.
    assert.deepEqual(await answers(`${url}/lookup-live?account=401`), {
      status: 500,
      text: `{"error":"Account '401' is missing process_name in accounts.json."}`,
    });

    const metrics = await answers(`${url}/metrics`);
    assert.equal(metrics.status, 200);
    assert.match(metrics.text, new RegExp(`^trading_terminal_connected\\{pid="${term.pid}",[^}]*account="${account}"[^}]*\\} 1$`, 'm'));
    // The state, then every setting in force with where it came from; the token as its file.
    const status = program('service', 'status');
    assert.equal(status.status, 0);
    assert.match(status.text, new RegExp(`^${NAME}: RUNNING, pid \\d+\\n`));
    for (const line of [
      `config: ${SETTINGS} (default)`,
      `port: ${port} (config file)`,
      `accounts-file: ${winPath(accountsFile)} (config file)`,
      `token-file: ${winPath(tokenFile)} (config file)`,
      'discovery: native (config file)',
      'workers: 8 (default)',
      'log-file: C:\\ProgramData\\TradingLiveLookup\\service.log (default)',
    ]) {
      assert.ok(status.text.includes(`\n${line}\n`), `${line}\n${status.text}`);
    }
    assert.ok(!status.text.includes('a-secret-of'), 'the secret is never shown');
  });

  test('sc stop reaches STOPPED within 10 s; the log holds the start and stop lines', async () => {
    const pid = pidOf();
    assert.ok(pid, 'running before the stop');
    wineWithStatus(m, ['sc', 'stop', NAME]);
    const stopped = await within(10000, 'STOPPED', () => {
      const q = query();
      return q.state === 'STOPPED' ? q : undefined;
    });
    assert.equal(stopped.win32, 0, stopped.text); // a requested stop is no failure
    assert.equal(await answers(`http://127.0.0.1:${port}/health`), undefined);
    const log = fs.readFileSync(logFile(), 'utf8').split('\n').filter(Boolean);
    const stamp = '\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ';
    assert.deepEqual(log.map((line) => line.replace(new RegExp(`^${stamp}`), '')), [
      `Trading live lookup running on http://127.0.0.1:${port}`,
      'Use /lookup-live?account=<ACCOUNT_ID> or open the root page in a browser.',
      'Trading live lookup stopped.',
    ]);
    for (const line of log) assert.match(line, new RegExp(`^${stamp}`));
    const status = program('service', 'status').text;
    assert.ok(status.startsWith(`${NAME}: STOPPED\n`) && status.includes(`\nport: ${port} (config file)\n`), status);
  });

  test('service start and stop print what they did', async () => {
    const started = program('service', 'start');
    assert.equal(started.status, 0, started.text);
    assert.match(started.text, new RegExp(`^${NAME} started, pid \\d+\\n$`));
    assert.equal(program('service', 'start').text, `${NAME} is already running, pid ${started.text.match(/pid (\d+)/)[1]}\n`);
    await within(20000, '/health', () => answers(`http://127.0.0.1:${port}/health`));
    assert.deepEqual(program('service', 'stop'), { status: 0, text: `${NAME} stopped\n` });
    assert.deepEqual(program('service', 'stop'), { status: 0, text: `${NAME} is not running\n` });
  });

  // Wine 10's services.exe applies no failure actions: its process monitor marks a service whose
  // process ended STOPPED with ERROR_PROCESS_ABORTED (1067), and nothing starts it again.
  test('a killed service is seen as failed, and is started again by the manager', { todo: 'Wine 10 applies no failure actions' }, async () => {
    assert.equal(program('service', 'start').status, 0);
    const pid = await within(20000, 'RUNNING', pidOf);
    m.kill(pid);
    const failed = await within(10000, 'the kill seen', () => {
      const q = query();
      return q.state !== 'RUNNING' || pidOf() !== pid ? q : undefined;
    });
    if (failed.state === 'STOPPED') {
      assert.equal(program('service', 'status').text, `${NAME}: STOPPED after a failure (Windows error 1067)\n`);
    }
    const again = await within(20000, 'started again', () => {
      const now = pidOf();
      return now && now !== pid ? now : undefined;
    });
    assert.ok(again);
    await within(20000, '/health after the restart', () => answers(`http://127.0.0.1:${port}/health`));
  });

  test('uninstall stops it and leaves no service behind', async () => {
    if (query().state !== 'RUNNING') assert.equal(program('service', 'start').status, 0);
    await within(20000, '/health', () => answers(`http://127.0.0.1:${port}/health`));
    assert.deepEqual(program('service', 'uninstall'), {
      status: 0,
      text: `${NAME} stopped and removed; its folder C:\\ProgramData\\TradingLiveLookup is kept\n`,
    });
    assert.equal(await answers(`http://127.0.0.1:${port}/health`), undefined);
    assert.notEqual(wineWithStatus(m, ['reg', 'query', KEY]).status, 0);
    assert.equal(query().state, undefined);
    assert.deepEqual(program('service', 'status'), { status: 1, text: `${NAME}: not installed\n` });
    // Nothing installed is what uninstall is for: a deployment script need not ask first.
    assert.deepEqual(program('service', 'uninstall'), { status: 0, text: `${NAME} is not installed; nothing to remove\n` });
    assert.ok(fs.existsSync(logFile()), 'the folder and its log are kept');
  });

  test('a service that cannot listen stops with its own exit code, says why, and is removed', async () => {
    const blocker = await listen('127.0.0.1');
    try {
      const log = path.join(m.cwd, 'failing.log');
      assert.equal(program('service', 'install', `--port=${blocker.port}`, '--host=127.0.0.1', '--log-file=failing.log').status, 0);
      // The settings kept from the first install stay, beside these.
      const why = `${NAME}: STOPPED after a failure (exit code 1: it could not serve; see the log ${winPath(log)})`;
      assert.deepEqual(program('service', 'start'), { status: 1, text: `service start: ${why}\n` });
      const status = program('service', 'status');
      assert.equal(status.status, 0);
      assert.ok(status.text.startsWith(`${why}\nconfig: ${SETTINGS} (default)\nhost: 127.0.0.1 (config file)\nport: ${blocker.port} (config file)\n`), status.text);
      const q = query();
      assert.equal(q.state, 'STOPPED');
      assert.equal(q.win32, 1066, q.text); // ERROR_SERVICE_SPECIFIC_ERROR: the manager's recovery applies
      assert.match(q.text, /SERVICE_EXIT_CODE\s+:\s+1\b/);
      assert.match(fs.readFileSync(log, 'utf8'), new RegExp(`Z server error: listen tcp 127\\.0\\.0\\.1:${blocker.port}: .+\\n$`));
      assert.deepEqual(program('service', 'uninstall'), {
        status: 0,
        text: `${NAME} removed; its folder C:\\ProgramData\\TradingLiveLookup is kept\n`,
      });
    } finally {
      blocker.close();
    }
  });

  test('an install over an earlier version moves the settings of its command line into the file', () => {
    // What an earlier version registered: the settings as flags after `service run`.
    const old = `${winPath(exe)} service run --port=${port} --workers=3 --log-file=${winPath(path.join(m.cwd, 'old.log'))}`;
    wineWithStatus(m, ['sc', 'create', NAME, 'binPath=', old, 'start=', 'auto']);
    const record = () => lines(wineWithStatus(m, ['reg', 'query', KEY, '/v', 'ImagePath']).output).match(/ImagePath\s+REG_\w+\s+(.*)$/m)?.[1];
    assert.equal(record(), old);

    // A flag given now still wins, and an empty one removes what the old line held.
    const r = program('service', 'install', '--workers=4', '--log-file=');
    assert.equal(r.status, 0, r.text);
    const settings = JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
    assert.equal(settings.port, port);
    assert.equal(settings.workers, 4);
    assert.equal(settings['log-file'], undefined);
    assert.equal(record(), `"${winPath(exe)}" service run`);
    assert.equal(program('service', 'uninstall').status, 0);
  });
});
