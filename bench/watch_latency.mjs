// How long a disconnection takes to reach the webhook: from the moment the connection is dropped
// to the moment a loopback receiver has the `disconnected` event, at each watch interval.
//
//   node bench/watch_latency.mjs [--target wine10|linux|all] [--intervals "1 15"] [--reps 5] [--journal]
//
// wine10: the Windows build (cmake --build --preset windows) under Wine 10 on the native route,
//   as root, in the Debian 13 root of scripts/wine10-root.sh; test terminals hold real loopback
//   connections, each to a listener of its own, and closing a listener drops one.
// linux: the Linux build and its fake tools (cmake --build --preset linux --target
//   trading-live-lookup fake-tool); the fake machine's connection table loses one terminal's row.
//
// Each round starts `reps` connected terminals and one service with --watch-interval N and a
// webhook, waits for watch_started, then drops one terminal at a time after a random pause of up
// to one interval (so that drops fall anywhere between two passes), each once the one before has
// arrived. A change counts once two passes in a row have seen it, so the figure should lie
// between one and two intervals plus a pass and a delivery. Prints min, median and max in
// seconds, and every figure. With --journal each drop also writes the terminal's journal line
// "'ACCOUNT': disconnected from SERVER", which counts at once: then within one interval.
import http from 'node:http';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { layMachine, loginLine, startLine } from '../tests/support/scenario.mjs';
import { makeMachine, startService } from '../tests/support/service.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const target = option('--target', 'all');
const intervals = option('--intervals', '1 15').split(/\s+/).map(Number);
const reps = Number(option('--reps', '5'));
const journal = args.includes('--journal');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A webhook receiver on loopback: every event with the moment it arrived.
async function receiver() {
  const got = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      got.push({ at: performance.now(), event: JSON.parse(body) });
      res.writeHead(200).end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, got, close: () => server.close() };
}

// Waits until the receiver holds an event that `match` takes, at most `limitMs`; its arrival.
async function arrival(hook, match, limitMs, what) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    const hit = hook.got.find((g) => match(g.event));
    if (hit) return hit.at;
    await sleep(20);
  }
  throw new Error(`${what} never arrived; the receiver got ${JSON.stringify(hook.got.map((g) => `${g.event.kind} ${g.event.pid}`))}`);
}

// One round: `machine` starts the terminals and the service and knows how to drop one.
async function round(machine, interval) {
  const hook = await receiver();
  const hookFile = machine.writeHook(`http://127.0.0.1:${hook.port}/hook/bench\n`);
  const { pids, svc, drop, done } = await machine.start(interval, hookFile);
  const figures = [];
  try {
    await arrival(hook, (e) => e.kind === 'watch_started', 120000, 'watch_started');
    for (const [i, pid] of pids.entries()) {
      await sleep(Math.random() * interval * 1000);
      const t0 = performance.now();
      drop(i);
      const t1 = await arrival(hook, (e) => e.kind === 'disconnected' && e.pid === pid, (4 * interval + 60) * 1000, `disconnected ${pid}`);
      figures.push((t1 - t0) / 1000);
    }
  } finally {
    await svc.stop();
    hook.close();
    await done();
  }
  return figures;
}

async function wine10Machine() {
  const w = await import('../tests/wine10/wine10.mjs');
  const root = w.rootStatus();
  if (!root.ready) throw new Error(root.reason);
  const m = w.makeWine10Machine();
  m.boot();
  return {
    name: 'wine10',
    writeHook: (text) => m.write('hook.url', text),
    async start(interval, hookFile) {
      const terminals = [];
      for (let i = 0; i < reps; i++) {
        const listener = await w.listen('127.0.0.1');
        const dataDir = `C:\\Trading Data\\Latency ${interval}-${i}`;
        const account = String(70000000 + i);
        const lines = [w.startLine(), w.loginLine(account)];
        w.writeJournal(m, dataDir, lines);
        const run = await m.startTerminal({
          exe: `C:\\Program Files\\Latency ${interval}-${i}\\terminal64.exe`,
          words: [`/datapath:"${dataDir}"`],
          connect: [`127.0.0.1:${listener.port}`],
        });
        terminals.push({ listener, pid: run.pid, dataDir, account, lines });
      }
      const svc = await w.startWine10Service(m, { args: ['--watch-interval', String(interval), '--notify-url-file', w.winPath(hookFile)] });
      if (svc.exitCode !== null) throw new Error(`the service did not start: ${svc.stderr}`);
      return {
        pids: terminals.map((t) => t.pid),
        svc,
        drop: (i) => {
          const t = terminals[i];
          t.listener.close();
          if (journal) w.writeJournal(m, t.dataDir, [...t.lines, `0\t12:00:09.000\tNetwork\t'${t.account}': disconnected from Demo-Server`]);
        },
        done: async () => {
          for (const t of terminals) m.kill(t.pid);
        },
      };
    },
    cleanup: () => m.cleanup(),
  };
}

async function linuxMachine() {
  const m = makeMachine();
  const system = { pid: 4, name: 'System' };
  return {
    name: 'linux',
    writeHook: (text) => m.write('hook.url', text),
    async start(interval, hookFile) {
      const terminals = [];
      for (let i = 0; i < reps; i++) {
        terminals.push({ pid: 5000 + i, name: 'terminal64.exe', exeDir: path.join(m.base, `apps/T${i}`), account: String(600 + i), connections: [`127.0.0.1:${20000 + i}`] });
      }
      layMachine(m, terminals, { extraProcesses: [system] });
      const svc = await startService(m, { args: ['--watch-interval', String(interval), '--notify-url-file', hookFile] });
      if (svc.exitCode !== null) throw new Error(`the service did not start: ${svc.stderr}`);
      return {
        pids: terminals.map((t) => t.pid),
        svc,
        drop: (i) => {
          const t = terminals[i];
          const said = journal ? { journal: [startLine(), loginLine(t.account), `0\t12:00:09.000\tNetwork\t'${t.account}': disconnected from Broker-Demo`] } : {};
          terminals[i] = { ...t, connections: [], ...said };
          layMachine(m, terminals, { extraProcesses: [system] });
        },
        done: async () => {},
      };
    },
    cleanup: () => m.cleanup(),
  };
}

const summary = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const median = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { min: s[0], median, max: s.at(-1) };
};
const fmt = (x) => x.toFixed(2);

const makers = { wine10: wine10Machine, linux: linuxMachine };
const targets = target === 'all' ? Object.keys(makers) : [target];
console.log(journal ? 'each drop also in the journal' : 'each drop in the connection table only');
console.log('target  interval  n  min_s  median_s  max_s  all_s');
for (const name of targets) {
  const machine = await makers[name]();
  try {
    for (const interval of intervals) {
      const figures = await round(machine, interval);
      const { min, median, max } = summary(figures);
      console.log(`${name.padEnd(7)} ${String(interval).padStart(8)}  ${figures.length}  ${fmt(min)}  ${fmt(median).padStart(8)}  ${fmt(max).padStart(5)}  ${figures.map(fmt).join(' ')}`);
    }
  } finally {
    machine.cleanup();
  }
}
