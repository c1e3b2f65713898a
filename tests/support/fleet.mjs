// A machine with several terminals for the all-terminals routes: both platforms, a terminal
// without a connection, one whose journal holds no login, one under a name only the accounts
// file maps, IPv6 among the connections, and quotes and a backslash in a server name.
import fs from 'node:fs';
import path from 'node:path';

import { layMachine, loginLine, startLine } from './scenario.mjs';

export const JOURNAL = 'logs/20261215.log';

// Four terminals: two MetaTrader 5 (one without a connection), one MetaTrader 4 whose journal
// holds no login (IPv6 among its connections), one under a name only the accounts file maps.
export function fleet(m) {
  const apps = (name) => path.join(m.base, 'apps', name);
  return {
    mt5: {
      pid: 4312, name: 'terminal64.exe', exeDir: apps('MT5 "Pro"'), account: '500',
      journal: [startLine(5), loginLine('500', 'Broker "Q"\\Live')],
      connections: ['203.0.113.7:443', '203.0.113.8:443'],
    },
    idle: {
      pid: 99, name: 'terminal64.exe', exeDir: apps('MT5 second'), account: '501',
      journal: [startLine(5), "0\t12:00:01.000\tNetwork\t'501': login on MetaQuotes-Demo through Access Point 5"],
    },
    mt4: {
      pid: 900, name: 'terminal.exe', exeDir: apps('MT4'), journal: [startLine(4)],
      connections: ['198.51.100.2:1950', '[2001:db8::5]:443'],
    },
    mapped: {
      pid: 77, name: 'broker.exe', exeDir: apps('Broker'), account: '700',
      journal: ["0\t09:00:00.000\tNetwork\t'700': login datacenter on Broker-Live 3 through Access Point EU"],
      connections: ['192.0.2.10:443'],
    },
  };
}

export function layFleet(m) {
  const f = fleet(m);
  fs.writeFileSync(path.join(m.cwd, 'accounts.json'), JSON.stringify({ accounts: { 700: { process_name: 'Broker.exe' } } }));
  layMachine(m, [f.mapped, f.mt4, f.mt5, f.idle], { extraProcesses: [{ pid: 4, name: 'System' }, { pid: 5, name: 'explorer.exe' }] });
  // The command line can hold a password; it must never be shown.
  const exe = path.join(f.mt5.exeDir, f.mt5.name);
  m.tool('powershell', {
    key: `powershell.${f.mt5.pid}`,
    stdout: JSON.stringify({ CommandLine: `"${exe}" /login:500 /password:hunter2`, ExecutablePath: exe }) + '\r\n',
  });
  return f;
}

