// Starts the built service on a free loopback port with a temp working directory, fake system
// tools first on PATH and a fake user profile, and talks real HTTP to it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
export const serviceBinary = process.env.TLL_BIN || path.join(root, 'build/linux/trading-live-lookup');
export const fakeToolBinary = process.env.TLL_FAKE_TOOL || path.join(root, 'build/linux/fake-tool');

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

// A fresh machine: working directory, tools folder, scenario folder and user profile.
export function makeMachine(tools = ['tasklist', 'netstat', 'powershell']) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tll-bb-'));
  const m = {
    base,
    cwd: path.join(base, 'work'),
    toolsDir: path.join(base, 'tools'),
    scenario: path.join(base, 'scenario'),
    appData: path.join(base, 'profile', 'Roaming'),
    localAppData: path.join(base, 'profile', 'Local'),
  };
  for (const dir of [m.cwd, m.toolsDir, m.scenario, m.appData, m.localAppData]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  for (const tool of tools) fs.copyFileSync(fakeToolBinary, path.join(m.toolsDir, tool));
  for (const tool of tools) fs.chmodSync(path.join(m.toolsDir, tool), 0o755);
  addScenarioHelpers(m);
  m.cleanup = () => fs.rmSync(base, { recursive: true, force: true });
  return m;
}

// Gives a machine its scenario operations: what a fake tool prints (per tool, or per PID for the
// process query), the argument lists it received, and files laid out under the machine's base.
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
  return m;
}

// Starts the service. Resolves once it accepts connections, or once it has exited.
export async function startService(machine, { env = {}, port } = {}) {
  port = port ?? (await freePort());
  const child = spawn(serviceBinary, [], {
    cwd: machine.cwd,
    env: {
      PATH: `${machine.toolsDir}:/usr/bin:/bin`,
      FAKE_TOOL_DIR: machine.scenario,
      APPDATA: machine.appData,
      LOCALAPPDATA: machine.localAppData,
      HOST: '127.0.0.1',
      PORT: String(port),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const svc = { child, port, url: `http://127.0.0.1:${String(port).trim()}`, stdout: '', stderr: '', exitCode: null };
  child.stdout.on('data', (d) => (svc.stdout += d));
  child.stderr.on('data', (d) => (svc.stderr += d));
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
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline && svc.exitCode === null) {
    const numeric = /^\d+$/.test(String(port).trim()) && Number(port) < 65536;
    if (numeric && (await canConnect(env.CONNECT_HOST || '127.0.0.1', Number(port)))) return svc;
    await new Promise((r) => setTimeout(r, 25));
  }
  return svc;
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
