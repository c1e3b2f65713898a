// The Windows command runner under Wine: quoting, the PATHEXT search, the working-directory
// rule and the stop of the tool runs, observed through the fake tool's record of what it
// received.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeWineMachine, windowsBuild as exeDir, winPath, wineLoader } from '../support/service.mjs';

describe('windows command runner', () => {
  let m;
  // Runs run-command.exe with a request file; returns [stdout, stderr] of the runner's results.
  // `stop`: the driver stops its tool runs that many milliseconds into the run (0: before it).
  const run = (name, args, env = {}, { stop } = {}) => {
    const lines = [...Object.entries(env).map(([k, v]) => `env ${k}=${v}`), `name ${name}`];
    for (const a of args) lines.push(a === '' ? 'arg' : `arg ${a}`);
    if (stop !== undefined) lines.push(`stop ${stop}`);
    const request = path.join(m.base, 'request.txt');
    fs.writeFileSync(request, lines.join('\n') + '\n');
    const out = path.join(m.base, 'run.out');
    const err = path.join(m.base, 'run.err');
    const o = fs.openSync(out, 'w');
    const e = fs.openSync(err, 'w');
    try {
      execFileSync(wineLoader, [path.join(exeDir, 'run-command.exe'), winPath(request)], {
        cwd: m.cwd,
        env: m.env,
        stdio: ['ignore', o, e],
        timeout: 60000,
      });
    } finally {
      fs.closeSync(o);
      fs.closeSync(e);
    }
    return [fs.readFileSync(out, 'utf8'), fs.readFileSync(err, 'utf8')];
  };

  before(() => {
    m = makeWineMachine(['echo-args', 'hang']);
    m.boot();
  });
  after(() => m.cleanup());

  test('arguments with spaces, inner quotes and trailing backslashes arrive exactly', () => {
    m.tool('echo-args', { stdout: 'printed\r\n', exit: 3 });
    const args = ['a b', 'in"ner', 'trail\\', 'c:\\dir with space\\', '', 'x\\\\"y', '\\\\"', '-Command', '$p="ProcessId=12"; if($p){1}'];
    const [out] = run('echo-args', args);
    assert.equal(out, 'printed\r\n');
    assert.deepEqual(m.calls('echo-args.12'), []);
    assert.deepEqual(m.calls('echo-args').at(-1), args);
  });

  test('a tool found only through PATHEXT is run', () => {
    fs.copyFileSync(path.join(exeDir, 'fake-tool.exe'), path.join(m.toolsDir, 'ext-tool.tool'));
    // The tool names itself by its first argument, which is the name as asked for.
    m.tool('ext-tool', { stdout: 'via pathext' });
    const [out] = run('ext-tool', ['x'], { PATHEXT: '.COM;.EXE;.TOOL' });
    assert.equal(out, 'via pathext');
    assert.deepEqual(m.calls('ext-tool'), [['x']]);
    const [none, err] = run('ext-tool', ['x']);
    assert.equal(none, '');
    assert.equal(err, 'Command not found: ext-tool x');
  });

  test('a tool in the working directory is never run', () => {
    fs.copyFileSync(path.join(exeDir, 'fake-tool.exe'), path.join(m.cwd, 'cwd-only.exe'));
    m.tool('cwd-only', { stdout: 'ran' });
    // Found only in the working directory: a failure to start, with nothing to say.
    assert.deepEqual(run('cwd-only', ['a', 'b']), ['', '']);
    assert.deepEqual(m.calls('cwd-only'), []);
    // A different program of the same name in the working directory stops the PATH one too.
    fs.copyFileSync(path.join(exeDir, 'fake-tool.exe'), path.join(m.cwd, 'echo-args.exe'));
    fs.appendFileSync(path.join(m.cwd, 'echo-args.exe'), Buffer.from('different file'));
    const before = m.calls('echo-args').length;
    assert.deepEqual(run('echo-args', ['z']), ['', '']);
    assert.equal(m.calls('echo-args').length, before);
  });

  test('a stop ends a run that never ends, and none starts after it', () => {
    fs.writeFileSync(path.join(m.scenario, 'hang.sleep'), 'forever');
    m.tool('hang', { stdout: 'never printed' });
    const started = Date.now();
    assert.deepEqual(run('hang', ['x'], {}, { stop: 2000 }), ['', '']);
    const tookMs = Date.now() - started;
    // The run waited for the stop, and ended long before its time limit of 30 s (Wine's own
    // start-up included).
    assert.ok(tookMs >= 2000 && tookMs < 20000, `${tookMs} ms`);
    assert.deepEqual(run('hang', ['y'], {}, { stop: 0 }), ['', '']);
    assert.ok(!m.calls('hang').some((c) => c[0] === 'y'), 'no run after the stop');
  });
});
