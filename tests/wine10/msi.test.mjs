// The Windows Installer package under Wine 10's msiexec, in one sequence (msiexec is slow):
// install with PORT and FLAGS (the service installed through the program, its command line
// quoted, its event log source registered and written, /health on that port), an upgrade from
// an older version of the package that keeps the service's settings, and removal (no service,
// no program files, no event source; the service's folder kept).
//
// Wine's ReportEventW stores nothing: it writes each event's text to its debug channel
// "eventlog" (information as a trace, a warning as a warning, an error as an error). So an event
// written shows as that channel's line, on the standard error of the Wine processes that the
// prefix's first process started, the service among them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { freePort, root } from '../support/service.mjs';
import { bootKeptAlive, describeInRoot, makeWine10Machine, winPath, wineWithStatus } from './wine10.mjs';

const NAME = 'TradingLiveLookup';
const SOURCE_KEY = `HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\${NAME}`;
const UNINSTALL_KEY = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';
const INSTALL_DIR = 'C:\\Program Files\\Trading Live Lookup';
const EXE = `${INSTALL_DIR}\\trading-live-lookup.exe`;
const DATA_DIR = 'C:\\ProgramData\\TradingLiveLookup';
const version = /project\(\s*trading_live_lookup\s+VERSION\s+([0-9.]+)/.exec(
  fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8'),
)[1];
const lines = (text) => text.replace(/\r\n/g, '\n');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function within(limitMs, what, probe) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${limitMs} ms`);
    await sleep(250);
  }
}

async function health(port) {
  try {
    const r = await fetch(`http://127.0.0.1:${port}/health`, { signal: AbortSignal.timeout(3000) });
    return r.status === 200 ? r.status : undefined;
  } catch {
    return undefined;
  }
}

