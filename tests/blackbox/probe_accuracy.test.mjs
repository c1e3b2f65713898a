// How close the measured round trip is to the network's: the service in one network namespace,
// a listener in another, and a link between them that delays each frame by 20 ms each way
// (tests/support/delayed_link.mjs), so a TCP handshake takes 40 ms more than it would. The
// terminal's journal says its ping is 12.3 ms; the service's figure must tell the link's 40 ms
// instead. A second terminal is connected to an IPv6 server, which the service's namespace has
// no route to: unreachable, with nothing sent. Skipped, with the reason, where namespaces and
// tap devices cannot be made.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { delayedLinkMissing, LINK_B, makeDelayedLink, nodeIn } from '../support/delayed_link.mjs';
import { curlIn, useNamespace } from '../support/netns.mjs';
import { layMachine } from '../support/scenario.mjs';
import { makeMachine, startService } from '../support/service.mjs';

const ONE_WAY_MS = 20;
const ROUND_TRIP_MS = 2 * ONE_WAY_MS;
// The measurements the test looks at, one a second.
const MEASUREMENTS = 4;
// A busy machine may delay the link's frames further: measuring goes on, up to this many, until
// one comes within 10 ms of the delay.
const MAX_MEASUREMENTS = 12;
// How long the test waits for them: a bound, not a measure.
const WAIT_MS = 60000;
const PORT = 9443;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const missing = delayedLinkMissing();

test('the round trip over a link that adds 40 ms', { skip: missing ?? false }, async (t) => {
  const link = await makeDelayedLink(ONE_WAY_MS);
  const m = makeMachine();
  let server;
  let svc;
  t.after(async () => {
    await svc?.stop();
    server?.kill('SIGKILL');
    link.stop();
    m.cleanup();
  });
  // The trading server's place: a listener on the far side that accepts.
  server = nodeIn(link.b.pid, `require('net').createServer((s) => s.on('error', () => {})).listen(${PORT}, '${LINK_B}', () => console.log('ready'))`);
  await new Promise((resolve) => server.stdout.once('data', resolve));

  const terminal = (pid, connections) => ({ pid, name: 'terminal64.exe', exeDir: `${m.base}/apps/T${pid}`, account: String(pid), connections });
  layMachine(m, [terminal(51, [`${LINK_B}:${PORT}`]), terminal(52, ['[2001:db8::2]:443'])], { extraProcesses: [{ pid: 4, name: 'System' }] });
  useNamespace(m, link.a);
  svc = await startService(m, { args: ['--watch-interval', '1', '--probe-interval', '1', '--events-file', 'events.jsonl'] });

  const terminals = () => {
    const r = curlIn(link.a.pid, `http://127.0.0.1:${svc.port}/terminals`);
    assert.equal(r.status, 200, r.error ?? r.body);
    return Object.fromEntries(JSON.parse(r.body).terminals.map((x) => [x.pid, x]));
  };
  // One figure per measurement (a new server_rtt_at), until there are enough.
  const seen = new Map();
  let last;
  const deadline = Date.now() + WAIT_MS;
  const within = () => [...seen.values()].some(([median]) => median <= ROUND_TRIP_MS + 10);
  while ((seen.size < MEASUREMENTS || (!within() && seen.size < MAX_MEASUREMENTS)) && Date.now() < deadline) {
    last = terminals();
    const x = last[51];
    if (x.server_rtt_at !== null && !seen.has(x.server_rtt_at)) seen.set(x.server_rtt_at, [x.server_rtt_ms, x.server_rtt_min_ms]);
    await sleep(250);
  }
  const figures = [...seen.values()];
  t.diagnostic(`delay added ${ROUND_TRIP_MS} ms; figures (median/min ms): ${figures.map(([a, b]) => `${a}/${b}`).join(', ')}; journal ping ${last[51].ping_ms} ms`);
  assert.ok(figures.length >= MEASUREMENTS, JSON.stringify(last));
  // No figure is below the delay the link adds, and the measurement adds little to it. A busy
  // machine may delay a frame further, so it is the best measurement that must be within 10 ms.
  // The link's relay times its frames with its own clock and may let one go a fraction of a
  // millisecond early: 1 ms is allowed below the delay.
  for (const [median, min] of figures) {
    assert.ok(median >= ROUND_TRIP_MS - 1 && min >= ROUND_TRIP_MS - 1, `${median}/${min}`);
  }
  const best = Math.min(...figures.map(([median]) => median));
  assert.ok(best <= ROUND_TRIP_MS + 10, `the best median is ${best} ms`);
  // The terminal's own figure is another thing.
  assert.equal(last[51].ping_ms, 12.3);
  assert.equal(last[51].server_reachable, true);

  // No IPv6 route from the service's namespace: unreachable, no figure.
  assert.deepEqual([last[52].server_reachable, last[52].server_rtt_ms, last[52].server_rtt_min_ms], [false, null, null]);
});
