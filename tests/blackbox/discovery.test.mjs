// How the service treats the system tools: missing, failing, or planted in its working folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { notRunningDoc } from '../support/documents.mjs';
import { layMachine } from '../support/scenario.mjs';
import { fakeToolBinary, getJson, makeMachine, startService } from '../support/service.mjs';

const NOT_RUNNING = notRunningDoc({ account: '500', platform: 'mt5' });

async function withService(tools, lay, check) {
  const m = makeMachine(tools);
  lay(m);
  const svc = await startService(m);
  try {
    await check(m, svc);
  } finally {
    await svc.stop();
    m.cleanup();
  }
}

const terminal = (m) => ({
  pid: 4312,
  name: 'terminal64.exe',
  exeDir: path.join(m.base, 'apps/MT5'),
  account: '500',
  connections: ['203.0.113.7:443'],
});

test('a process list tool missing from PATH gives no processes', () =>
  withService(['netstat', 'powershell'], (m) => layMachine(m, [terminal(m)]), async (m, svc) => {
    const r = await getJson(svc, '/lookup-live?account=500&platform=mt5');
    assert.deepEqual(r.json, NOT_RUNNING);
    assert.equal(m.calls('netstat').length, 0);
  }));

test('a tool that exits non-zero still has its output read', () =>
  withService(undefined, (m) => layMachine(m, [terminal(m)]), async (m, svc) => {
    for (const tool of ['tasklist', 'netstat']) {
      const file = path.join(m.scenario, `${tool}.exit`);
      fs.writeFileSync(file, '1');
    }
    fs.writeFileSync(path.join(m.scenario, 'tasklist.stderr'), 'ERROR: something\r\n');
    const r = await getJson(svc, '/lookup-live?account=500&platform=mt5');
    assert.equal(r.json.connected, true);
    assert.equal(r.json.host, '203.0.113.7');
  }));

test('a process list tool placed only in the working directory is never run', () =>
  withService(['netstat', 'powershell'], (m) => {
    layMachine(m, [terminal(m)]);
    fs.copyFileSync(fakeToolBinary, path.join(m.cwd, 'tasklist'));
    fs.chmodSync(path.join(m.cwd, 'tasklist'), 0o755);
  }, async (m, svc) => {
    const r = await getJson(svc, '/lookup-live?account=500&platform=mt5');
    assert.deepEqual(r.json, NOT_RUNNING);
    assert.deepEqual(m.calls('tasklist'), []);
  }));
