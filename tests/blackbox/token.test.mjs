// Who may read /terminals and /metrics: the service runs in a network namespace of its own and
// clients inside it connect from a documentation address (tests/support/netns.mjs), so the
// service sees a peer of another machine. Without a token file: 403 naming the setting; with
// one: 401 without the right bearer token, 200 with it; a loopback client needs none. Also
// `token new` and the token file's refusals.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { layFleet } from '../support/fleet.mjs';
import { DOC_ADDRESS, curlIn, makeNamespace, useNamespace } from '../support/netns.mjs';
import { makeMachine, root, serviceBinary, startService } from '../support/service.mjs';

const PORT = 8080; // the namespace is the service's own: any port is free there
const run = (args, opts = {}) => spawnSync(serviceBinary, args, { encoding: 'utf8', timeout: 10000, ...opts });
const OPEN_ONLY_HERE =
  '{"error":"/terminals and /metrics answer only this machine; start the service with --token-file (TOKEN_FILE) to open them to others."}';
const UNAUTHORIZED = `{"error":"Authorization required: send the service's token as a bearer token."}`;

describe('token new', () => {
  test('writes 64 hex digits to a new file readable by its owner only, and never overwrites', () => {
    const m = makeMachine();
    try {
      const file = path.join(m.base, 'scrape.token');
      const made = run(['token', 'new', 'scrape.token'], { cwd: m.base });
      assert.equal(made.status, 0, made.stderr);
      const secret = fs.readFileSync(file, 'utf8');
      assert.match(secret, /^[0-9a-f]{64}\n$/);
      assert.equal(fs.statSync(file).mode & 0o777, 0o600);
      assert.ok(made.stdout.includes(`--token-file ${file}`), made.stdout);
      // The lines printed are the shipped prometheus.yml's, which reads a copy beside it.
      const printed = made.stdout.split('sends it:\n')[1];
      assert.equal(printed, '    authorization:\n      type: Bearer\n      credentials_file: trading-live-lookup.token\n');
      assert.ok(fs.readFileSync(path.join(root, 'monitoring/prometheus.yml'), 'utf8').includes(printed), printed);
      assert.ok(made.stdout.includes('beside prometheus.yml as trading-live-lookup.token'), made.stdout);
      assert.ok(!made.stdout.includes(secret.trim()), 'the secret is not printed');

      const again = run(['token', 'new', file]);
      assert.equal(again.status, 1);
      assert.equal(again.stdout, '');
      assert.equal(again.stderr, `trading-live-lookup: token new ${file}: the file exists; a token file is never overwritten\n`);
      assert.equal(fs.readFileSync(file, 'utf8'), secret);

      const other = path.join(m.base, 'second.token');
      assert.equal(run(['token', 'new', other]).status, 0);
      assert.notEqual(fs.readFileSync(other, 'utf8'), secret);
    } finally {
      m.cleanup();
    }
  });

  test('an unusable token file ends the start and never shows its content', async () => {
    const m = makeMachine();
    try {
      const short = m.write('short.token', 'tooshort-secret\n'); // 15 characters
      const empty = m.write('empty.token', ' \n');
      const large = m.write('large.token', '0123456789abcdef'.repeat(4097));
      const blank = m.write('blank.token', 'secret-of-16 and more characters\n');
      for (const [file, why] of [
        [short, 'a secret of at least 16 characters expected in the file'],
        [empty, 'the file is empty'],
        [path.join(m.base, 'missing.token'), 'the file cannot be read or is larger than 64 KiB'],
        [large, 'the file cannot be read or is larger than 64 KiB'],
        [blank, 'the secret holds white space or a control character, which a bearer token cannot carry'],
      ]) {
        const flag = run([`--token-file=${file}`], { env: m.env });
        assert.equal(flag.status, 2);
        assert.equal(flag.stdout, '');
        assert.equal(flag.stderr, `trading-live-lookup: invalid --token-file "${file}": ${why}\n`);
      }
      const svc = await startService(m, { env: { TOKEN_FILE: short } });
      await svc.exited;
      assert.equal(svc.exitCode, 1);
      assert.match(svc.stdout, /^Trading live lookup running on /);
      assert.equal(svc.stderr, `server error: invalid TOKEN_FILE "${short}": a secret of at least 16 characters expected in the file\n`);
      assert.ok(!(svc.stdout + svc.stderr).includes('tooshort'));
    } finally {
      m.cleanup();
    }
  });
});

