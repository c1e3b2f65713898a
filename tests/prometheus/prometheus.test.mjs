// The metrics as Prometheus itself reads them: promtool's checks of real /metrics output and of
// the shipped configuration and alert rules, and a real Prometheus server (Debian's package) on
// a loopback port that scrapes the running service.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { layFleet } from '../support/fleet.mjs';
import { freePort, makeMachine, startService } from '../support/service.mjs';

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
    const r = promtool(['check', 'metrics'], text);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.equal(r.stdout + r.stderr, '');
  });

  test('the shipped scrape configuration and alert rules are valid, and the rules pass their unit test', () => {
    for (const args of [
      ['check', 'config', 'monitoring/prometheus.yml'],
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
