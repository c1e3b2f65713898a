// The Windows service commands under Wine 8, where no service is needed: `service run` started
// by hand, and an install refused for a bad flag before anything is registered.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeWineMachine, wineLoader, windowsBuild } from '../support/service.mjs';

describe('windows service commands without the service manager', () => {
  let m;
  // Runs the .exe with the arguments; output through files (a pipe from Wine may never close).
  const run = (args) => {
    const out = path.join(m.base, 'cmd.out');
    const err = path.join(m.base, 'cmd.err');
    const outFd = fs.openSync(out, 'w');
    const errFd = fs.openSync(err, 'w');
    try {
      const r = spawnSync(wineLoader, [path.join(windowsBuild, 'trading-live-lookup.exe'), ...args], {
        cwd: m.cwd,
        env: m.env,
        stdio: ['ignore', outFd, errFd],
        timeout: 120000,
      });
      return { status: r.status, stdout: fs.readFileSync(out, 'utf8'), stderr: fs.readFileSync(err, 'utf8') };
    } finally {
      fs.closeSync(outFd);
      fs.closeSync(errFd);
    }
  };
  before(() => {
    m = makeWineMachine();
    m.boot();
  });
  after(() => m.cleanup());

  test('service run started by hand says who runs it and how to start the service', () => {
    const r = run(['service', 'run', '--port=9']);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.equal(
      r.stderr.replace(/\r\n/g, '\n'),
      'service run: only the service manager runs this command; start the service with: trading-live-lookup service start\n',
    );
  });

  test('an install with a bad flag is refused with status 2 and registers nothing', () => {
    for (const [flag, line] of [
      ['--port=http', 'invalid --port "http": a port from 1 to 65535 expected'],
      ['--workers=0', 'invalid --workers "0": a number from 1 to 256 expected'],
      ['--host=10.0.0.999', 'invalid --host "10.0.0.999": an IPv4 address, [IPv6 address] or host name expected'],
      ['--config=C:\\x.json', '--config: the service reads its settings from C:\\ProgramData\\TradingLiveLookup\\config.json; give the settings as flags'],
    ]) {
      const r = run(['service', 'install', flag]);
      assert.equal(r.status, 2, flag);
      assert.equal(r.stdout, '', flag);
      assert.equal(r.stderr.replace(/\r\n/g, '\n'), `trading-live-lookup: ${line}\n`, flag);
    }
    const status = run(['service', 'status']);
    assert.equal(status.status, 1);
    assert.equal(status.stdout.replace(/\r\n/g, '\n'), 'TradingLiveLookup: not installed\n');
    // Nor was a settings file written.
    assert.ok(!fs.existsSync(path.join(m.prefix, 'drive_c', 'ProgramData', 'TradingLiveLookup', 'config.json')));
  });
});
