// The metrics as Prometheus itself reads them: promtool's checks of real /metrics output and of
// the shipped configuration and alert rules, and a real Prometheus server (Debian's package) on
// a loopback port that scrapes the running service, and one in the service's own network
// namespace that scrapes it from another address with the token.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { layFleet } from '../support/fleet.mjs';
import { DOC_ADDRESS, curlIn, inNamespace, makeNamespace, useNamespace } from '../support/netns.mjs';
import { freePort, makeMachine, serviceBinary, startService } from '../support/service.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const promtool = (args, input) => spawnSync('promtool', args, { cwd: root, input, encoding: 'utf8', timeout: 60000 });

describe('prometheus', () => {
  let m, svc;
  before(async () => {
    m = makeMachine();
    layFleet(m);
    svc = await startService(m);
  });
  after(async () => {
    await svc.stop();
    m.cleanup();
  });

  test('promtool finds nothing to fault in real /metrics output', async () => {
    const text = await (await fetch(svc.url + '/metrics')).text();
    assert.match(text, /^trading_terminal_connected\{pid="4312",.*server_name="Broker \\"Q\\"\\\\Live"\} 1$/m);
    // The sessions' families are checked with samples too.
    for (const family of ['ping_seconds', 'login_timestamp_seconds', 'disconnected', 'build_info']) {
      assert.match(text, new RegExp(`^trading_terminal_${family}\\{pid="4312",account="500"`, 'm'), family);
    }
    const r = promtool(['check', 'metrics'], text);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.equal(r.stdout + r.stderr, '');
  });

  test('promtool finds nothing to fault in the watcher\'s families, a notifier\'s among them', async () => {
    const w = makeMachine();
    try {
      layFleet(w);
      // Nothing listens at the webhook's port: the events wait, and are counted.
      const hook = w.write('hook.url', `http://127.0.0.1:${await freePort()}/hook\n`);
      const watching = await startService(w, { args: ['--watch-interval', '1', '--notify-url-file', hook] });
      try {
        let text = '';
        for (const deadline = Date.now() + 30000; Date.now() < deadline; ) {
          text = await (await fetch(watching.url + '/metrics')).text();
          if (/^trading_live_lookup_watch_last_pass_timestamp_seconds /m.test(text)) break;
          await new Promise((r) => setTimeout(r, 100));
        }
        assert.match(text, /^trading_terminal_disconnections_total\{account="500"\} 0$/m);
        assert.match(text, /^trading_terminal_server_changes_total\{account="500"\} 0$/m);
        assert.match(text, /^trading_live_lookup_watch_last_pass_timestamp_seconds \d/m);
        assert.match(text, /^trading_live_lookup_notifications_queued \d+$/m);
        const r = promtool(['check', 'metrics'], text);
        assert.equal(r.status, 0, r.stdout + r.stderr);
        assert.equal(r.stdout + r.stderr, '');
      } finally {
        await watching.stop();
      }
    } finally {
      w.cleanup();
    }
  });

  test('the shipped scrape configuration and alert rules are valid, and the rules pass their unit test', () => {
    // The configuration names its token file beside it, as an operator puts it there; promtool
    // checks that the file exists, so the shipped folder is checked in a copy with one.
    const shipped = path.join(m.base, 'monitoring');
    fs.cpSync(path.join(root, 'monitoring'), shipped, { recursive: true });
    fs.writeFileSync(path.join(shipped, 'trading-live-lookup.token'), '0123456789abcdef0123456789abcdef\n');
    const config = fs.readFileSync(path.join(shipped, 'prometheus.yml'), 'utf8');
    assert.match(config, /^    authorization:\n      type: Bearer\n      credentials_file: trading-live-lookup\.token\n/m);
    for (const args of [
      ['check', 'config', path.join(shipped, 'prometheus.yml')],
      ['check', 'rules', 'monitoring/trading_terminals.rules.yml'],
      ['test', 'rules', 'tests/monitoring/trading_terminals_rules_test.yml'],
    ]) {
      const r = promtool(args);
      assert.equal(r.status, 0, `${args.join(' ')}\n${r.stdout}${r.stderr}`);
      assert.match(r.stdout, /SUCCESS/);
    }
  });

  test('a Prometheus server scrapes the service and answers a query for its series', async () => {
    const port = await freePort();
    const dir = path.join(m.base, 'prometheus');
    fs.mkdirSync(path.join(dir, 'data'), { recursive: true });
    fs.writeFileSync(
      path.join(dir, 'prometheus.yml'),
      [
        'global:',
        '  scrape_interval: 1s',
        'scrape_configs:',
        '  - job_name: trading-live-lookup',
        '    scrape_timeout: 1s',
        '    static_configs:',
        `      - targets: ['127.0.0.1:${svc.port}']`,
        '',
      ].join('\n'),
    );
    const log = fs.openSync(path.join(dir, 'prometheus.log'), 'w');
    const server = spawn(
      'prometheus',
      [
        `--config.file=${path.join(dir, 'prometheus.yml')}`,
        `--storage.tsdb.path=${path.join(dir, 'data')}`,
        `--web.listen-address=127.0.0.1:${port}`,
      ],
      { stdio: ['ignore', log, log] },
    );
    fs.closeSync(log);
    const exited = new Promise((resolve) => server.on('exit', resolve));
    try {
      const query = `http://127.0.0.1:${port}/api/v1/query?query=${encodeURIComponent('trading_terminal_connected')}`;
      let result = [];
      const deadline = Date.now() + 60000;
      while (Date.now() < deadline && server.exitCode === null) {
        try {
          const body = await (await fetch(query, { signal: AbortSignal.timeout(2000) })).json();
          result = body.data?.result ?? [];
          if (result.length === 4) break;
        } catch {}
        await new Promise((r) => setTimeout(r, 250));
      }
      const series = result
        .map((s) => ({ ...s.metric, value: s.value[1] }))
        .sort((a, b) => Number(a.pid) - Number(b.pid));
      const base = { __name__: 'trading_terminal_connected', instance: `127.0.0.1:${svc.port}`, job: 'trading-live-lookup' };
      assert.deepEqual(
        series,
        [
          { ...base, pid: '77', process_name: 'broker.exe', account: '700', server_name: 'Broker-Live 3', value: '1' },
          { ...base, pid: '99', process_name: 'terminal64.exe', platform: 'mt5', account: '501', server_name: 'MetaQuotes-Demo', value: '0' },
          { ...base, pid: '900', process_name: 'terminal.exe', platform: 'mt4', value: '1' },
          { ...base, pid: '4312', process_name: 'terminal64.exe', platform: 'mt5', account: '500', server_name: 'Broker "Q"\\Live', value: '1' },
        ],
        fs.readFileSync(path.join(dir, 'prometheus.log'), 'utf8').slice(-2000),
      );
      // The scrape itself succeeded: Prometheus saw the target up.
      const up = await (await fetch(`http://127.0.0.1:${port}/api/v1/query?query=up`)).json();
      assert.equal(up.data.result[0].value[1], '1');
    } finally {
      server.kill('SIGTERM');
      const timer = setTimeout(() => server.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
  });
});

// A Prometheus server beside the service in the service's own network namespace scrapes it
// through a documentation address, so the service sees a client of another machine: the shipped
// configuration with its credentials_file gets the metrics; a job with a wrong token finds the
// target down with 401.
describe('prometheus from another machine', () => {
  let m, ns, svc, secret;
  const PORT = 8080;
  before(async () => {
    m = makeMachine();
    layFleet(m);
    m.promDir = path.join(m.base, 'monitoring');
    fs.cpSync(path.join(root, 'monitoring'), m.promDir, { recursive: true });
    const token = path.join(m.promDir, 'trading-live-lookup.token');
    const made = spawnSync(serviceBinary, ['token', 'new', token], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    secret = fs.readFileSync(token, 'utf8').trim();
    ns = await makeNamespace();
    useNamespace(m, ns);
    svc = await startService(m, { port: PORT, args: ['--token-file', token] });
  });
  after(async () => {
    await svc.stop();
    ns.stop();
    m.cleanup();
  });

  test('the shipped credentials_file opens /metrics; a wrong token leaves the target down with 401', async () => {
    assert.equal(svc.exitCode, null, svc.stderr);
    const file = path.join(m.promDir, 'prometheus.yml');
    const shipped = fs.readFileSync(file, 'utf8');
    const targets = /( *)- targets:\n(?:\1 +- .*\n)+/;
    assert.match(shipped, targets);
    fs.writeFileSync(path.join(m.promDir, 'wrong.token'), secret.replace(/.$/, (c) => (c === '0' ? '1' : '0')) + '\n');
    fs.writeFileSync(
      file,
      shipped
        .replace(/scrape_interval: 30s/g, 'scrape_interval: 1s')
        .replace('scrape_timeout: 20s', 'scrape_timeout: 1s')
        .replace(targets, `$1- targets: ['${DOC_ADDRESS}:${PORT}']\n`) +
        [
          '  - job_name: wrong-token',
          '    scrape_interval: 1s',
          '    scrape_timeout: 1s',
          '    authorization:',
          '      type: Bearer',
          '      credentials_file: wrong.token',
          '    static_configs:',
          `      - targets: ['${DOC_ADDRESS}:${PORT}']`,
          '',
        ].join('\n'),
    );
    const check = promtool(['check', 'config', file]);
    assert.equal(check.status, 0, check.stdout + check.stderr);

    fs.mkdirSync(path.join(m.promDir, 'data'));
    const log = fs.openSync(path.join(m.promDir, 'prometheus.log'), 'w');
    const [cmd, args] = inNamespace(svc.child.pid, [
      'prometheus', `--config.file=${file}`, `--storage.tsdb.path=${path.join(m.promDir, 'data')}`,
      '--web.listen-address=127.0.0.1:9090',
    ]);
    const server = spawn(cmd, args, { stdio: ['ignore', log, log] });
    fs.closeSync(log);
    const exited = new Promise((resolve) => server.on('exit', resolve));
    const api = (q) => {
      const r = curlIn(svc.child.pid, `http://127.0.0.1:9090/api/v1/${q}`);
      try {
        return JSON.parse(r.body).data;
      } catch {
        return undefined;
      }
    };
    try {
      let targets = [];
      let connected = [];
      const deadline = Date.now() + 60000;
      while (Date.now() < deadline && server.exitCode === null) {
        targets = api('targets')?.activeTargets ?? [];
        connected = api(`query?query=${encodeURIComponent('trading_terminal_connected')}`)?.result ?? [];
        const wrong = targets.find((t) => t.labels.job === 'wrong-token');
        if (connected.length === 4 && wrong?.lastError) break;
        await new Promise((r) => setTimeout(r, 250));
      }
      const logText = () => fs.readFileSync(path.join(m.promDir, 'prometheus.log'), 'utf8').slice(-2000);
      const byJob = Object.fromEntries(targets.map((t) => [t.labels.job, t]));
      assert.equal(byJob['trading-live-lookup']?.health, 'up', logText());
      assert.equal(byJob['trading-live-lookup'].labels.instance, `${DOC_ADDRESS}:${PORT}`);
      assert.equal(connected.length, 4, logText());
      assert.deepEqual(
        connected.map((s) => s.metric.pid).sort((a, b) => a - b),
        ['77', '99', '900', '4312'],
      );
      assert.equal(byJob['wrong-token']?.health, 'down');
      assert.match(byJob['wrong-token'].lastError, /401/);
    } finally {
      server.kill('SIGTERM');
      const timer = setTimeout(() => server.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
  });
});
