// Two network namespaces of the test's own, joined by one Ethernet link whose frames wait a set
// time in each direction: in each namespace a tap device that a vde_switch holds, and between
// the two switches a wirefilter that delays every frame by `oneWayMs` (its -d applies to each
// direction, so a round trip waits twice that). The link's addresses (LINK_A, LINK_B) exist only
// there, with each other's Ethernet address written in (no address resolution on the wire, so no
// first packet waits for it). Needs root, /dev/net/tun, unshare, nsenter, ip and Debian's vde2.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const LINK_A = '10.200.0.1';
export const LINK_B = '10.200.0.2';

// Why a delayed link cannot be made here; null when it can.
export function delayedLinkMissing() {
  if (process.getuid?.() !== 0) return 'network namespaces and tap devices need root';
  if (!fs.existsSync('/dev/net/tun')) return 'no /dev/net/tun for the tap devices';
  for (const tool of ['vde_switch', 'wirefilter', 'unshare', 'nsenter', 'ip']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `no ${tool} (vde2, util-linux, iproute2)`;
  }
  return null;
}

const inNs = (pid, args) => ['nsenter', [`--net=/proc/${pid}/ns/net`, ...args]];
const runIn = (pid, args) => {
  const [cmd, a] = inNs(pid, args);
  return spawnSync(cmd, a, { encoding: 'utf8' });
};

// Waits until `ready()` holds, at most 10 s; throws `what` when it never does.
async function until(ready, what) {
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    if (ready()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(what);
}

// The link, ready when this returns: link.a.pid and link.b.pid name the namespaces (for
// inNamespace of netns.mjs), link.stop() ends every process it started.
export async function makeDelayedLink(oneWayMs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tll-link-'));
  const children = [];
  const start = (cmd, args) => {
    // stdin a pipe: vde_switch and wirefilter read commands from it and end when it closes.
    const child = spawn(cmd, args, { stdio: ['pipe', 'ignore', 'ignore'] });
    children.push(child);
    return child;
  };
  const link = {
    stop: () => {
      for (const c of children.reverse()) c.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
    const ownNs = fs.readlinkSync('/proc/self/ns/net');
    const sides = [
      { name: 'a', address: LINK_A, tap: 'tlla' },
      { name: 'b', address: LINK_B, tap: 'tllb' },
    ];
    for (const side of sides) {
      side.pid = start('unshare', ['--net', 'sleep', '3600']).pid;
      await until(() => {
        try {
          return fs.readlinkSync(`/proc/${side.pid}/ns/net`) !== ownNs;
        } catch {
          return false;
        }
      }, 'unshare --net made no namespace');
      side.socket = path.join(dir, side.name);
      start(...inNs(side.pid, ['vde_switch', '-t', side.tap, '-s', side.socket]));
      await until(() => runIn(side.pid, ['ip', 'link', 'show', side.tap]).status === 0, `vde_switch made no ${side.tap}`);
      const up = runIn(side.pid, ['sh', '-c',
        `ip link set lo up && ip addr add ${side.address}/24 dev ${side.tap} && ip link set ${side.tap} up`]);
      if (up.status !== 0) throw new Error(`ip: ${up.stderr}`);
      side.mac = /link\/ether ([0-9a-f:]+)/.exec(runIn(side.pid, ['ip', 'link', 'show', side.tap]).stdout)[1];
    }
    for (const [side, other] of [sides, [...sides].reverse()]) {
      const neigh = runIn(side.pid, ['ip', 'neigh', 'replace', other.address, 'lladdr', other.mac, 'dev', side.tap, 'nud', 'permanent']);
      if (neigh.status !== 0) throw new Error(`ip neigh: ${neigh.stderr}`);
    }
    await until(() => fs.existsSync(path.join(sides[0].socket, 'ctl')) && fs.existsSync(path.join(sides[1].socket, 'ctl')), 'no switch sockets');
    start('wirefilter', ['-v', `${sides[0].socket}:${sides[1].socket}`, '-d', String(oneWayMs)]);
    link.a = sides[0];
    link.b = sides[1];
    return link;
  } catch (e) {
    link.stop();
    throw e;
  }
}

// Runs a Node.js script inside the namespace of `pid` (its own process, ended by stop()).
export function nodeIn(pid, script, args = []) {
  const [cmd, a] = inNs(pid, [process.execPath, '-e', script, ...args]);
  return spawn(cmd, a, { stdio: ['ignore', 'pipe', 'inherit'] });
}
