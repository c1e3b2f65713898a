// Holds unfinished request heads for a test that runs it elsewhere (inside a network namespace):
//
//   node tests/load/hold.mjs HOST PORT N
//
// Opens N connections to HOST:PORT, each sending an unfinished head, and prints one JSON line
// { opened, failed } once they are open; then, for each line "report" on standard input, one
// line { open, closed, closed408 }: the connections still open, those the service closed, and
// those of them it answered 408.
import readline from 'node:readline';

import { holdConnections } from './slow.mjs';

const [host, port, n] = process.argv.slice(2);
const held = await holdConnections(Number(port), Number(n), { host });
console.log(JSON.stringify({ opened: held.opened, failed: held.failed }));
for await (const line of readline.createInterface({ input: process.stdin })) {
  if (line.trim() !== 'report') continue;
  const closed = held.sockets.filter((s) => s.closedAt !== undefined);
  console.log(JSON.stringify({
    open: held.sockets.length - closed.length,
    closed: closed.length,
    closed408: closed.filter((s) => s.got.startsWith('HTTP/1.1 408 ')).length,
  }));
}
