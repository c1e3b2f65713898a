// The command line: flags for every setting, --help and --version, refusals, and the clean stop.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { freePort, getJson, makeMachine, serviceBinary, startService } from '../support/service.mjs';

const run = (args, env = {}) =>
  spawnSync(serviceBinary, args, { encoding: 'utf8', env: { ...process.env, ...env }, timeout: 10000 });

describe('command line', () => {
  test('--help names every flag with its variable; --version the name and version', () => {
    const help = run(['--help']);
    assert.equal(help.status, 0);
    for (const [flag, variable] of [
      ['host', 'HOST'], ['port', 'PORT'], ['accounts-file', 'ACCOUNTS_FILE'],
      ['header-timeout', 'HEADER_TIMEOUT'], ['body-timeout', 'BODY_TIMEOUT'],
      ['idle-timeout', 'IDLE_TIMEOUT'], ['tool-timeout', 'TOOL_TIMEOUT'],
      ['max-connections', 'MAX_CONNECTIONS'], ['max-peer-heads', 'MAX_PEER_HEADS'], ['workers', 'WORKERS'],
      ['io-threads', 'IO_THREADS'], ['discovery', 'DISCOVERY'],
      ['allowed-hosts', 'ALLOWED_HOSTS'], ['log-file', 'LOG_FILE'], ['token-file', 'TOKEN_FILE'],
      ['config', 'CONFIG'],
    ]) {
      assert.ok(help.stdout.includes(`--${flag} (${variable})`), flag);
    }
    const version = run(['--version']);
    assert.equal(version.status, 0);
    assert.match(version.stdout, /^trading-live-lookup \d+\.\d+\.\d+\n$/);
  });

  test('a bad command line: one line naming the flag and value, status 2, nothing listens', async () => {
    const port = await freePort();
    for (const [args, line] of [
      [['--port', 'http'], 'invalid --port "http": a port from 1 to 65535 expected'],
      [['--nope=1'], 'unknown flag --nope'],
      [['--workers'], 'missing value for --workers'],
      [[`--port=${port}`, '--tool-timeout=0'], 'invalid --tool-timeout "0": seconds above 0 expected'],
      [[`--port=${port}`, '--discovery', 'wmi'], 'invalid --discovery "wmi": native or tools expected'],
      [[`--port=${port}`, '--host', '10.0.0.999'], 'invalid --host "10.0.0.999": an IPv4 address, [IPv6 address] or host name expected'],
    ]) {
      const r = run(args);
      assert.equal(r.status, 2, args.join(' '));
      assert.equal(r.stdout, '', args.join(' '));
      assert.equal(r.stderr, `trading-live-lookup: ${line}\n`);
    }
  });

  test('flags win over the environment: --port serves, --accounts-file from another folder', async () => {
    const machine = makeMachine();
    const elsewhere = fs.mkdtempSync(path.join(machine.base, 'conf '));
    const accounts = path.join(elsewhere, 'mapped.json');
    fs.writeFileSync(accounts, JSON.stringify({ accounts: { 77: { process_name: 'nothing.exe' } } }));
    const port = await freePort();
    const svc = await startService(machine, {
      port,
      env: { PORT: '1', WORKERS: 'bad' },
      args: [`--port=${port}`, '--workers', '2', '--accounts-file', accounts],
    });
    try {
      assert.equal(svc.exitCode, null, svc.stderr);
      assert.ok(svc.stdout.startsWith(`Trading live lookup running on http://127.0.0.1:${port}\n`));
      const r = await getJson(svc, '/lookup-live?account=77');
      assert.equal(r.json.reason, 'process_not_running');
      assert.equal(r.json.message, "No running process matched (process_name='nothing.exe').");
    } finally {
      await svc.stop();
      machine.cleanup();
    }
  });

  test('--config: the file wins over the environment, a flag over the file', async () => {
    const machine = makeMachine();
    const folder = fs.mkdtempSync(path.join(machine.base, 'conf '));
    const config = path.join(folder, 'config.json');
    const accounts = path.join(folder, 'mapped.json');
    fs.writeFileSync(accounts, JSON.stringify({ accounts: { 77: { process_name: 'nothing.exe' } } }));
    const port = await freePort();
    fs.writeFileSync(config, JSON.stringify({ port, workers: 2, 'accounts-file': accounts, host: '127.0.0.1', 'tool-timeout': 0.5 }));
    const svc = await startService(machine, { port, env: { PORT: '1' }, args: ['--config', config] });
    try {
      assert.equal(svc.exitCode, null, svc.stderr);
      assert.ok(svc.stdout.startsWith(`Trading live lookup running on http://127.0.0.1:${port}\n`));
      const r = await getJson(svc, '/lookup-live?account=77');
      assert.equal(r.json.message, "No running process matched (process_name='nothing.exe').");
    } finally {
      await svc.stop();
    }
    const other = await freePort();
    const flagged = await startService(machine, { port: other, env: { CONFIG: config }, args: [`--port=${other}`] });
    try {
      assert.equal(flagged.exitCode, null, flagged.stderr);
      assert.ok(flagged.stdout.startsWith(`Trading live lookup running on http://127.0.0.1:${other}\n`));
    } finally {
      await flagged.stop();
      machine.cleanup();
    }
  });

  test('a settings file that cannot be used: one line naming the file and member, status 2', () => {
    const machine = makeMachine();
    try {
      const file = path.join(machine.base, 'config.json');
      for (const [text, why] of [
        ['{"port": "http"}', 'invalid "port" "http": a port from 1 to 65535 expected'],
        ['{"prot": 9000}', `unknown member "prot": a flag's name without the dashes expected`],
        ['{"port": true}', 'invalid "port": a number expected, not a boolean'],
        ['port = 9000', 'not JSON: a JSON object of settings expected'],
      ]) {
        fs.writeFileSync(file, text);
        const r = run(['--config', file]);
        assert.equal(r.status, 2, text);
        assert.equal(r.stdout, '', text);
        assert.equal(r.stderr, `trading-live-lookup: ${file}: ${why}\n`);
      }
      const missing = run([], { CONFIG: path.join(machine.base, 'none.json') });
      assert.equal(missing.status, 2);
      assert.equal(missing.stderr, `trading-live-lookup: ${path.join(machine.base, 'none.json')}: cannot be read: no such file\n`);
    } finally {
      machine.cleanup();
    }
  });

  test('SIGTERM and SIGINT: the stop line and status 0; --log-file holds the lines with times', async () => {
    const machine = makeMachine();
    const log = path.join(machine.base, 'logs', 'service.log');
    try {
      for (const signal of ['SIGTERM', 'SIGINT']) {
        const svc = await startService(machine, { args: ['--log-file', log] });
        assert.equal((await getJson(svc, '/health')).status, 200);
        svc.child.kill(signal);
        assert.equal(await svc.exited, 0, signal);
        assert.ok(svc.stdout.endsWith('Trading live lookup stopped.\n'), svc.stdout);
        assert.equal(svc.stderr, '');
      }
      const lines = fs.readFileSync(log, 'utf8').trimEnd().split('\n');
      assert.equal(lines.length, 6);
      for (const line of lines) assert.match(line, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \S/);
      assert.match(lines[0], /Z Trading live lookup running on http:\/\/127\.0\.0\.1:\d+$/);
      assert.match(lines[2], /Z Trading live lookup stopped\.$/);
    } finally {
      machine.cleanup();
    }
  });
});
