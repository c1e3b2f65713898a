// The release: scripts/package.sh's archives and Windows Installer packages (their entries, the
// same bytes from a second run that links the programs again, checksums that match, no build
// path in the .exe, the .exe's version resource and manifest, the .exe from the archive running
// under Wine), and the systemd unit that runs the .exe under Wine on Linux.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeWineMachine, root, startService, wineLoader } from '../support/service.mjs';

const version = /project\(\s*trading_live_lookup\s+VERSION\s+([0-9.]+)/.exec(
  fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8'),
)[1];
const arches = ['x64', 'x86'];
const buildDirs = { x64: 'build/windows', x86: 'build/windows-x86' };
const archiveName = (arch) => `trading-live-lookup-${version}-windows-${arch}`;
const linuxName = `trading-live-lookup-${version}-linux-systemd`;
// Every file of a release, in SHA256SUMS's order.
const releaseFiles = [...arches.flatMap((a) => [`${archiveName(a)}.zip`, `${archiveName(a)}.msi`]), `${linuxName}.tar.gz`];
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const crlf = (text) => text.replace(/\n/g, '\r\n');
// A table of an MSI as msiinfo exports it: rows of tab-separated fields, without the three
// header lines.
const msiTable = (msi, table) =>
  execFileSync('msiinfo', ['export', msi, table], { encoding: 'utf8' })
    .split(/\r?\n/)
    .slice(3)
    .filter(Boolean)
    .map((row) => row.split('\t'));

function packageInto(out) {
  // The script's progress goes to a file: a build prints a lot.
  const log = path.join(out, '..', `${path.basename(out)}.log`);
  const fd = fs.openSync(log, 'w');
  try {
    execFileSync(path.join(root, 'scripts/package.sh'), ['--out', out], {
      cwd: root,
      stdio: ['ignore', fd, fd],
      timeout: 40 * 60 * 1000,
    });
  } catch (e) {
    throw new Error(`package.sh failed: ${fs.readFileSync(log, 'utf8').slice(-3000)}`);
  } finally {
    fs.closeSync(fd);
  }
}

describe('release archives', () => {
  let scratch, first, second;
  before(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tll-package-'));
    first = path.join(scratch, 'first');
    second = path.join(scratch, 'second');
    packageInto(first);
    // The second run links both programs again, so a link time or another per-run value in
    // the .exe shows as a difference.
    for (const arch of arches) fs.rmSync(path.join(root, buildDirs[arch], 'trading-live-lookup.exe'));
    packageInto(second);
  });
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  test('each archive holds one folder: the program, its readme, the example accounts file and monitoring/', () => {
    const monitoring = fs.readdirSync(path.join(root, 'monitoring')).map((f) => `monitoring/${f}`);
    for (const arch of arches) {
      const name = archiveName(arch);
      const entries = execFileSync('unzip', ['-Z1', path.join(first, `${name}.zip`)], { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean);
      const expected = ['LICENSE.txt', 'README-windows.txt', 'accounts.example.json', ...monitoring, 'trading-live-lookup.exe']
        .map((f) => `${name}/${f}`)
        .sort();
      assert.deepEqual(entries, expected, arch);
      const license = execFileSync('unzip', ['-p', path.join(first, `${name}.zip`), `${name}/LICENSE.txt`], { encoding: 'utf8' });
      assert.equal(license, crlf(fs.readFileSync(path.join(root, 'LICENSE'), 'utf8')), `${arch}: LICENSE.txt`);
      // monitoring/ as it is in the repository.
      for (const f of monitoring) {
        const inside = execFileSync('unzip', ['-p', path.join(first, `${name}.zip`), `${name}/${f}`]);
        assert.ok(inside.equals(fs.readFileSync(path.join(root, f))), `${arch}: ${f}`);
      }
    }
  });

  test('the Linux archive holds the 64-bit program, the systemd unit, its readme and the licence', () => {
    const archive = path.join(first, `${linuxName}.tar.gz`);
    const listing = execFileSync('tar', ['-tvzf', archive], { encoding: 'utf8' }).split('\n').filter(Boolean);
    assert.deepEqual(
      listing.map((l) => l.split(/\s+/).at(-1)),
      ['LICENSE', 'README-systemd.txt', 'trading-live-lookup.exe', 'trading-live-lookup@.service'].map((f) => `${linuxName}/${f}`),
    );
    // Owned by root, with fixed modes.
    for (const l of listing) assert.match(l, /^-rw[-x]r-[-x]r-[-x] 0\/0 /, l);
    const inside = (f) => execFileSync('tar', ['-xOzf', archive, `${linuxName}/${f}`], { maxBuffer: 64 * 1024 * 1024 });
    for (const [f, from] of [
      ['LICENSE', 'LICENSE'],
      ['README-systemd.txt', 'packaging/linux/README-systemd.txt'],
      ['trading-live-lookup@.service', 'packaging/linux/trading-live-lookup@.service'],
    ]) {
      assert.ok(inside(f).equals(fs.readFileSync(path.join(root, from))), f);
    }
    const exe64 = execFileSync('unzip', ['-p', path.join(first, `${archiveName('x64')}.zip`), `${archiveName('x64')}/trading-live-lookup.exe`], {
      maxBuffer: 64 * 1024 * 1024,
    });
    assert.ok(inside('trading-live-lookup.exe').equals(exe64), 'the .exe of the x64 archive');
    // The readme's steps are the unit's.
    const readme = fs.readFileSync(path.join(root, 'packaging/linux/README-systemd.txt'), 'utf8');
    const unit = fs.readFileSync(path.join(root, 'packaging/linux/trading-live-lookup@.service'), 'utf8');
    for (const step of [...unit.matchAll(/^#   (\S.*)$/gm)].map((x) => x[1])) assert.ok(readme.includes(`\n  ${step}`), step);
  });

  test('each MSI installs the release folder into Program Files\\Trading Live Lookup and runs the service commands', () => {
    const monitoring = fs.readdirSync(path.join(root, 'monitoring'));
    for (const arch of arches) {
      const msi = path.join(first, `${archiveName(arch)}.msi`);
      const property = Object.fromEntries(msiTable(msi, 'Property'));
      assert.equal(property.ProductVersion, version, arch);
      assert.equal(property.ProductName, 'Trading Live Lookup', arch);
      assert.equal(property.UpgradeCode, '{6F1C2A4E-3B5D-4C7E-9A12-5E8B7D3C4F60}', arch);
      const files = msiTable(msi, 'File').map((row) => row[2].split('|').at(-1)).sort();
      assert.deepEqual(files, ['LICENSE.txt', 'README-windows.txt', 'accounts.example.json', ...monitoring, 'trading-live-lookup.exe'].sort(), arch);
      const dirs = Object.fromEntries(msiTable(msi, 'Directory').map(([id, parent, name]) => [id, { parent, name }]));
      assert.equal(dirs.INSTALLDIR.name, 'Trading Live Lookup', arch);
      assert.equal(dirs.INSTALLDIR.parent, arch === 'x64' ? 'ProgramFiles64Folder' : 'ProgramFilesFolder', arch);
      // The service commands run as the system, after the files are there, from the installed
      // program; nothing is written by the installer's own service tables.
      const actions = Object.fromEntries(msiTable(msi, 'CustomAction').map(([id, type, source, target]) => [id, { type: Number(type), source, target }]));
      assert.deepEqual(
        Object.fromEntries(Object.entries(actions).filter(([, a]) => a.source === 'ProgramExe').map(([id, a]) => [id, a.target])),
        {
          ServiceInstallWithPort: 'service install --port [PORT] [FLAGS]',
          ServiceInstall: 'service install [FLAGS]',
          ServiceStart: 'service start',
          ServiceStop: 'service stop',
          ServiceUninstall: 'service uninstall',
        },
        arch,
      );
      const deferredAsSystem = 0x400 | 0x800; // in the script, not impersonated
      for (const [id, a] of Object.entries(actions)) {
        if (a.source === 'ProgramExe') assert.equal(a.type & deferredAsSystem, deferredAsSystem, `${arch}: ${id}`);
      }
      // wixl makes both tables always; they stay empty.
      assert.deepEqual([...msiTable(msi, 'ServiceInstall'), ...msiTable(msi, 'ServiceControl')], [], arch);
    }
  });

  test('a second run gives the same bytes, and SHA256SUMS names them', () => {
    for (const file of releaseFiles) {
      assert.equal(sha256(path.join(second, file)), sha256(path.join(first, file)), file);
    }
    const sums = fs.readFileSync(path.join(first, 'SHA256SUMS'), 'utf8');
    assert.equal(fs.readFileSync(path.join(second, 'SHA256SUMS'), 'utf8'), sums);
    assert.equal(sums, releaseFiles.map((f) => `${sha256(path.join(first, f))}  ${f}\n`).join(''));
    const check = spawnSync('sha256sum', ['-c', 'SHA256SUMS'], { cwd: first, encoding: 'utf8' });
    assert.equal(check.status, 0, check.stdout + check.stderr);
  });

  test("the .exe's version resource, manifest and event log messages", () => {
    const [major, minor, patch] = version.split('.');
    for (const arch of arches) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tll-res-'));
      try {
        const exe = path.join(dir, 'trading-live-lookup.exe');
        fs.writeFileSync(exe, execFileSync('unzip', ['-p', path.join(first, `${archiveName(arch)}.zip`), `${archiveName(arch)}/trading-live-lookup.exe`], {
          maxBuffer: 64 * 1024 * 1024,
        }));
        const windres = `${arch === 'x64' ? 'x86_64' : 'i686'}-w64-mingw32-windres`;
        const rc = execFileSync(windres, ['-i', exe, '-O', 'rc'], { encoding: 'utf8' });
        assert.match(rc, new RegExp(`FILEVERSION ${major}, ${minor}, ${patch}, 0\n`), arch);
        assert.match(rc, new RegExp(`PRODUCTVERSION ${major}, ${minor}, ${patch}, 0\n`), arch);
        const value = (name) => rc.match(new RegExp(`VALUE "${name}", "([^"]*)"`))?.[1];
        assert.equal(value('FileVersion'), version, arch);
        assert.equal(value('ProductVersion'), version, arch);
        assert.equal(value('ProductName'), 'Trading Live Lookup', arch);
        assert.match(value('FileDescription'), /^Trading live lookup/, arch);
        const holder = fs.readFileSync(path.join(root, 'LICENSE'), 'utf8').match(/^Copyright \(c\) (\d{4} .+)$/m)[1];
        assert.equal(value('LegalCopyright'), `Copyright (c) ${holder}. MIT License.`, arch);
        // One message for each event type, each the line itself.
        for (const id of ['0x40000001', '0x80000002', '0xc0000003']) assert.match(rc, new RegExp(`MessageId = ${id}\n   %1`), `${arch}: ${id}`);
        // The manifest, as its bytes in the .exe: windres prints a manifest as numbers.
        const text = fs.readFileSync(exe, 'latin1');
        const manifest = text.slice(text.indexOf('<?xml'), text.indexOf('</assembly>') + 11);
        assert.match(manifest, /<requestedExecutionLevel level="asInvoker" uiAccess="false"\/>/, arch);
        assert.match(manifest, /<longPathAware[^>]*>true<\/longPathAware>/, arch);
        assert.equal([...manifest.matchAll(/<supportedOS Id=/g)].length, 4, `${arch}: Windows 7, 8, 8.1 and 10/11`);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    }
  });

  test('the .exe holds no path of the build machine', () => {
    for (const arch of arches) {
      const exe = execFileSync('unzip', [
        '-p',
        path.join(first, `${archiveName(arch)}.zip`),
        `${archiveName(arch)}/trading-live-lookup.exe`,
      ], { maxBuffer: 64 * 1024 * 1024 });
      assert.equal(exe.indexOf(root), -1, `${arch}: ${root} is in the .exe`);
    }
  });

  describe('the unpacked 64-bit program under Wine', () => {
    let m, exe, readme;
    before(() => {
      m = makeWineMachine([]);
      execFileSync('unzip', ['-q', path.join(first, `${archiveName('x64')}.zip`), '-d', m.cwd]);
      exe = path.join(m.cwd, archiveName('x64'), 'trading-live-lookup.exe');
      readme = fs.readFileSync(path.join(m.cwd, archiveName('x64'), 'README-windows.txt'), 'utf8');
      m.boot();
    });
    after(() => m?.cleanup());

    // Wine's helpers may hold a pipe open: the program's output goes to a file.
    const run = (args) => {
      const out = path.join(m.base, 'run.out');
      const fd = fs.openSync(out, 'w');
      try {
        execFileSync(wineLoader, [exe, ...args], { env: m.env, stdio: ['ignore', fd, fd], timeout: 120000 });
      } finally {
        fs.closeSync(fd);
      }
      return fs.readFileSync(out, 'utf8').replace(/\r\n/g, '\n');
    };

    test('--version prints the CMake project version', () => {
      assert.equal(run(['--version']), `trading-live-lookup ${version}\n`);
    });

    test('the readme names every flag of --help with its variable, and nothing else as a flag', () => {
      const help = [...run(['--help']).matchAll(/^ {2}--([a-z-]+) \(([A-Z_]+)\)/gm)].map((x) => [x[1], x[2]]);
      assert.ok(help.length >= 12, 'the flags in --help');
      const table = [...readme.matchAll(/^ {2}--([a-z-]+) +([A-Z_]+) /gm)].map((x) => [x[1], x[2]]);
      assert.deepEqual(table, help);
      assert.match(readme, /\r\n/, 'CRLF line ends');
    });

    // The Linux unit stops the program with SIGINT, which Wine hands to it as Ctrl+C. SIGTERM
    // ends the Wine process at once, without the program's stop line.
    test('/metrics shows the version; SIGINT to Wine stops the program cleanly, with its stop line', async () => {
      m.spawnService = (vars, stdio) => spawn(wineLoader, [exe], { cwd: m.cwd, env: vars, stdio });
      const svc = await startService(m);
      try {
        assert.equal(svc.exitCode, null, svc.stderr);
        const metrics = await (await fetch(svc.url + '/metrics')).text();
        assert.ok(metrics.split('\n').includes(`trading_live_lookup_build_info{version="${version}"} 1`), metrics);
        svc.child.kill('SIGINT');
        const status = await Promise.race([svc.exited, new Promise((r) => setTimeout(() => r('still running'), 20000))]);
        assert.equal(status, 0, svc.stderr);
        assert.match(svc.stdout.replace(/\r\n/g, '\n'), /\nTrading live lookup stopped\.\n$/);
      } finally {
        await svc.stop();
      }
    });
  });
});

describe('Linux unit for the program under Wine', () => {
  const unit = path.join(root, 'packaging/linux/trading-live-lookup@.service');
  const analyze = ['/usr/bin/systemd-analyze', '/bin/systemd-analyze'].find((p) => fs.existsSync(p));

  test('systemd-analyze verify passes it without a warning', { skip: !analyze && 'systemd-analyze is not installed' }, () => {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tll-unit-'));
    try {
      // An instance for a user every machine has.
      const copy = path.join(scratch, 'trading-live-lookup@root.service');
      fs.copyFileSync(unit, copy);
      const r = spawnSync(analyze, ['verify', copy], { encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      const ours = (r.stdout + r.stderr).split('\n').filter((l) => l.includes('trading-live-lookup'));
      assert.deepEqual(ours, []);
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  });
});
