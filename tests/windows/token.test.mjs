// The scrape token through the Windows executable under Wine: `token new` writes a fresh secret
// and never overwrites, and the .exe in a network namespace of its own (tests/support/netns.mjs)
// answers a client at a documentation address 403 without a token file, 401 without the right
// token and 200 with it; a loopback client needs none.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { DOC_ADDRESS, curlIn, inNamespace, makeNamespace, useNamespace } from '../support/netns.mjs';
import { makeWineMachine, startService, wineLoader, windowsBuild, winPath } from '../support/service.mjs';

const PORT = 8080; // the namespace is the service's own
const exe = path.join(windowsBuild, 'trading-live-lookup.exe');

describe('windows: the scrape token', () => {
  let m, ns;
  // Runs the .exe with the arguments; output through files (a pipe from Wine may never close).
  const run = (args) => {
    const out = path.join(m.base, 'cmd.out');
    const err = path.join(m.base, 'cmd.err');
    const outFd = fs.openSync(out, 'w');
    const errFd = fs.openSync(err, 'w');
    try {
      const r = spawnSync(wineLoader, [exe, ...args], { cwd: m.cwd, env: m.env, stdio: ['ignore', outFd, errFd], timeout: 120000 });
      return { status: r.status, stdout: fs.readFileSync(out, 'utf8'), stderr: fs.readFileSync(err, 'utf8') };
    } finally {
      fs.closeSync(outFd);
      fs.closeSync(errFd);
    }
  };
  before(async () => {
    m = makeWineMachine();
    ns = await makeNamespace();
    // The wineserver makes the .exe's sockets: it runs in the namespace.
    m.boot((cmd, args) => inNamespace(ns.pid, [cmd, ...args]));
    for (const tool of ['tasklist', 'netstat', 'powershell']) m.tool(tool, { stdout: '' });
    useNamespace(m, ns, wineLoader, [exe]);
  });
  after(() => {
    m.cleanup();
    ns.stop();
  });

  test('token new writes 64 hex digits and refuses an existing file', () => {
    const file = path.join(m.base, 'scrape.token');
    const made = run(['token', 'new', winPath(file)]);
    assert.equal(made.status, 0, made.stderr);
    const secret = fs.readFileSync(file, 'utf8');
    assert.match(secret, /^[0-9a-f]{64}\n$/);
    assert.ok(made.stdout.includes('(readable by Administrators and SYSTEM only)'), made.stdout);
    assert.ok(made.stdout.replace(/\r\n/g, '\n').includes(`--token-file ${winPath(file)} `), made.stdout);
    assert.ok(made.stdout.replace(/\r\n/g, '\n').includes('credentials_file: trading-live-lookup.token\n'), made.stdout);
    const again = run(['token', 'new', winPath(file)]);
    assert.equal(again.status, 1);
    assert.match(again.stderr, /the file exists; a token file is never overwritten/);
    assert.equal(fs.readFileSync(file, 'utf8'), secret);
  });

  test('from another address: 403 without a token file, 401 without the token, 200 with it', async () => {
    const remote = (svc, route, headers) => curlIn(svc.child.pid, `http://${DOC_ADDRESS}:${PORT}${route}`, headers);
    const local = (svc, route) => curlIn(svc.child.pid, `http://127.0.0.1:${PORT}${route}`);

    const open = await startService(m, { port: PORT });
    try {
      assert.equal(open.exitCode, null, open.stderr);
      for (const route of ['/terminals', '/metrics']) {
        const r = remote(open, route);
        assert.equal(r.status, 403, r.error ?? r.body);
        assert.match(r.body, /start the service with --token-file/);
        assert.equal(local(open, route).status, 200);
      }
      assert.equal(remote(open, '/health').status, 200);
    } finally {
      await open.stop();
    }

    const file = path.join(m.base, 'service.token');
    assert.equal(run(['token', 'new', winPath(file)]).status, 0);
    const secret = fs.readFileSync(file, 'utf8').trim();
    const locked = await startService(m, { port: PORT, args: ['--token-file', winPath(file)] });
    try {
      assert.equal(locked.exitCode, null, locked.stderr);
      for (const route of ['/terminals', '/metrics']) {
        for (const headers of [[], [`Authorization: Bearer ${secret.slice(1)}`]]) {
          const r = remote(locked, route, headers);
          assert.equal(r.status, 401, `${route} ${headers}`);
          assert.equal(r.headers['www-authenticate'], 'Bearer');
        }
        assert.equal(remote(locked, route, [`Authorization: Bearer ${secret}`]).status, 200, route);
        assert.equal(local(locked, route).status, 200, route);
      }
    } finally {
      await locked.stop();
    }
  });
});
