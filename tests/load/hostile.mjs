// Hostile clients of the load layer: requests whose framing never ends or goes past a limit.
// Each shape sends until the service answers and closes, or until a byte budget is spent, and
// reports what came back. Usable as a module, or run elsewhere (inside a network namespace):
//
//   node tests/load/hostile.mjs HOST PORT SHAPE COUNT [BUDGET_MIB]
//
// prints one JSON line: { results: [{ status, closed, sent }], ms }.
import net from 'node:net';

const MiB = 1 << 20;

// The bytes each shape sends: a start, then `filler` again and again (none: the start only).
export const shapes = {
  // A chunk's size line whose extension never ends.
  'chunk-line': { start: 'POST /lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;x=', filler: 'a' },
  // The same on a route that needs no worker.
  'chunk-line-health': { start: 'GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;x=', filler: 'a' },
  // A trailer of short fields that never ends.
  trailer: { start: 'POST /lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n', filler: 'X-T: 0123456789\r\n' },
  // A whole head with a header value of 70 KB.
  'big-header': { start: `GET /health HTTP/1.1\r\nHost: x\r\nX-Big: ${'v'.repeat(70000)}\r\n\r\n` },
  // A transfer coding that does not end in chunked, with a request as its body.
  smuggle: { start: 'POST /lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Type: application/json\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n' },
};

// Sends one shape on a connection of its own; resolves with { status, got, closed, sent }:
// the first answer's status (0: none), everything received, whether the service closed the
// connection, and how many bytes were sent. `localAddress` picks the client's own address.
export function hostile(host, port, shape, { budget = 64 * MiB, localAddress, timeoutMs = 60000 } = {}) {
  const { start, filler } = shapes[shape];
  const piece = filler ? Buffer.from(filler.repeat(Math.ceil(65536 / filler.length))) : null;
  return new Promise((resolve) => {
    const s = net.connect({ host, port, localAddress });
    let got = '';
    let sent = 0;
    let done = false;
    const finish = (closed) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      s.destroy();
      const status = Number(/^HTTP\/1\.1 (\d{3}) /.exec(got)?.[1] ?? 0);
      resolve({ status, got, closed, sent });
    };
    const timer = setTimeout(() => finish(false), timeoutMs);
    s.on('data', (d) => (got += d.toString('latin1')));
    s.on('end', () => finish(true));
    s.on('close', () => finish(true));
    s.on('error', () => finish(true));
    // Writes until the budget is spent or the service stops reading; an answer ends the sending.
    const pump = () => {
      while (!done && piece && sent < budget && !got) {
        sent += piece.length;
        if (!s.write(piece)) return s.once('drain', pump);
      }
    };
    s.once('connect', () => {
      s.write(start);
      sent += start.length;
      pump();
    });
  });
}

if (process.argv[1] === new URL(import.meta.url).pathname) {
  const [host, port, shape, count, budgetMiB = '64'] = process.argv.slice(2);
  const started = Date.now();
  const results = await Promise.all(
    Array.from({ length: Number(count) }, () => hostile(host, Number(port), shape, { budget: Number(budgetMiB) * MiB })),
  );
  console.log(JSON.stringify({ results: results.map(({ status, closed, sent, got }) => ({ status, closed, sent, got: got.slice(0, 120) })), ms: Date.now() - started }));
}
