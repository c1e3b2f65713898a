// The body of bench/native_bench.sh: one Wine 10 prefix, terminals added up to each count, one
// service per route, one account looked up again and again, the routes in turn (sequential
// requests; the median and the 90th percentile of a request's wall time, after warm-up).
import { performance } from 'node:perf_hooks';

import {
  layToolOutputs,
  listen,
  loginLine,
  makeWine10Machine,
  rootStatus,
  startLine,
  startWine10Service,
  winPath,
  writeJournal,
} from '../tests/wine10/wine10.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const rounds = Number(option('--rounds', '15'));
const counts = option('--terminals', '1 5 20').split(/\s+/).map(Number);
const warmup = 2;

const root = rootStatus();
if (!root.ready) {
  console.error(`native_bench: ${root.reason}`);
  process.exit(1);
}

const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

// One lookup's wall time in milliseconds, and its outcome.
async function lookup(svc, account) {
  const t0 = performance.now();
  const body = await (await fetch(`${svc.url}/lookup-live?account=${account}`)).json();
  return { ms: performance.now() - t0, outcome: body.connected ? 'connected' : body.reason };
}

const m = makeWine10Machine({ tools: ['tasklist', 'netstat', 'powershell'] });
const server = await listen('127.0.0.1');
const rows = [];
try {
  m.boot();
  const terminals = [];
  for (const n of counts) {
    while (terminals.length < n) {
      const i = terminals.length + 1;
      const account = String(10000000 + i);
      const dataDir = `C:\\Trading Data\\Bench ${i}`;
      writeJournal(m, dataDir, [startLine(), loginLine(account)]);
      const t = await m.startTerminal({
        exe: `C:\\Program Files\\Bench Terminal ${i}\\terminal64.exe`,
        words: [`/datapath:"${dataDir}"`],
        connect: [`127.0.0.1:${server.port}`],
      });
      terminals.push({ ...t, account });
    }
    layToolOutputs(m, terminals);
    // The last terminal's account: every terminal's identity is read before it is found.
    const account = terminals.at(-1).account;
    // Both services run at once and are asked in turn, so that both see the same machine
    // minute by minute. The native one has no fake tools on its PATH: until that route exists
    // it falls back to Wine's own tools, and its outcome column says so.
    const services = {
      native: await startWine10Service(m, { env: { WINEPATH: winPath(m.cwd) } }),
      tools: await startWine10Service(m, { env: { DISCOVERY: 'tools' } }),
    };
    const times = { native: [], tools: [] };
    const outcome = {};
    try {
      for (let i = 0; i < warmup + rounds; i++) {
        for (const route of i % 2 ? ['tools', 'native'] : ['native', 'tools']) {
          const r = await lookup(services[route], account);
          if (i >= warmup) times[route].push(r.ms);
          outcome[route] = r.outcome;
        }
      }
    } finally {
      for (const svc of Object.values(services)) await svc.stop();
    }
    const row = { n };
    for (const route of ['native', 'tools']) {
      row[route] = { median: percentile(times[route], 0.5), p90: percentile(times[route], 0.9), outcome: outcome[route] };
    }
    rows.push(row);
    console.error(`== ${n} terminals done`);
  }
} finally {
  server.close();
  m.cleanup();
}

const f = (x) => x.toFixed(1).padStart(8);
console.log(`lookup latency under Wine 10, ${rounds} sequential lookups per figure (ms: median / p90)`);
console.log('terminals    native median      p90    tools median      p90   native/tools  outcome (native, tools)');
for (const r of rows) {
  console.log(
    `${String(r.n).padStart(9)}  ${f(r.native.median)}        ${f(r.native.p90)}  ${f(r.tools.median)}       ${f(r.tools.p90)}  ${(r.native.median / r.tools.median).toFixed(2).padStart(12)}x  ${r.native.outcome}, ${r.tools.outcome}`,
  );
}