describe('another machine reads /terminals and /metrics', () => {
  const remote = (svc, route, headers) => curlIn(svc.child.pid, `http://${DOC_ADDRESS}:${PORT}${route}`, headers);
  const local = (svc, route) => curlIn(svc.child.pid, `http://127.0.0.1:${PORT}${route}`);

  describe('without a token file', () => {
    let m, ns, svc;
    before(async () => {
      m = makeMachine();
      layFleet(m);
      ns = await makeNamespace();
      useNamespace(m, ns);
      svc = await startService(m, { port: PORT });
    });
    after(async () => {
      await svc.stop();
      ns.stop();
      m.cleanup();
    });

    test('other machines get 403 naming the setting; this machine and the other routes answer', () => {
      assert.equal(svc.exitCode, null, svc.stderr);
      for (const route of ['/terminals', '/metrics']) {
        const r = remote(svc, route, ['Authorization: Bearer 0123456789abcdef0123456789abcdef']);
        assert.equal(r.status, 403, r.error);
        assert.equal(r.body, OPEN_ONLY_HERE);
        assert.equal(r.headers['access-control-allow-origin'], undefined);
        assert.equal(local(svc, route).status, 200, route);
      }
      assert.match(local(svc, '/terminals').body, /^\{"terminals":\[\{"pid":99,/);
      assert.equal(remote(svc, '/health').status, 200);
      assert.equal(remote(svc, '/').status, 200);
      const lookup = remote(svc, '/lookup-live?account=500');
      assert.equal(lookup.status, 200);
      assert.match(lookup.body, /"host":"203\.0\.113\.7"/);
    });
  });

  describe('with a token file', () => {
    let m, ns, svc, secret;
    before(async () => {
      m = makeMachine();
      layFleet(m);
      const file = path.join(m.base, 'scrape.token');
      assert.equal(run(['token', 'new', file]).status, 0);
      secret = fs.readFileSync(file, 'utf8').trim();
      ns = await makeNamespace();
      useNamespace(m, ns);
      svc = await startService(m, { port: PORT, args: ['--token-file', file] });
    });
    after(async () => {
      await svc.stop();
      ns.stop();
      m.cleanup();
    });

    test('other machines get 401 without the right bearer token, whatever was wrong', () => {
      assert.equal(svc.exitCode, null, svc.stderr);
      for (const route of ['/terminals', '/metrics']) {
        for (const headers of [
          [],
          ['Authorization: Bearer'],
          [`Authorization: Bearer ${secret.slice(0, -1)}`],
          [`Authorization: Bearer ${secret}0`],
          [`Authorization: Basic ${secret}`],
          [`Authorization: ${secret}`],
        ]) {
          const r = remote(svc, route, headers);
          assert.equal(r.status, 401, `${route} ${headers}`);
          assert.equal(r.statusLine, 'HTTP/1.1 401 Unauthorized');
          assert.equal(r.headers['www-authenticate'], 'Bearer');
          assert.equal(r.headers['access-control-allow-origin'], undefined);
          assert.equal(r.body, UNAUTHORIZED);
        }
      }
    });

    test('the right token opens both routes, in any letter case of the scheme; loopback needs none', () => {
      const terminals = remote(svc, '/terminals', [`Authorization: bEaReR   ${secret}`]);
      assert.equal(terminals.status, 200, terminals.body);
      assert.match(terminals.body, /^\{"terminals":\[\{"pid":99,/);
      assert.equal(terminals.headers['access-control-allow-origin'], undefined);
      const metrics = remote(svc, '/metrics', [`Authorization: Bearer ${secret}`]);
      assert.equal(metrics.status, 200);
      assert.match(metrics.body, /^trading_terminal_connected\{pid="4312",/m);
      assert.equal(local(svc, '/terminals').status, 200);
      assert.equal(local(svc, '/metrics').status, 200);
      assert.ok(!(svc.stdout + svc.stderr).includes(secret), 'the secret is never printed');
    });
  });
});
