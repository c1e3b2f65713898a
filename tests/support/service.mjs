// Starts and stops the service for every JS test layer, and talks HTTP to it. A machine is a
// throw-away folder with a working directory, the fake system tools (tools/fake_tool.cpp, copied
// under each tool's name), a scenario folder that tells them what to print, and a fake user
// profile; makeWineMachine adds a Wine prefix with one lasting wineserver, for the Windows .exe.
// startService runs the Linux binary or, on a Wine machine, the .exe under Wine, on a free
// loopback port, and is ready once the start-up line is out and the port accepts connections.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
export const serviceBinary = process.env.TLL_BIN || path.join(root, 'build/linux/trading-live-lookup');
export const fakeToolBinary = process.env.TLL_FAKE_TOOL || path.join(root, 'build/linux/fake-tool');
export const windowsBuild = process.env.TLL_WIN_BUILD || path.join(root, 'build/windows');
export const wineLoader = '/usr/lib/wine/wine64';
// The time zone of every test machine, and the UTC offset it has all year.
export const TEST_ZONE = 'Asia/Dubai';
export const TEST_OFFSET = '+04:00';
const wineserver = fs.existsSync('/usr/lib/wine/wineserver64') ? '/usr/lib/wine/wineserver64' : '/usr/lib/wine/wineserver';

const STARTUP_LINE = 'Trading live lookup running on ';
// How long a start may take before startService gives up waiting (a bound, not a check: the
// callers assert on what they got). Wine sets up a process slowly on a busy machine.
const START_LIMIT_MS = { linux: 30000, wine: 120000 };
// How long a stopped service has after SIGTERM before it is killed.
const STOP_LIMIT_MS = 5000;

// The Windows form of a Linux path, through Wine's Z: drive.
export const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The folders every machine has, under a fresh base folder.
function machineFolders(prefix, roaming) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const m = {
    base,
    cwd: path.join(base, 'work'),
    toolsDir: path.join(base, 'tools'),
    scenario: path.join(base, 'scenario'),
    appData: path.join(base, 'profile', roaming),
    localAppData: path.join(base, 'profile', 'Local'),
  };
  for (const dir of [m.cwd, m.toolsDir, m.scenario, m.appData, m.localAppData]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  addScenarioHelpers(m);
  return m;
}

// A fresh Linux machine for the built binary.
export function makeMachine(tools = ['tasklist', 'netstat', 'powershell']) {
  const m = machineFolders('tll-bb-', 'Roaming');
  for (const tool of tools) {
    fs.copyFileSync(fakeToolBinary, path.join(m.toolsDir, tool));
    fs.chmodSync(path.join(m.toolsDir, tool), 0o755);
  }
  m.env = {
    PATH: `${m.toolsDir}:/usr/bin:/bin`,
    FAKE_TOOL_DIR: m.scenario,
    APPDATA: m.appData,
    LOCALAPPDATA: m.localAppData,
    // The machine's clock runs four hours east of UTC, without daylight saving time, whatever
    // the zone of the machine the tests run on: the journal's times read the same everywhere.
    TZ: TEST_ZONE,
    // The service's I/O threads follow the cores (at most four): TLL_IO_THREADS=4 runs every
    // service as on a machine with four cores or more, whatever this one has.
    ...(process.env.TLL_IO_THREADS ? { IO_THREADS: process.env.TLL_IO_THREADS } : {}),
  };
  m.cleanup = () => fs.rmSync(m.base, { recursive: true, force: true });
  return m;
}

// A fresh machine for the .exe under Wine: its own prefix, fake tool .exe files first on the
// Windows PATH, and a profile whose path holds non-ASCII letters. Call boot() before starting.
export function makeWineMachine(tools = ['tasklist', 'netstat', 'powershell']) {
  const m = machineFolders('tll-wine-', 'Roaming Ünïcödé');
  m.windows = true;
  // Its fake tools stand in for the machine, so it is asked through the tool route; the native
  // route would see only the prefix's own processes.
  m.serviceEnv = { DISCOVERY: 'tools' };
  m.prefix = path.join(m.base, 'prefix');
  fs.mkdirSync(m.prefix);
  for (const tool of tools) {
    fs.copyFileSync(path.join(windowsBuild, 'fake-tool.exe'), path.join(m.toolsDir, `${tool}.exe`));
  }
  m.env = {
    ...process.env,
    WINEPREFIX: m.prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree=;mshtml=',
    LANG: 'C.UTF-8',
    // Wine takes the Windows time zone from the Linux one.
    TZ: TEST_ZONE,
    WINEPATH: winPath(m.toolsDir),
    FAKE_TOOL_DIR: winPath(m.scenario),
  };
  // Short wine commands write to a file: their helpers may keep a pipe open forever.
  m.runWine = (args) => {
    const fd = fs.openSync(path.join(m.base, 'wine-cmd.log'), 'a');
    try {
      execFileSync(wineLoader, args, { env: m.env, stdio: ['ignore', fd, fd], timeout: 120000 });
    } finally {
      fs.closeSync(fd);
    }
  };
  // One lasting wineserver; APPDATA and LOCALAPPDATA reach a Windows program only through the
  // registry. `launch` may start the wineserver elsewhere (in a network namespace: the
  // wineserver makes the Windows program's sockets, so they live where it runs).
  m.boot = (launch = (cmd, args) => [cmd, args]) => {
    const fd = fs.openSync(path.join(m.base, 'wineserver.log'), 'a');
    try {
      const [cmd, args] = launch(wineserver, ['-p30']);
      execFileSync(cmd, args, { env: m.env, stdio: ['ignore', fd, fd] });
    } finally {
      fs.closeSync(fd);
    }
    m.runWine(['wineboot', '-i']);
    const key = 'HKCU\\Volatile Environment';
    m.runWine(['reg', 'add', key, '/v', 'APPDATA', '/d', winPath(m.appData), '/f']);
    m.runWine(['reg', 'add', key, '/v', 'LOCALAPPDATA', '/d', winPath(m.localAppData), '/f']);
  };
  m.cleanup = () => {
    try {
      execFileSync(wineserver, ['-k'], { env: m.env, stdio: 'ignore' });
    } catch {}
    fs.rmSync(m.base, { recursive: true, force: true });
  };
  return m;
}

