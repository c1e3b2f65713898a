// Lookups end to end: the built binary, fake tools, a fake profile with terminal journals.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import {
  conn,
  connectedDoc,
  identity as identityIn,
  journalOf,
  noConnectionDoc,
  notActiveDoc,
  notRunningDoc,
  terminalsOf,
  unverifiedDoc,
} from '../support/documents.mjs';
import { layMachine, startLine } from '../support/scenario.mjs';
import { getJson, makeMachine, rawRequest, startService } from '../support/service.mjs';

describe('lookups', () => {
  let m, svc, mt5, mt4;
  const post = (body, route = '/lookup-live') =>
    getJson(svc, route, { method: 'POST', body: typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body) });
  const identity = (t, account) => identityIn(t, account, journalOf(m, t));
  const accounts = (obj) => fs.writeFileSync(path.join(m.cwd, 'accounts.json'), JSON.stringify(obj));

  before(async () => {
    m = makeMachine();
    svc = await startService(m);
  });
  after(async () => {
    await svc.stop();
    m.cleanup();
  });
  beforeEach(() => {
    ({ mt5, mt4 } = terminalsOf(m));
    fs.rmSync(path.join(m.appData, 'MetaQuotes'), { recursive: true, force: true });
    fs.rmSync(path.join(m.cwd, 'accounts.json'), { force: true });
    layMachine(m, [mt5, mt4], { extraProcesses: [{ pid: 4, name: 'System' }, { pid: 77, name: 'explorer.exe' }] });
    m.resetCalls();
  });

  test('autodiscovery finds the terminal logged into the account (GET and POST, both routes)', async () => {
    const expected = connectedDoc({
      account: '400',
      connections: [conn(mt4, '198.51.100.2', 1950), conn(mt4, '2001:db8::5', 443)],
      host: '198.51.100.2',
      port: 1950,
      platform: 'auto',
    });
    const get = await getJson(svc, '/lookup-live?account=%20400%20&autodiscover=false');
    assert.equal(get.status, 200);
    assert.equal(get.headers.get('access-control-allow-origin'), '*');
    assert.deepEqual(get.json, expected);
    // Keys in byte order, compact.
    assert.equal(get.text, JSON.stringify(expected));
    for (const route of ['/lookup-live', '/lookup']) {
      const p = await post({ account: '400', autodiscover: true }, route);
      assert.equal(p.text, get.text);
    }
    // Each hint of "auto" ran the process list once; the connection table ran for the one
    // selected process; the process query ran once per terminal process.
    assert.deepEqual(m.calls('tasklist')[0], ['/FO', 'CSV', '/NH']);
    assert.deepEqual(m.calls('netstat')[0], ['-ano', '-p', 'tcp']);
    const ps = m.calls('powershell');
    assert.deepEqual(ps[0].slice(0, 2), ['-NoProfile', '-Command']);
    assert.equal(
      ps[0][2],
      '$p=Get-CimInstance Win32_Process -Filter "ProcessId=4312"; if($p){$p | Select-Object CommandLine,ExecutablePath | ConvertTo-Json -Compress}',
    );
    assert.equal(m.calls('tasklist').length, 6);
    assert.equal(m.calls('netstat').length, 3);
  });

  test('another account: account_not_active with both identities; unverified without logins', async () => {
    const r = await getJson(svc, '/lookup?account=777');
    assert.deepEqual(
      r.json,
      notActiveDoc({ account: '777', active: ['400', '500'], identities: [identity(mt5, '500'), identity(mt4, '400')], platform: 'auto' }),
    );
    assert.equal(r.json.message, "Entered account '777' is not active. Detected active account(s): 400, 500.");
    assert.equal(m.calls('netstat').length, 0);

    mt5.journal = [startLine(5)];
    mt4.journal = [startLine(4)];
    layMachine(m, [mt5, mt4]);
    const u = await getJson(svc, '/lookup?account=777&platform=MT4');
    assert.deepEqual(
      u.json,
      unverifiedDoc({ account: '777', identities: [identityIn(mt4, null, journalOf(m, mt4))], platform: 'mt4' }),
    );
    assert.deepEqual(u.json.process_identity[0], {
      pid: 900,
      process_name: 'terminal.exe',
      active_account: null,
      log_file: journalOf(m, mt4),
      evidence_line: null,
    });
  });

  test('platform order, strict matching off, override fallback and no process', async () => {
    const loose = await getJson(svc, '/lookup-live?account=777&strict_account_match=0');
    assert.equal(loose.json.connected, true);
    assert.deepEqual(loose.json.connections.map((c) => c.pid), [4312, 900, 900]);
    assert.equal(loose.json.host, '203.0.113.7');

    m.resetCalls();
    const fallback = await post({ account: '400', process_name: ' nothing.exe ', platform: 'mt4' });
    assert.equal(fallback.json.host, '198.51.100.2');
    assert.equal(m.calls('tasklist').length, 2);

    m.tool('tasklist', { stdout: '"explorer.exe","77","Console","1","1 K"\r\n' });
    const none = await post({ account: '400', platform: ' mt5 ' });
    assert.deepEqual(none.json, notRunningDoc({ account: '400', platform: 'mt5' }));
  });

  test('a terminal without an established connection', async () => {
    mt4.connections = [];
    layMachine(m, [mt5, mt4]);
    const r = await getJson(svc, '/lookup-live?account=400');
    assert.deepEqual(r.json, noConnectionDoc({ account: '400', platform: 'auto' }));
  });

  test('mapped accounts: every outcome', async () => {
    accounts({
      accounts: {
        400: { process_name: 'terminal.exe', allowed_ports: [1950] },
        401: { process_name: ' ', pid: 'bad' },
        402: { process_name: 'terminal.exe', pid: 1.5 },
        403: { process_name: 'terminal64.exe', process_arg_contains: 'zzz', pid: '0' },
        500: { process_name: 'terminal64.exe', allowed_hosts: ['10.9.9.9'] },
        777: { process_name: 'terminal64.exe' },
      },
    });
    const ok = await getJson(svc, '/lookup-live?account=400&autodiscover=1&process_name=terminal64.exe');
    assert.deepEqual(ok.json, connectedDoc({ account: '400', connections: [conn(mt4, '198.51.100.2', 1950)], host: '198.51.100.2', port: 1950 }));

    m.resetCalls();
    const r1 = await getJson(svc, '/lookup-live?account=401');
    assert.equal(r1.status, 500);
    assert.equal(r1.text, `{"error":"Account '401' is missing process_name in accounts.json."}`);
    assert.equal(m.calls('tasklist').length, 0);
    const r2 = await getJson(svc, '/lookup-live?account=402');
    assert.equal(r2.status, 500);
    assert.equal(r2.text, `{"error":"Account '402' has invalid pid in accounts.json."}`);

    const r3 = await getJson(svc, '/lookup-live?account=403');
    assert.deepEqual(r3.json, {
      account: '403',
      connected: false,
      message: "No running process matched (process_name='terminal64.exe', process_arg_contains='zzz', pid=0).",
      reason: 'process_not_running',
    });

    const r4 = await getJson(svc, '/lookup-live?account=777');
    assert.deepEqual(r4.json, notActiveDoc({ account: '777', active: ['500'], identities: [identity(mt5, '500')] }));

    m.resetCalls();
    const r6 = await getJson(svc, '/lookup-live?account=500');
    assert.deepEqual(r6.json, {
      account: '500',
      connected: true,
      connections: [conn(mt5, '203.0.113.7', 443)],
      filter_mismatch: true,
      host: '203.0.113.7',
      message: 'Live connection found, but it does not match allowed_hosts/allowed_ports for this account. Update accounts.json filters.',
      port: 443,
    });
    assert.equal(m.calls('netstat').length, 2);

    mt5.connections = [];
    layMachine(m, [mt5, mt4]);
    const r7 = await getJson(svc, '/lookup-live?account=500');
    assert.deepEqual(r7.json, {
      account: '500',
      connected: false,
      message: "Process matched 'terminal64.exe', but no active ESTABLISHED trading server connection was found.",
      reason: 'no_established_connection',
    });
  });

  test('refused requests', async () => {
    const cases = [
      [await getJson(svc, '/lookup-live?account=%20%20'), 400, 'Missing account query parameter.'],
      [await getJson(svc, '/lookup-live', { method: 'PUT' }), 405, 'Method not allowed.'],
      [await post(''), 400, 'Request body is required.'],
      [await post(' \r\n '), 400, 'Request body is required.'],
      [await post('[]'), 400, 'Invalid JSON body.'],
      [await post('{"account":"1"} x'), 400, 'Invalid JSON body.'],
      [await post('{"account":400}'), 400, 'Invalid JSON body.'],
      [await post('null'), 400, 'Missing account in JSON body.'],
      [await post(Buffer.from([0xff, 0x00, 0x7b, 0x80])), 400, 'Invalid JSON body.'],
      [await post('['.repeat(100000)), 400, 'Invalid JSON body.'],
      [await post('{"account":"1","x":"' + 'a'.repeat(5 << 20) + '"}'), 400, 'Invalid JSON body.'],
    ];
    for (const [r, status, error] of cases) {
      assert.equal(r.status, status, error);
      assert.equal(r.text, JSON.stringify({ error }));
    }
    // One complete value within the first MiB counts; what lies beyond is not read.
    const padded = JSON.stringify({ account: '400' }) + ' '.repeat((1 << 20) - 16) + 'garbage'.repeat(1000);
    const p = await post(padded);
    assert.equal(p.json.host, '198.51.100.2');
    // A broken chunked body.
    const raw = await rawRequest(
      svc.port,
      'POST /lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n',
    );
    assert.match(raw, /^HTTP\/1\.1 400 /);
  });

  test('sixteen lookups at once answer as they do alone and leave nothing behind', async () => {
    const fds = () => fs.readdirSync(`/proc/${svc.child.pid}/fd`).length;
    const children = () =>
      fs.readdirSync(`/proc/${svc.child.pid}/task`).flatMap((t) =>
        fs.readFileSync(`/proc/${svc.child.pid}/task/${t}/children`, 'utf8').split(' ').filter(Boolean),
      );
    const requests = [
      ['/lookup-live?account=400'],
      ['/lookup-live?account=500&platform=mt5'],
      ['/lookup?account=777'],
      ['/lookup?account=777&strict_account_match=no'],
    ];
    // One connection per request, closed after it, so that descriptors can be compared.
    const once = (p) =>
      new Promise((resolve, reject) => {
        http
          .get(svc.url + p, { agent: false }, (res) => {
            let body = '';
            res.setEncoding('utf8');
            res.on('data', (d) => (body += d));
            res.on('end', () => resolve(body));
          })
          .on('error', reject);
      });
    const alone = [];
    for (const [p] of requests) alone.push(await once(p));
    await new Promise((r) => setTimeout(r, 300));
    const before = fds();
    const all = await Promise.all(Array.from({ length: 16 }, (_, i) => once(requests[i % 4][0])));
    all.forEach((text, i) => assert.equal(text, alone[i % 4]));
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(fds() <= before + 2, `descriptors ${before} -> ${fds()}`);
    assert.deepEqual(children(), []);
  });
});
