// One round of the round trip's measurement over a link that adds 40 ms to each round trip
// (tests/support/delayed_link.mjs): probe_bench in one namespace, N listeners in the other.
// Shows what measuring the servers at the same time saves where handshakes take time.
//
//   node bench/probe_link_bench.mjs PROBE_BENCH SERVERS ROUNDS
import { spawnSync } from 'node:child_process';

import { LINK_B, makeDelayedLink, nodeIn } from '../tests/support/delayed_link.mjs';

const [bench, servers = '50', rounds = '3'] = process.argv.slice(2);
const FIRST_PORT = 9500;
const link = await makeDelayedLink(20);
let listeners;
try {
  listeners = nodeIn(link.b.pid, `
    const net = require('net');
    let open = 0;
    for (let i = 0; i < ${Number(servers)}; i++) {
      net.createServer((s) => s.on('error', () => {})).listen(${FIRST_PORT} + i, '${LINK_B}', () => {
        if (++open === ${Number(servers)}) console.log('ready');
      });
    }`);
  await new Promise((resolve) => listeners.stdout.once('data', resolve));
  const r = spawnSync('nsenter', [`--net=/proc/${link.a.pid}/ns/net`, bench, servers, rounds, LINK_B, String(FIRST_PORT)], { encoding: 'utf8' });
  process.stdout.write(r.stdout.split('\n').slice(1).map((l) => l.replace(/^(\w+)/, '$1_40ms_link')).join('\n'));
} finally {
  listeners?.kill('SIGKILL');
  link.stop();
}
