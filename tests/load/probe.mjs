// What the load and fault tests need beside the black-box harness: a plain HTTP client that
// chooses its connections, readings of the service process from /proc (descriptors, threads,
// memory, child processes), and a driver that keeps many clients busy for a while.
import fs from 'node:fs';
import http from 'node:http';

export const MiB = 1 << 20;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the service process, read from /proc ----

function status(pid) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
  return { threads: field('Threads'), rssKiB: field('VmRSS'), hwmKiB: field('VmHWM') };
}

export function reading(pid) {
  return { fds: fs.readdirSync(`/proc/${pid}/fd`).length, ...status(pid) };
}

// Every process whose parent is pid, zombies included: { pid, state, cmdline }.
export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;  // ended meanwhile
    }
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(ppid) !== pid) continue;
    let cmdline = '';
    try {
      cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').join(' ').trim();
    } catch {}
    out.push({ pid: Number(entry), state, cmdline });
  }
  return out;
}

// Kills every child of pid (the fake tools a lookup started); returns what was killed.
export function killChildren(pid) {
  const children = childrenOf(pid);
  for (const c of children) {
    try {
      process.kill(c.pid, 'SIGKILL');
    } catch {}
  }
  return children;
}

// Waits until done(reading) holds, for at most ms; returns the last reading.
export async function settle(pid, done, ms) {
  const deadline = Date.now() + ms;
  let now = reading(pid);
  while (Date.now() < deadline && !done(now)) {
    await sleep(50);
    now = reading(pid);
  }
  return now;
}

// ---- HTTP ----

// One request on the given agent (false: a connection of its own, closed after the answer).
// Resolves with { status, text, ms } or { error, ms }; never rejects.
export function send(port, { method = 'GET', path, body }, { agent = false, timeoutMs = 30000 } = {}) {
  const started = Date.now();
  return new Promise((resolve) => {
    const headers = {};
    if (body !== undefined) {
      headers['content-type'] = 'application/json';
      headers['content-length'] = Buffer.byteLength(body);
    }
    const req = http.request({ host: '127.0.0.1', port, method, path, agent, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () =>
        resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8'), ms: Date.now() - started }),
      );
      res.on('error', (error) => resolve({ error, ms: Date.now() - started }));
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`no answer within ${timeoutMs} ms`)));
    req.on('error', (error) => resolve({ error, ms: Date.now() - started }));
    req.end(body);
  });
}

// A tally of answers checked against what each request expects.
export class Tally {
  constructor() {
    this.count = 0;
    this.byName = {};
    this.failures = [];  // the first few, for the assertion message
    this.failed = 0;
    this.ms = [];
  }
  check(req, answer) {
    this.count++;
    this.ms.push(answer.ms);
    this.byName[req.name] = (this.byName[req.name] ?? 0) + 1;
    let problem;
    if (answer.error) problem = `${answer.error.code ?? ''} ${answer.error.message}`;
    else if (answer.status !== req.status || !req.accepts(answer.text)) problem = `${answer.status} ${answer.text.slice(0, 400)}`;
    if (problem === undefined) return true;
    this.failed++;
    if (this.failures.length < 5) this.failures.push(`${req.name}: ${problem}`);
    return false;
  }
  summary() {
    const sorted = [...this.ms].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
    return `${this.count} answers (${JSON.stringify(this.byName)}), ${this.failed} wrong or failed, ` +
      `median ${at(0.5)} ms, 99th percentile ${at(0.99)} ms, slowest ${at(1)} ms` +
      (this.failures.length ? `:\n  ${this.failures.join('\n  ')}` : '');
  }
}

// A request the drivers send: name, method, path, body, the status and a test of the text.
export function expectExact(name, { method = 'GET', path, body, status = 200, text }) {
  return { name, method, path, body, status, text, accepts: (t) => t === text };
}
// texts: { label: text }; seen counts the answers per label.
export function expectOneOf(name, { method = 'GET', path, body, status = 200, texts }) {
  const labels = new Map(Object.entries(texts).map(([label, text]) => [text, label]));
  const seen = Object.fromEntries(Object.keys(texts).map((label) => [label, 0]));
  const accepts = (t) => labels.has(t) && ++seen[labels.get(t)] > 0;
  return { name, method, path, body, status, accepts, seen };
}

// Runs clients until `seconds` have passed and the tally holds at least `minAnswers` (but no
// longer than `maxSeconds`): `keepAlive` of them each on one persistent connection of its own,
// `fresh` of them opening a new connection for every request. Client i sends
// requests[(i + n) % requests.length] on its n-th turn. While it runs, `sample` is called every
// 100 ms.
export async function drive(port, { keepAlive = 0, fresh = 0, seconds, minAnswers = 0, maxSeconds = 60, requests, tally, sample }) {
  const started = Date.now();
  const going = () =>
    Date.now() - started < seconds * 1000 || (tally.count < minAnswers && Date.now() - started < maxSeconds * 1000);
  const timer = sample ? setInterval(sample, 100) : null;
  const agents = [];
  const client = async (i, agent) => {
    for (let n = 0; going(); n++) {
      const req = requests[(i + n) % requests.length];
      tally.check(req, await send(port, req, { agent }));
    }
  };
  const clients = [];
  for (let i = 0; i < keepAlive; i++) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    agents.push(agent);
    clients.push(client(i, agent));
  }
  for (let i = 0; i < fresh; i++) clients.push(client(keepAlive + i, false));
  await Promise.all(clients);
  if (timer) clearInterval(timer);
  for (const agent of agents) agent.destroy();
}
