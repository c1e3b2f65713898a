// Changes files under a running service's feet, in a process of its own so that it goes on while
// the test process waits for answers. Every change is made by rename, link or removal, so that a
// reader sees a file whole or not at all, never half written.
//
//   node churn.mjs vanish <stop> '{"targets":[dir...],"templates":[dir...],"aside":dir}'
//     each turn one target folder either goes away by rename (into the folder aside) and comes
//     back, or is removed outright and comes back as a copy of its template (copied aside,
//     then renamed in); aside lies out of the service's sight, on the same file system
//   node churn.mjs replace <stop> '{"file":path,"versions":[path...]}'
//     each turn the file becomes each version in turn (a hard link renamed over it), then
//     is renamed away and removed
//
// Runs until the file <stop> exists (or for two minutes at most), leaves every target as it
// found it, and prints {"turns":n}.
import fs from 'node:fs';

const [mode, stop, json] = process.argv.slice(2);
const args = JSON.parse(json);
const deadline = Date.now() + 120000;
const going = () => Date.now() < deadline && !fs.existsSync(stop);
const pause = new Int32Array(new SharedArrayBuffer(4));
const nap = () => Atomics.wait(pause, 0, 0, Math.floor(Math.random() * 3));

let turns = 0;
if (mode === 'vanish') {
  for (; going(); turns++) {
    const i = turns % args.targets.length;
    const target = args.targets[i];
    const away = `${args.aside}/${i}`;
    if (Math.floor(turns / args.targets.length) % 2 === 0) {
      fs.renameSync(target, away);
      nap();
      fs.renameSync(away, target);
    } else {
      fs.rmSync(target, { recursive: true });
      nap();
      fs.cpSync(args.templates[i], away, { recursive: true, preserveTimestamps: true });
      fs.renameSync(away, target);
    }
    nap();
  }
} else if (mode === 'replace') {
  const { file, versions } = args;
  for (; going(); turns++) {
    for (const version of versions) {
      fs.linkSync(version, `${file}.next`);
      fs.renameSync(`${file}.next`, file);
      fs.rmSync(`${file}.next`, { force: true });  // renaming a link over itself leaves it
      nap();
    }
    fs.renameSync(file, `${file}.gone`);
    nap();
    fs.rmSync(`${file}.gone`);
  }
  fs.linkSync(versions[0], file);
} else {
  throw new Error(`unknown mode ${mode}`);
}
process.stdout.write(JSON.stringify({ turns }) + '\n');
