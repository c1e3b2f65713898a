// The service's frame over real HTTP: start-up, routing, preflight, JSON answers, bad input.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';

import { freePort, getJson, makeMachine, rawRequest, startService } from '../support/service.mjs';

describe('service frame', () => {
  let machine, svc;
  before(async () => {
    machine = makeMachine();
    svc = await startService(machine);
  });
  after(async () => {
    await svc.stop();
    machine.cleanup();
  });

  test('writes the two start-up lines', () => {
    assert.equal(
      svc.stdout,
      `Trading live lookup running on http://127.0.0.1:${svc.port}\n` +
        'Use /lookup-live?account=<ACCOUNT_ID> or open the root page in a browser.\n',
    );
  });

  test('health answers ok with the JSON headers, query ignored', async () => {
    const r = await getJson(svc, '/health?x=1');
    assert.equal(r.status, 200);
    assert.equal(r.text, '{"status":"ok"}');
    assert.equal(r.headers.get('content-type'), 'application/json');
    assert.equal(r.headers.get('access-control-allow-origin'), '*');
  });

  test('paths without a route get the exact 404 object, no redirect for a trailing slash', async () => {
    for (const p of ['/nope', '/health/', '/lookup/', '/a/b']) {
      const r = await getJson(svc, p);
      assert.equal(r.status, 404, p);
      assert.equal(r.text, '{"error":"Route not found."}', p);
      assert.equal(r.headers.get('content-type'), 'application/json');
      assert.equal(r.headers.get('access-control-allow-origin'), '*');
    }
  });

  test('OPTIONS on any path is a 204 preflight with exactly the three CORS headers', async () => {
    for (const p of ['/nope', '/lookup', '/health', '/']) {
      const raw = await rawRequest(svc.port, `OPTIONS ${p} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
      const [head, body] = raw.split('\r\n\r\n');
      assert.match(head, /^HTTP\/1\.1 204 /, p);
      assert.equal(body, '');
      const names = head.split('\r\n').slice(1).map((l) => l.split(':')[0].toLowerCase());
      assert.deepEqual(
        names.filter((n) => n.startsWith('access-control')).sort(),
        ['access-control-allow-headers', 'access-control-allow-methods', 'access-control-allow-origin'],
      );
      assert.ok(!names.includes('content-type'));
      assert.match(head, /\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n/);
      assert.match(head, /\r\nAccess-Control-Allow-Headers: Content-Type(\r\n|$)/);
    }
  });

  test('the page is HTML without a CORS header, for any method; HEAD has no body', async () => {
    for (const method of ['GET', 'POST']) {
      const r = await fetch(svc.url + '/', { method });
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('content-type'), 'text/html; charset=utf-8');
      assert.equal(r.headers.get('access-control-allow-origin'), null);
      assert.match(await r.text(), /<html/);
    }
    const head = await rawRequest(svc.port, 'HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.match(head, /^HTTP\/1\.1 200 /);
    assert.ok(head.endsWith('\r\n\r\n'));
  });

  test('unclean paths redirect to the clean path with the query and no CORS header', async () => {
    for (const [p, location] of [
      ['//health', '/health'],
      ['/a/../health', '/health'],
      ['/./lookup-live?account=1&x', '/lookup-live?account=1&x'],
    ]) {
      const raw = await rawRequest(svc.port, `GET ${p} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
      assert.match(raw, /^HTTP\/1\.1 301 /, p);
      assert.ok(raw.includes(`\r\nLocation: ${location}\r\n`), raw);
      assert.ok(!/access-control/i.test(raw));
    }
  });

  test('malformed HTTP gets a 400 and the server goes on serving', async () => {
    for (const bytes of [
      'GARBAGE\r\n\r\n',
      'GET /health HTTP/9.9\r\n\r\n',
      'GET /bad%zz HTTP/1.1\r\nHost: x\r\n\r\n',
      'POST /lookup HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello',
      '\x00\x01\x02\xff\r\n\r\n',
    ]) {
      const raw = await rawRequest(svc.port, bytes);
      assert.match(raw, /^HTTP\/1\.1 400 /, JSON.stringify(bytes));
    }
    const big = await rawRequest(svc.port, `GET /health HTTP/1.1\r\nHost: x\r\nX: ${'a'.repeat(2 << 20)}\r\n\r\n`);
    assert.match(big, /^HTTP\/1\.1 431 /);
    assert.equal((await getJson(svc, '/health')).status, 200);
  });

  test('keeps a connection alive across requests', async () => {
    const raw = await rawRequest(
      svc.port,
      'GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n',
    );
    assert.equal(raw.match(/HTTP\/1\.1 /g).length, 2);
    assert.ok(raw.includes('{"status":"ok"}') && raw.includes('{"error":"Route not found."}'));
  });
});

describe('start-up configuration', () => {
  test('PORT with blanks around it is trimmed', async () => {
    const machine = makeMachine();
    const port = await freePort();
    const svc = await startService(machine, { env: { PORT: ` \t${port} ` }, port });
    try {
      assert.ok(svc.stdout.startsWith(`Trading live lookup running on http://127.0.0.1:${port}\n`));
      assert.equal((await getJson(svc, '/health')).status, 200);
    } finally {
      await svc.stop();
      machine.cleanup();
    }
  });

  test('HOST [::1] listens on IPv6 loopback; ::1 without brackets fails', async () => {
    const machine = makeMachine();
    const port = await freePort();
    const ok = await startService(machine, { env: { HOST: '[::1]' }, port, connectHost: '::1' });
    try {
      assert.equal(ok.exitCode, null, ok.stderr);
      const raw = await rawRequest(port, 'GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n', { host: '::1' });
      assert.match(raw, /^HTTP\/1\.1 200 /);
    } finally {
      await ok.stop();
    }
    const bad = await startService(machine, { env: { HOST: '::1' }, port });
    assert.equal(await bad.exited, 1);
    assert.match(bad.stderr, /^server error: .+\n$/);
    assert.equal(bad.stdout.split('\n').length, 3);
    machine.cleanup();
  });

  test('a port in use: both start-up lines, the error line, exit status 1', async () => {
    const machine = makeMachine();
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    const port = blocker.address().port;
    try {
      const svc = await startService(machine, { port });
      assert.equal(await svc.exited, 1);
      assert.equal(
        svc.stdout,
        `Trading live lookup running on http://127.0.0.1:${port}\n` +
          'Use /lookup-live?account=<ACCOUNT_ID> or open the root page in a browser.\n',
      );
      assert.match(svc.stderr, /^server error: .*\n$/);
    } finally {
      blocker.close();
      machine.cleanup();
    }
  });

  test('an unusable PORT fails the same way', async () => {
    const machine = makeMachine();
    for (const port of ['http-alt', '99999', '-1']) {
      const svc = await startService(machine, { port });
      assert.equal(await svc.exited, 1, port);
      assert.ok(svc.stdout.includes(`127.0.0.1:${port}\n`));
      assert.match(svc.stderr, /^server error: /);
    }
    machine.cleanup();
  });

  test('DISCOVERY: tools in any letter case serves; no other route exists on this build', async () => {
    const machine = makeMachine();
    try {
      const ok = await startService(machine, { env: { DISCOVERY: ' Tools ' } });
      assert.equal((await getJson(ok, '/health')).status, 200);
      await ok.stop();
      for (const [value, error] of [
        ['native', 'server error: invalid DISCOVERY "native": this build has only the tools route\n'],
        [' wmi ', 'server error: invalid DISCOVERY "wmi": native or tools expected\n'],
      ]) {
        const bad = await startService(machine, { env: { DISCOVERY: value } });
        assert.equal(await bad.exited, 1, value);
        assert.match(bad.stdout, /^Trading live lookup running on /, value);
        assert.equal(bad.stderr, error);
      }
    } finally {
      machine.cleanup();
    }
  });
});
