// Runs the cross-built Windows executables under Wine: one throw-away prefix per test file with
// one lasting wineserver, fake tool .exe files first on the Windows PATH, and a fake profile.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { addScenarioHelpers, freePort } from '../blackbox/harness.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
export const exeDir = process.env.TLL_WIN_BUILD || path.join(root, 'build/windows');
const wine = '/usr/lib/wine/wine64';
const wineserver = fs.existsSync('/usr/lib/wine/wineserver64') ? '/usr/lib/wine/wineserver64' : '/usr/lib/wine/wineserver';

// The Windows form of a Linux path, through Wine's Z: drive.
export const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');

export function makeWineMachine(tools = ['tasklist', 'netstat', 'powershell']) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tll-wine-'));
  const m = {
    base,
    prefix: path.join(base, 'prefix'),
    cwd: path.join(base, 'work'),
    toolsDir: path.join(base, 'tools'),
    scenario: path.join(base, 'scenario'),
    appData: path.join(base, 'profile', 'Roaming Ünïcödé'),
    localAppData: path.join(base, 'profile', 'Local'),
  };
  for (const dir of [m.prefix, m.cwd, m.toolsDir, m.scenario, m.appData, m.localAppData]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  for (const tool of tools) fs.copyFileSync(path.join(exeDir, 'fake-tool.exe'), path.join(m.toolsDir, `${tool}.exe`));
  m.env = {
    ...process.env,
    WINEPREFIX: m.prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree=;mshtml=',
    LANG: 'C.UTF-8',
    WINEPATH: winPath(m.toolsDir),
    FAKE_TOOL_DIR: winPath(m.scenario),
  };
  // Short wine commands write to a file: their helpers may keep a pipe open forever.
  m.runWine = (args) => {
    const log = path.join(base, 'wine-cmd.log');
    const fd = fs.openSync(log, 'a');
    try {
      execFileSync(wine, args, { env: m.env, stdio: ['ignore', fd, fd], timeout: 120000 });
    } finally {
      fs.closeSync(fd);
    }
  };
  m.boot = () => {
    const fd = fs.openSync(path.join(base, 'wineserver.log'), 'a');
    execFileSync(wineserver, ['-p30'], { env: m.env, stdio: ['ignore', fd, fd] });
    fs.closeSync(fd);
    m.runWine(['wineboot', '-i']);
    const key = 'HKCU\\Volatile Environment';
    m.runWine(['reg', 'add', key, '/v', 'APPDATA', '/d', winPath(m.appData), '/f']);
    m.runWine(['reg', 'add', key, '/v', 'LOCALAPPDATA', '/d', winPath(m.localAppData), '/f']);
  };
  addScenarioHelpers(m);
  m.cleanup = () => {
    try {
      execFileSync(wineserver, ['-k'], { env: m.env, stdio: 'ignore' });
    } catch {}
    fs.rmSync(base, { recursive: true, force: true });
  };
  return m;
}

// Starts trading-live-lookup.exe under Wine on the tool route (the fake tools stand in for the
// machine); resolves when it answers or has exited.
export async function startWineService(m, { env = {}, port } = {}) {
  port = port ?? (await freePort());
  const out = path.join(m.base, `service-${port}.out`);
  const err = path.join(m.base, `service-${port}.err`);
  const outFd = fs.openSync(out, 'w');
  const errFd = fs.openSync(err, 'w');
  const child = spawn(wine, [path.join(exeDir, 'trading-live-lookup.exe')], {
    cwd: m.cwd,
    env: { ...m.env, HOST: '127.0.0.1', PORT: String(port), DISCOVERY: 'tools', ...env },
    stdio: ['ignore', outFd, errFd],
  });
  fs.closeSync(outFd);
  fs.closeSync(errFd);
  const svc = { child, port, url: `http://127.0.0.1:${port}`, exitCode: null };
  Object.defineProperty(svc, 'stdout', { get: () => fs.readFileSync(out, 'latin1') });
  Object.defineProperty(svc, 'stderr', { get: () => fs.readFileSync(err, 'latin1') });
  svc.exited = new Promise((resolve) =>
    child.on('exit', (code) => {
      svc.exitCode = code;
      resolve(code);
    }),
  );
  svc.stop = async () => {
    if (svc.exitCode === null) child.kill('SIGKILL');
    await svc.exited;
  };
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && svc.exitCode === null) {
    try {
      const r = await fetch(svc.url + '/health', { signal: AbortSignal.timeout(2000) });
      await r.text();
      return svc;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return svc;
}
