// A network namespace of the service's own, so that a client reaches it from an address that is
// not a loopback address while no traffic leaves the machine: `unshare --net` starts the service
// in a fresh namespace, brings `lo` up and adds DOC_ADDRESS (a documentation address) to it;
// clients run inside the same namespace (`nsenter --net`) and connect to DOC_ADDRESS, which is
// then also their source address. Needs root (CAP_SYS_ADMIN), `ip` and `curl`.
import { spawn, spawnSync } from 'node:child_process';

import { serviceBinary } from './service.mjs';

export const DOC_ADDRESS = '192.0.2.1';

// A command run inside the service's namespace, as `nsenter` starts it.
export const inNamespace = (pid, args) => ['nsenter', [`--net=/proc/${pid}/ns/net`, ...args]];

// Makes startService run the machine's service in a namespace of its own, listening on every
// interface there. The namespace's process is the service itself (sh execs it), so svc.child.pid
// names the namespace and a signal reaches the service.
export function useNamespace(m, program = serviceBinary, programArgs = []) {
  m.spawnService = (vars, stdio, flags) =>
    spawn(
      'unshare',
      ['--net', 'sh', '-c', `ip link set lo up && ip addr add ${DOC_ADDRESS}/32 dev lo && exec "$@"`,
        'sh', program, ...programArgs, ...flags],
      { cwd: m.cwd, env: { ...vars, HOST: '0.0.0.0' }, stdio },
    );
  // startService cannot connect from outside the namespace: ready once /health answers inside.
  m.ready = async (svc, port) => curlIn(svc.child.pid, `http://127.0.0.1:${port}/health`).status === 200;
}

// GET url from inside the namespace of the process `pid` with curl: status, headers (names in
// lower case) and body.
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
  return { status: Number(statusLine.split(' ')[1]), headers: fields, body: r.stdout.slice(split + 4) };
}
