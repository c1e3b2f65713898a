// The Linux unit's environment under Wine 10: Wine wants XDG_RUNTIME_DIR (else it writes "error:
// XDG_RUNTIME_DIR is invalid or not set in the environment." twice, into the journal), and the
// unit gives it the runtime folder that systemd makes for the instance (RuntimeDirectory=,
// mode RuntimeDirectoryMode=, owned by the unit's user).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { root } from '../support/service.mjs';
import { describeInRoot, makeWine10Machine, wineWithStatus } from './wine10.mjs';

const unit = fs.readFileSync(path.join(root, 'packaging/linux/trading-live-lookup@.service'), 'utf8');
const NOISE = 'XDG_RUNTIME_DIR is invalid or not set';

describeInRoot('the systemd unit under wine 10', () => {
  let m, runtimeRoot;
  // The unit's setting with its specifiers as systemd fills them for this machine's user (root,
  // who runs the root) and a runtime folder of the test's (%t).
  const setting = (name) => unit.match(new RegExp(`^${name}=(.*)$`, 'm'))?.[1];
  const fill = (text) => text.replace(/%i/g, 'root').replace(/%t/g, runtimeRoot);
  // Each run starts Wine afresh, as the unit's start does where no terminal runs: the error
  // comes from the processes that start with the prefix's wineserver.
  const run = (env) => {
    try {
      m.run(['/usr/lib/wine/wineserver', '-k'], { timeout: 30000 });
    } catch {}
    const r = wineWithStatus(m, [path.join(m.bin, 'trading-live-lookup.exe'), '--version'], { env });
    return r.output.replace(/\r\n/g, '\n');
  };

  before(() => {
    m = makeWine10Machine();
    runtimeRoot = path.join(m.base, 'run');
    fs.mkdirSync(runtimeRoot);
  });
  after(() => m?.cleanup());

  test("Wine under the unit's environment writes no XDG_RUNTIME_DIR error; without it, it does", () => {
    const dir = path.join(runtimeRoot, fill(setting('RuntimeDirectory')));
    fs.mkdirSync(dir, { mode: Number.parseInt(setting('RuntimeDirectoryMode'), 8) });
    const environment = Object.fromEntries(
      [...unit.matchAll(/^Environment=([A-Z_]+)=(.*)$/gm)].map(([, k, v]) => [k, fill(v)]).filter(([k]) => k !== 'WINEPREFIX'),
    );
    assert.equal(environment.XDG_RUNTIME_DIR, dir);

    // The first run makes the prefix; the second starts Wine on it as every later start does.
    const under = run(environment);
    assert.match(under, /^trading-live-lookup \d+\.\d+\.\d+$/m);
    assert.ok(!under.includes(NOISE), under);
    const without = run({ ...environment, XDG_RUNTIME_DIR: '' });
    assert.ok(without.includes(NOISE), without);
  });
});
