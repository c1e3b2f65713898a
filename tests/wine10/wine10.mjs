// Runs the cross-built Windows executables under Wine 10, inside the Debian 13 root that
// scripts/wine10-root.sh makes: one throw-away prefix per machine with one lasting wineserver,
// test terminals holding real loopback connections, and the service in the same prefix, so that
// the system's own process and socket lists hold the terminals.
//
// Every Wine command runs in a mount namespace of its own (unshare) with /proc, /dev and the
// machine's folder bound into the root at the same path as on the host; so a Linux path here is
// the same path there, Z:\ names it for Windows, and nothing stays mounted after the command.
// Loopback is shared with the host: node talks to the service and listens for the terminals.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { addScenarioHelpers, freePort, startService, TEST_ZONE } from '../support/service.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
export const rootDir = process.env.TLL_WINE10_ROOT || '/var/cache/trading-live-lookup/wine10-root';
const exeDir = process.env.TLL_WIN_BUILD || path.join(repo, 'build/windows');
const exeDir32 = process.env.TLL_WIN32_BUILD || path.join(repo, 'build/windows-i686');
const wine = '/usr/lib/wine/wine64';
const wineserver = '/usr/lib/wine/wineserver';

// The Windows form of a Linux path, through Wine's Z: drive.
export const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');

// Whether the root is there: { ready, wine32, reason }. A missing root fails the layer where it
// must run (CI, or TLL_WINE10_REQUIRED=1) and skips it elsewhere.
export function rootStatus() {
  const marker = path.join(rootDir, '.tll-wine10-root');
  let reason = null;
  if (process.getuid?.() !== 0) reason = 'the Wine 10 root needs root (chroot, mounts)';
  else if (!fs.existsSync(marker)) reason = `no Wine 10 root at ${rootDir} (scripts/wine10-root.sh could not make it)`;
  const wine32 = !reason && /^wine32 yes$/m.test(fs.readFileSync(marker, 'utf8'));
  const required = !['', '0', 'false'].includes(process.env.CI ?? '') || process.env.TLL_WINE10_REQUIRED === '1';
  if (reason && required) throw new Error(`${reason}; this layer must run here`);
  return { ready: !reason, wine32, reason };
}

// describe() when the root is there; else one skipped test that gives the reason, so that the
// test command counts the skip.
export function describeInRoot(name, fn) {
  const { reason } = rootStatus();
  return reason ? test(name, { skip: reason }, () => {}) : describe(name, fn);
}

// The argument list that runs a command in the root with the machine's folder bound in.
function inRoot(base, cwd, env, command) {
  const script =
    'r=$1; b=$2; w=$3; shift 3; mkdir -p "$r$b" && mount --bind /proc "$r/proc" && ' +
    'mount --rbind /dev "$r/dev" && mount --bind "$b" "$r$b" && exec chroot "$r" /bin/sh -c ' +
    '\'cd "$0" && exec "$@"\' "$w" "$@"';
  const vars = Object.entries(env).map(([k, v]) => `${k}=${v}`);
  return ['--mount', '--propagation', 'private', '/bin/sh', '-c', script, 'in-root', rootDir, base, cwd,
    '/usr/bin/env', '-i', ...vars, ...command];
}

// A Windows terminal's data folder under an application-data folder: its name is the MD5 digest
// of the installation folder's path in upper case and UTF-16LE, its origin.txt names that folder.
export const dataFolderName = (installDir) =>
  crypto.createHash('md5').update(Buffer.from(installDir.toUpperCase(), 'utf16le')).digest('hex').toUpperCase();

export const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);

