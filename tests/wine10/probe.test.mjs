// The round trip under Wine 10, on the native route: a test terminal holds a real loopback
// connection to a listener node runs, and the Windows build, watching every second with
// --probe-interval, measures that listener with three handshakes (select over non-blocking
// Winsock sockets) that send nothing: a figure in /terminals and /metrics. Nothing leaves the
// machine.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';

import { describeInRoot, loginLine, makeWine10Machine, startLine, startWine10Service, writeJournal } from './wine10.mjs';

// How long the test waits for the first measurement: tells "it came" from "it never will" on a
// slow shared machine, not a measure.
const WAIT_MS = 120000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describeInRoot('the round trip under wine 10', () => {
  let m, svc, server, run;
  const counts = { connections: 0, bytes: 0, closed: 0 };
  const terminal = { account: '51515151', dataDir: 'C:\\Trading Data\\Probed', exe: 'C:\\Program Files\\Probed\\terminal64.exe' };

  before(async () => {
    server = net.createServer((s) => {
      counts.connections += 1;
      s.on('data', (d) => { counts.bytes += d.length; });
      s.on('close', () => { counts.closed += 1; });
      s.on('error', () => {});
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    m = makeWine10Machine();
    m.boot();
    writeJournal(m, terminal.dataDir, [startLine(), loginLine(terminal.account)]);
    run = await m.startTerminal({ exe: terminal.exe, words: [`/datapath:"${terminal.dataDir}"`], connect: [`127.0.0.1:${server.address().port}`] });
    svc = await startWine10Service(m, { args: ['--watch-interval', '1', '--probe-interval', '3600'] });
  });
  after(async () => {
    await svc?.stop();
    m?.cleanup();
    server?.close();
  });

  test('the .exe measures the server a terminal is connected to', async () => {
    const port = server.address().port;
    const deadline = Date.now() + WAIT_MS;
    let mine;
    while (Date.now() < deadline && svc.exitCode === null) {
      const doc = await (await fetch(`${svc.url}/terminals`)).json();
      mine = doc.terminals.find((t) => t.pid === run.pid);
      if (mine?.server_reachable !== null && mine?.server_reachable !== undefined) break;
      await sleep(200);
    }
    assert.equal(svc.exitCode, null, svc.stderr);
    assert.deepEqual([mine.connected, mine.host, mine.port, mine.server_reachable], [true, '127.0.0.1', port, true], JSON.stringify(mine));
    assert.equal(typeof mine.server_rtt_ms, 'number');
    assert.ok(mine.server_rtt_ms >= 0 && mine.server_rtt_ms < 2000, String(mine.server_rtt_ms));
    assert.ok(mine.server_rtt_min_ms <= mine.server_rtt_ms);
    assert.equal(mine.ping_ms, 10);
    // The terminal's own connection and the three handshakes, which sent nothing and closed.
    while (Date.now() < deadline && counts.closed < 3) await sleep(100);
    assert.deepEqual(counts, { connections: 4, bytes: 0, closed: 3 });

    const metrics = await (await fetch(`${svc.url}/metrics`)).text();
    const labels = `pid="${run.pid}",account="${terminal.account}",host="127.0.0.1",port="${port}"`;
    assert.ok(metrics.includes(`trading_terminal_server_reachable{${labels}} 1\n`), metrics);
    assert.match(metrics, new RegExp(`trading_terminal_server_rtt_seconds\\{${labels}\\} [0-9.e-]+\\n`));
  });
});
