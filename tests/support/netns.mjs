// A network namespace of its own for the service, so that a client reaches it from an address
// that is not a loopback address while no traffic leaves the machine: a holder process made by
// `unshare --net` keeps the namespace, with `lo` up and DOC_ADDRESS (a documentation address)
// added to it; the service, its clients and, under Wine, the wineserver (which makes the
// Windows program's sockets) enter it with `nsenter --net`. Clients connect to DOC_ADDRESS,
// which is then also their source address. Needs root (CAP_SYS_ADMIN), `ip` and `curl`.
import { spawn, spawnSync } from 'node:child_process';

import { serviceBinary } from './service.mjs';

export const DOC_ADDRESS = '192.0.2.1';

// The command and arguments that run `args` inside the namespace of the process `pid`.
export const inNamespace = (pid, args) => ['nsenter', [`--net=/proc/${pid}/ns/net`, ...args]];

// A fresh namespace, ready when this returns: ns.pid names it, ns.stop() ends its holder (the
// namespace goes with the last process in it).
export async function makeNamespace() {
  const holder = spawn(
    'unshare',
    ['--net', 'sh', '-c', `ip link set lo up && ip addr add ${DOC_ADDRESS}/32 dev lo && exec sleep 3600`],
    { stdio: 'ignore' },
  );
  const ns = { pid: holder.pid, stop: () => holder.kill('SIGKILL') };
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline && holder.exitCode === null) {
    const [cmd, args] = inNamespace(ns.pid, ['ip', '-o', 'addr', 'show', 'dev', 'lo']);
    if ((spawnSync(cmd, args, { encoding: 'utf8' }).stdout ?? '').includes(DOC_ADDRESS)) return ns;
    await new Promise((r) => setTimeout(r, 20));
  }
  ns.stop();
  throw new Error('no network namespace could be made (unshare --net needs root)');
}

// Makes startService run the machine's service (`program` with `programArgs`, then the flags)
// inside the namespace, listening on every interface there. nsenter execs the program, so
// svc.child.pid is the service and names the namespace too.
export function useNamespace(m, ns, program = serviceBinary, programArgs = []) {
  m.spawnService = (vars, stdio, flags) => {
    const [cmd, args] = inNamespace(ns.pid, [program, ...programArgs, ...flags]);
    return spawn(cmd, args, { cwd: m.cwd, env: { ...vars, HOST: '0.0.0.0' }, stdio });
  };
  // startService cannot connect from outside the namespace: ready once /health answers inside.
  m.ready = async (svc, port) => curlIn(ns.pid, `http://127.0.0.1:${port}/health`).status === 200;
}

// GET url from inside the namespace of the process `pid` with curl: status, status line,
// headers (names in lower case) and body; status 0 and `error` when curl fails.
export function curlIn(pid, url, headers = []) {
  const [cmd, args] = inNamespace(pid, [
    'curl', '-sS', '-i', '--max-time', '30', ...headers.flatMap((h) => ['-H', h]), url,
  ]);
  const r = spawnSync(cmd, args, { encoding: 'latin1', timeout: 40000 });
  if (r.status !== 0) return { status: 0, headers: {}, body: '', error: r.stderr || String(r.error) };
  const split = r.stdout.indexOf('\r\n\r\n');
  const [statusLine, ...lines] = r.stdout.slice(0, split).split('\r\n');
  const fields = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    fields[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(statusLine.split(' ')[1]), statusLine, headers: fields, body: r.stdout.slice(split + 4) };
}
