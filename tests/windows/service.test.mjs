// The Windows executable under Wine: its frame answers, and a port in use ends it properly.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freePort, makeWineMachine, rawRequest, startService, winPath } from '../support/service.mjs';

describe('windows service frame', () => {
  let m, svc;
  before(async () => {
    m = makeWineMachine();
    m.boot();
    svc = await startService(m);
  });
  after(async () => {
    await svc?.stop();
    m.cleanup();
  });

  test('answers /health, a 404 and a preflight', async () => {
    assert.equal(svc.exitCode, null, svc.stderr);
    assert.equal(
      svc.stdout.replace(/\r\n/g, '\n'),
      `Trading live lookup running on http://127.0.0.1:${svc.port}\n` +
        'Use /lookup-live?account=<ACCOUNT_ID> or open the root page in a browser.\n',
    );
    const health = await fetch(svc.url + '/health');
    assert.equal(health.status, 200);
    assert.equal(await health.text(), '{"status":"ok"}');
    const missing = await fetch(svc.url + '/nope');
    assert.equal(missing.status, 404);
    assert.equal(await missing.text(), '{"error":"Route not found."}');
    const pre = await rawRequest(svc.port, 'OPTIONS /lookup HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.match(pre, /^HTTP\/1\.1 204 /);
    assert.match(pre, /\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n/);
  });

  test('exits with status 1 and the error line when its port is taken', async () => {
    const second = await startService(m, { port: svc.port });
    assert.equal(await second.exited, 1);
    assert.match(second.stdout, /^Trading live lookup running on http:\/\/127\.0\.0\.1:\d+\r?\n/);
    assert.match(second.stderr, /^server error: .+/);
  });

  test('exits with status 1 when a Linux program holds the port', async () => {
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    try {
      const s = await startService(m, { port: blocker.address().port });
      assert.equal(await s.exited, 1);
      assert.match(s.stderr, /^server error: /);
    } finally {
      blocker.close();
    }
  });

  test('flags arrive whole: --port, and an --accounts-file whose path has non-ASCII letters', async () => {
    const folder = path.join(m.base, 'Cönfïg ü');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'ächte.json'), JSON.stringify({ accounts: { 77: { process_name: 'nöthing.exe' } } }));
    const port = await freePort();
    const s = await startService(m, { port, args: ['--port', String(port), `--accounts-file=${winPath(path.join(folder, 'ächte.json'))}`] });
    try {
      assert.equal(s.exitCode, null, s.stderr);
      const r = await fetch(`http://127.0.0.1:${port}/lookup-live?account=77`);
      assert.equal((await r.json()).message, "No running process matched (process_name='nöthing.exe').");
    } finally {
      await s.stop();
    }
  });
});