export function makeWine10Machine({ tools = [] } = {}) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tll-w10-'));
  const m = {
    base,
    prefix: path.join(base, 'prefix'),
    drive: path.join(base, 'prefix', 'drive_c'),
    cwd: path.join(base, 'work'),
    bin: path.join(base, 'bin'),
    toolsDir: path.join(base, 'tools'),
    scenario: path.join(base, 'scenario'),
    // XDG_RUNTIME_DIR, which Wine asks for.
    runtime: path.join(base, 'runtime'),
    terminals: [],
  };
  for (const dir of [m.prefix, m.cwd, m.bin, m.toolsDir, m.scenario]) fs.mkdirSync(dir, { recursive: true });
  fs.mkdirSync(m.runtime, { mode: 0o700 });
  // Copies, not binds: the build folder then never appears inside the root.
  for (const exe of ['trading-live-lookup', 'test-terminal', 'launch-with-env', 'system-probe', 'fake-tool']) {
    fs.copyFileSync(path.join(exeDir, `${exe}.exe`), path.join(m.bin, `${exe}.exe`));
  }
  if (fs.existsSync(path.join(exeDir32, 'test-terminal.exe'))) {
    fs.copyFileSync(path.join(exeDir32, 'test-terminal.exe'), path.join(m.bin, 'test-terminal32.exe'));
  }
  for (const tool of tools) fs.copyFileSync(path.join(exeDir, 'fake-tool.exe'), path.join(m.toolsDir, `${tool}.exe`));
  m.env = {
    PATH: '/usr/bin:/bin',
    HOME: base,
    XDG_RUNTIME_DIR: m.runtime,
    LANG: 'C.UTF-8',
    WINEPREFIX: m.prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree=;mshtml=',
    WINEPATH: winPath(m.toolsDir),
    FAKE_TOOL_DIR: winPath(m.scenario),
    // Wine takes the Windows time zone from the Linux one (the root's zone database).
    TZ: TEST_ZONE,
  };
  // The Linux path of a C: drive path in this prefix.
  m.onDrive = (winDir) => path.join(m.drive, ...winDir.replace(/^C:\\/i, '').split('\\'));

  // Runs a short command to its end; its output goes to a file (Wine's helpers may hold a pipe
  // open forever) and comes back as text.
  m.run = (command, { env = {}, timeout = 120000 } = {}) => {
    const log = path.join(base, `run-${process.hrtime.bigint()}.log`);
    const fd = fs.openSync(log, 'w');
    try {
      execFileSync('unshare', inRoot(base, m.cwd, { ...m.env, ...env }, command), {
        stdio: ['ignore', fd, fd],
        timeout,
      });
    } finally {
      fs.closeSync(fd);
    }
    return fs.readFileSync(log, 'utf8');
  };
  m.wine = (args, opts) => m.run([wine, ...args], opts);
  // The same without holding node's event loop, so that requests can run meanwhile.
  m.runAsync = (command, { env = {} } = {}) =>
    new Promise((resolve, reject) => {
      const log = path.join(base, `run-${process.hrtime.bigint()}.log`);
      const fd = fs.openSync(log, 'w');
      const child = spawn('unshare', inRoot(base, m.cwd, { ...m.env, ...env }, command), { stdio: ['ignore', fd, fd] });
      fs.closeSync(fd);
      const timer = setTimeout(() => child.kill('SIGKILL'), 120000);
      child.on('error', reject);
      child.on('exit', () => {
        clearTimeout(timer);
        resolve(fs.readFileSync(log, 'utf8'));
      });
    });
  m.wineAsync = (args, opts) => m.runAsync([wine, ...args], opts);

  m.boot = () => {
    m.run([wineserver, '-p30']);
    m.wine(['wineboot', '-i']);
  };

  // Starts a test terminal as `exe` (a C:\ path) through launch-with-env, with the given
  // application-data folders, command-line words and connections; resolves once its
  // connections are open: { pid, exe, connections: [{ local, remote }] }.
  m.startTerminal = async ({ exe, words = [], connect = [], env = {}, bits = 64, exitAfter }) => {
    const file = m.onDrive(exe);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (!fs.existsSync(file)) {
      fs.copyFileSync(path.join(m.bin, bits === 32 ? 'test-terminal32.exe' : 'test-terminal.exe'), file);
    }
    const ready = path.join(base, `ready-${m.terminals.length}.txt`);
    const quoted = /\s/.test(exe) ? `"${exe}"` : exe;
    const command = [quoted, ...words, ...connect.map((c) => `/connect:${c}`), `/ready:${winPath(ready)}`];
    if (exitAfter !== undefined) command.push(`/exit-after:${exitAfter}`);
    const assignments = Object.entries(env).map(([k, v]) => `${k}=${v}`);
    const out = await m.runAsync([wine, path.join(m.bin, 'launch-with-env.exe'), ...assignments, '--', ...command]);
    const launched = Number(out.match(/^(\d+)\r?$/m)?.[1]);
    const deadline = Date.now() + 30000;
    while (!fs.existsSync(ready)) {
      if (Date.now() > deadline || !launched) throw new Error(`terminal ${exe} never became ready: ${out}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    const [pidLine, ...rows] = fs.readFileSync(ready, 'utf8').trim().split('\n');
    const t = {
      pid: Number(pidLine),
      launched,
      exe,
      commandLine: command.join(' '),
      connections: rows.map((r) => ({ local: r.split(' ')[0], remote: r.split(' ')[1] })),
    };
    m.terminals.push(t);
    return t;
  };
  // Ends a Windows process the way the system does (TerminateProcess).
  m.kill = (pid) => m.wine(['taskkill', '/f', '/pid', String(pid)]);

  // What system-probe prints: { processes: [{ pid, name }], tcp: [{ family, local, remote, state, pid }] }.
  m.probe = () => {
    const out = m.wine([path.join(m.bin, 'system-probe.exe')]);
    const processes = [];
    const tcp = [];
    for (const line of out.split(/\r?\n/)) {
      const w = line.split(' ');
      if (w[0] === 'process') processes.push({ pid: Number(w[1]), name: w.slice(2).join(' ') });
      if (w[0] === 'tcp4' || w[0] === 'tcp6') {
        tcp.push({ family: w[0], local: w[1], remote: w[2], state: Number(w[3]), pid: Number(w[4]) });
      }
    }
    return { processes, tcp, text: out };
  };

  addScenarioHelpers(m);
  m.cleanup = () => {
    try {
      m.run([wineserver, '-k'], { timeout: 30000 });
    } catch {}
    // The wineserver's folder is /tmp/wine-XXXXXX in the root, named in the prefix.
    try {
      const serverDir = fs.readFileSync(path.join(m.prefix, 'wineserver'), 'utf8').trim();
      if (/^wine-\w+$/.test(serverDir)) fs.rmSync(path.join(rootDir, 'tmp', serverDir), { recursive: true, force: true });
    } catch {}
    fs.rmSync(base, { recursive: true, force: true });
    try {
      fs.rmdirSync(rootDir + base);
    } catch {}
  };
  return m;
}

// Starts trading-live-lookup.exe in the machine's prefix, inside the root (the one service
// starter of every layer, with this machine's way of spawning it).
export async function startWine10Service(m, options = {}) {
  m.windows = true;
  m.spawnService = (vars, stdio, args = []) =>
    spawn('unshare', inRoot(m.base, m.cwd, vars, [wine, path.join(m.bin, 'trading-live-lookup.exe'), ...args]), { stdio });
  return startService(m, options);
}

// Runs a short command in the machine's root to its end, as m.run does, without failing on its
// exit status (Wine's sc answers 1 to a start that worked): { status, output }.
export function runWithStatus(m, command, { env = {}, timeout = 120000 } = {}) {
  const log = path.join(m.base, `run-${process.hrtime.bigint()}.log`);
  const fd = fs.openSync(log, 'w');
  let r;
  try {
    r = spawnSync('unshare', inRoot(m.base, m.cwd, { ...m.env, ...env }, command), {
      stdio: ['ignore', fd, fd],
      timeout,
    });
  } finally {
    fs.closeSync(fd);
  }
  return { status: r.status, output: fs.readFileSync(log, 'utf8') };
}
export const wineWithStatus = (m, args, opts) => runWithStatus(m, [wine, ...args], opts);

// Boots the machine with a user process that lasts from the prefix's first start on (a test
// terminal with no connections), for tests of the service manager: Wine tells its services.exe
// to quit whenever the prefix's last user process ends, and one that has been told may hang on
// in its shutdown with its endpoint still open while the next program starts a second one; two
// service managers then answer in turn, each with a database of its own. Resolves once the
// lasting process runs; m.stopKeepAlive ends it. `env` adds to its environment, which the
// prefix's services inherit; `stderr` (a file descriptor) takes its standard error and theirs.
export async function bootKeptAlive(m, { env = {}, stderr = 'ignore' } = {}) {
  m.run([wineserver, '-p30']);
  const ready = path.join(m.base, 'keep-alive.txt');
  const command = [wine, path.join(m.bin, 'test-terminal.exe'), `/ready:${winPath(ready)}`];
  const child = spawn('unshare', inRoot(m.base, m.cwd, { ...m.env, ...env }, command), {
    stdio: ['ignore', 'ignore', stderr],
  });
  m.stopKeepAlive = () => child.kill('SIGKILL');
  const deadline = Date.now() + 120000;
  while (!fs.existsSync(ready)) {
    if (Date.now() > deadline || child.exitCode !== null) throw new Error('the lasting process never started');
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A loopback listener on the host that accepts and holds connections (a trading server's place).
export async function listen(host = '127.0.0.1') {
  const sockets = new Set();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on('error', () => {});
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  return {
    port: server.address().port,
    // The client ends ("host:port", IPv6 in brackets) of the connections held now.
    peers: () => [...sockets].map((s) => (s.remoteFamily === 'IPv6' ? `[${s.remoteAddress}]:${s.remotePort}` : `${s.remoteAddress}:${s.remotePort}`)),
    close: () => {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

// Journal lines as the terminal writes them.
export const startLine = (bits = 64) =>
  `0\t12:00:00.000\tTerminal\tMetaTrader ${bits === 64 ? '5 x64 build 5800' : '4 build 1440'} started for Demo Broker Ltd.`;
export const loginLine = (account) =>
  `0\t12:00:01.234\tNetwork\t'${account}': authorized on Demo-Server through Access Point 2 (ping: 10.00 ms, build 5800)`;

// Lays a terminal's journal (UTF-16LE) in `logs\<today>.log` of a data folder (a C:\ path).
export function writeJournal(m, dataDir, lines) {
  const d = new Date();
  const day = `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
  const file = path.join(m.onDrive(dataDir), 'logs', `${day}.log`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, utf16(lines.join('\r\n') + '\r\n'));
  return `${dataDir}\\logs\\${day}.log`;
}

// What the real tasklist, netstat and PowerShell print about the running terminals, for the
// tool route (DISCOVERY=tools): tasklist's CSV rows, the process query's JSON per PID, and
// `netstat -ano -p tcp`, which lists IPv4 rows only.
export function layToolOutputs(m, terminals) {
  const name = (t) => t.exe.split('\\').at(-1);
  const rows = ['"System Idle Process","0","Services","0","8 K"', '"System","4","Services","0","1,024 K"'];
  for (const t of terminals) rows.push(`"${name(t)}","${t.pid}","Console","1","98,304 K"`);
  m.tool('tasklist', { stdout: rows.map((r) => r + '\r\n').join('') });
  const table = ['', 'Active Connections', '', '  Proto  Local Address          Foreign Address        State           PID'];
  table.push('  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       4');
  for (const t of terminals) {
    m.tool('powershell', {
      key: `powershell.${t.pid}`,
      stdout: JSON.stringify({ CommandLine: t.commandLine, ExecutablePath: t.exe }) + '\r\n',
    });
    for (const c of t.connections) {
      if (c.local.startsWith('[')) continue;
      table.push(`  TCP    ${c.local.padEnd(23)}${c.remote.padEnd(23)}ESTABLISHED     ${t.pid}`);
    }
  }
  m.tool('netstat', { stdout: table.join('\r\n') + '\r\n\r\n' });
  m.tool('powershell', { stdout: '' });
}