// A machine's scenario operations: what a fake tool prints (per tool, or per PID for the process
// query), the argument lists it received, and files laid out under the machine's base.
export function addScenarioHelpers(m) {
  m.tool = (name, { stdout = '', stderr = '', exit = 0, key = name } = {}) => {
    fs.writeFileSync(path.join(m.scenario, `${key}.stdout`), stdout);
    fs.writeFileSync(path.join(m.scenario, `${key}.stderr`), stderr);
    fs.writeFileSync(path.join(m.scenario, `${key}.exit`), String(exit));
  };
  m.calls = (name) => {
    const file = path.join(m.scenario, `${name}.calls`);
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  };
  m.resetCalls = () => {
    for (const f of fs.readdirSync(m.scenario)) {
      if (f.endsWith('.calls')) fs.rmSync(path.join(m.scenario, f));
    }
  };
  m.write = (rel, content) => {
    const file = path.join(m.base, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    return file;
  };
}

// Starts the service on the machine: HOST 127.0.0.1 and a free port unless env or port say
// otherwise. Resolves once the start-up line is out and connectHost:port accepts a connection
// (or m.ready says so), or once the service has exited (exitCode set, `exited` resolved), or
// when the start limit has passed. Standard output and error go to files (a pipe from a Wine
// program may never close); svc.stdout and svc.stderr read them. `args` are the program's command-line arguments.
export async function startService(m, { env = {}, port, connectHost = '127.0.0.1', args: flags = [] } = {}) {
  port = port ?? (await freePort());
  const n = (startService.count = (startService.count ?? 0) + 1);
  const out = path.join(m.base, `service-${n}.out`);
  const err = path.join(m.base, `service-${n}.err`);
  const outFd = fs.openSync(out, 'w');
  const errFd = fs.openSync(err, 'w');
  const vars = { ...m.env, HOST: '127.0.0.1', PORT: String(port), ...m.serviceEnv, ...env };
  const stdio = ['ignore', outFd, errFd];
  // A machine may start the service its own way (the Wine 10 root); else the Linux binary, or
  // the .exe under the machine's Wine.
  const program = m.windows ? wineLoader : serviceBinary;
  const args = [...(m.windows ? [path.join(windowsBuild, 'trading-live-lookup.exe')] : []), ...flags];
  const child = m.spawnService
    ? m.spawnService(vars, stdio, flags)
    : spawn(program, args, { cwd: m.cwd, env: vars, stdio });
  fs.closeSync(outFd);
  fs.closeSync(errFd);

  const svc = { child, port, url: `http://127.0.0.1:${String(port).trim()}`, exitCode: null, signal: null, ended: false };
  Object.defineProperty(svc, 'stdout', { get: () => readText(out) });
  Object.defineProperty(svc, 'stderr', { get: () => readText(err) });
  svc.exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      Object.assign(svc, { exitCode: code, signal, ended: true });
      resolve(code);
    }),
  );
  // SIGTERM, then SIGKILL if the service has not gone within the stop limit.
  svc.stop = async () => {
    if (!svc.ended) child.kill('SIGTERM');
    const timer = setTimeout(() => svc.ended || child.kill('SIGKILL'), STOP_LIMIT_MS);
    await svc.exited;
    clearTimeout(timer);
  };

  // A machine that starts the service where this process cannot connect says when it is ready.
  const ready = m.ready ?? ((_, p) => canConnect(connectHost, p));
  const deadline = Date.now() + START_LIMIT_MS[m.windows ? 'wine' : 'linux'];
  const numeric = /^\d+$/.test(String(port).trim()) && Number(port) < 65536;
  while (Date.now() < deadline && !svc.ended) {
    if (numeric && svc.stdout.includes(STARTUP_LINE) && (await ready(svc, Number(port)))) break;
    await new Promise((r) => setTimeout(r, 25));
  }
  return svc;
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

function canConnect(host, port) {
  return new Promise((resolve) => {
    const s = net.connect({ host, port });
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// Sends raw bytes and collects everything the server sends until it closes or goes quiet.
export function rawRequest(port, bytes, { host = '127.0.0.1', quietMs = 1500 } = {}) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host, port });
    const chunks = [];
    let timer;
    const finish = () => {
      clearTimeout(timer);
      s.destroy();
      resolve(Buffer.concat(chunks).toString('latin1'));
    };
    s.on('connect', () => s.write(bytes));
    s.on('data', (d) => {
      chunks.push(d);
      clearTimeout(timer);
      timer = setTimeout(finish, quietMs);
    });
    s.on('end', finish);
    s.on('error', (e) => (chunks.length ? finish() : reject(e)));
    timer = setTimeout(finish, quietMs * 4);
  });
}

export async function getJson(svc, pathAndQuery, init) {
  const res = await fetch(svc.url + pathAndQuery, { redirect: 'manual', ...init });
  const text = await res.text();
  return { status: res.status, headers: res.headers, text, json: text ? safeParse(text) : undefined };
}

function safeParse(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