describeInRoot('the MSI under wine 10', () => {
  let m, older, newer, port, bootLog;

  // The values of a registry key as `reg query` lists them: { name: data }; null when the key
  // is not there.
  const valuesOf = (text) => {
    const values = {};
    for (const [, name, data] of text.matchAll(/^[ \t]+(\S+)[ \t]+REG_\w+[ \t]*(.*)$/gm)) values[name] = data;
    return values;
  };
  const regValues = (key) => {
    const r = wineWithStatus(m, ['reg', 'query', key]);
    return r.status === 0 ? valuesOf(lines(r.output)) : null;
  };
  // Our entries under Programs and Features.
  const products = () =>
    lines(wineWithStatus(m, ['reg', 'query', UNINSTALL_KEY, '/s']).output)
      .split(/\n(?=HKEY_)/)
      .map(valuesOf)
      .filter((v) => v.DisplayName === 'Trading Live Lookup');
  // Wine 10's msiexec keeps the quotes of an argument that has a space and then quotes the
  // property's value again, which breaks it (`FLAGS=""--a --b""`): FLAGS holds one flag here.
  const msiexec = (...args) => {
    const r = wineWithStatus(m, ['msiexec', ...args], { timeout: 600000 });
    return { status: r.status, text: lines(r.output) };
  };
  const scQuery = () => lines(wineWithStatus(m, ['sc', 'query', NAME]).output);

  before(async () => {
    m = makeWine10Machine();
    // Two packages of this build's program: an older version and this one.
    const folder = path.join(m.base, 'release');
    fs.mkdirSync(path.join(folder, 'monitoring'), { recursive: true });
    fs.copyFileSync(path.join(m.bin, 'trading-live-lookup.exe'), path.join(folder, 'trading-live-lookup.exe'));
    for (const [from, to] of [
      ['packaging/windows/README-windows.txt', 'README-windows.txt'],
      ['LICENSE', 'LICENSE.txt'],
      ['packaging/windows/accounts.example.json', 'accounts.example.json'],
      ['monitoring/prometheus.yml', 'monitoring/prometheus.yml'],
    ]) {
      fs.copyFileSync(path.join(root, from), path.join(folder, to));
    }
    older = path.join(m.base, 'older.msi');
    newer = path.join(m.base, 'newer.msi');
    for (const [v, out] of [['0.9.0', older], [version, newer]]) {
      execFileSync(path.join(root, 'scripts/msi.sh'), ['--folder', folder, '--arch', 'x64', '--version', v, '--out', out], {
        stdio: ['ignore', 'ignore', 'pipe'],
      });
    }
    port = await freePort();

    // The prefix's first process lasts the whole test, with the eventlog channel on and its
    // standard error, which the service inherits, in a file.
    bootLog = path.join(m.base, 'boot.log');
    await bootKeptAlive(m, {
      env: { WINEDEBUG: '-all,trace+eventlog,warn+eventlog,err+eventlog' },
      stderr: fs.openSync(bootLog, 'w'),
    });
  });
  after(() => {
    m?.stopKeepAlive?.();
    m?.cleanup();
  });

  test('install: the service runs on PORT with FLAGS, its command line quoted; the event source is registered and written', async () => {
    const accounts = `${DATA_DIR}\\accounts.json`;
    const r = msiexec('/i', winPath(older), '/qn', `PORT=${port}`, `FLAGS=--accounts-file=${accounts}`);
    assert.equal(r.status, 0, r.text);
    await within(60000, '/health on PORT', () => health(port));
    assert.match(scQuery(), /STATE\s+:\s+4\s+RUNNING/);

    const service = regValues(`HKLM\\System\\CurrentControlSet\\Services\\${NAME}`);
    // The flags travel to the service's settings file, not its command line.
    assert.equal(service.ImagePath, `"${EXE}" service run`);
    const settings = JSON.parse(fs.readFileSync(m.onDrive(`${DATA_DIR}\\config.json`), 'utf8'));
    assert.equal(settings.port, port);
    assert.match(settings['accounts-file'], /accounts\.json$/);

    assert.deepEqual(regValues(SOURCE_KEY), { EventMessageFile: EXE, TypesSupported: '0x7' });
    // The start lines, as information events of the source.
    const log = await within(30000, 'the start line as an event', () => {
      const text = fs.readFileSync(bootLog, 'utf8');
      return text.includes(`Trading live lookup running on http://127.0.0.1:${port}`) ? text : undefined;
    });
    assert.match(log, /trace:eventlog:ReportEventW L"Trading live lookup running on /);

    assert.deepEqual(
      products().map((p) => [p.DisplayVersion, p.Publisher, p.InstallLocation]),
      [['0.9.0', 'Trading Live Lookup developers', `${INSTALL_DIR}\\`]],
    );
    assert.ok(fs.existsSync(m.onDrive(`${INSTALL_DIR}\\LICENSE.txt`)));
  });

  // The MSI runs service install on every upgrade, with nothing given here: the settings stay
  // in the service's folder (config.json), which the MSI never touches.
  test('an upgrade replaces the program: one product of the new version, running again', async () => {
    const r = msiexec('/i', winPath(newer), '/qn');
    assert.equal(r.status, 0, r.text);
    assert.deepEqual(products().map((p) => p.DisplayVersion), [version]);
    assert.match(scQuery(), /STATE\s+:\s+4\s+RUNNING/);
    // Stopped and started again: the stop line went to the event log too.
    assert.match(fs.readFileSync(bootLog, 'utf8'), /trace:eventlog:ReportEventW L"Trading live lookup stopped\./);
  });

  test('an upgrade keeps the settings: the same port', async () => {
    await within(60000, '/health on the same port', () => health(port));
  });

  test('removal: no service, no program files, no event source; the service folder kept', async () => {
    const r = msiexec('/x', winPath(newer), '/qn');
    assert.equal(r.status, 0, r.text);
    assert.equal(regValues(`HKLM\\System\\CurrentControlSet\\Services\\${NAME}`), null);
    assert.equal(await health(port), undefined);
    assert.equal(regValues(SOURCE_KEY), null);
    assert.deepEqual(products(), []);
    assert.ok(!fs.existsSync(m.onDrive(`${EXE}`)));
    assert.ok(fs.existsSync(m.onDrive(`${DATA_DIR}\\service.log`)));
    assert.ok(fs.existsSync(m.onDrive(`${DATA_DIR}\\config.json`)));
  });
});
