// Builds a fake machine's state for lookups (a machine from service.mjs): the process list, the
// process query's replies, the connection table and the terminals' data folders with their
// journals. Shared by the black-box, load and page layers, and by the Windows layer for journals.
import path from 'node:path';

export const loginLine = (account, server = 'Broker-Demo') =>
  `0\t12:00:01.234\tNetwork\t'${account}': authorized on ${server} through Access Point EU (ping: 12.3 ms)`;
export const startLine = (platform = 5) =>
  `0\t12:00:00.000\tTerminal\tMetaTrader ${platform} x64 build 4410 started for Broker Ltd.`;

// Two sessions as MetaTrader 5 terminals write them, tab-separated, in a journal of 2026-12-15:
// `live` logs in with the access point's ping and the server's build, synchronises, and later
// names the access point it pings now; `dropped` logs in and is then disconnected.
export const sessionJournals = (account) => ({
  live: [
    `CO\t0\t02:24:54.735\tTerminal\tMetaTrader 5 x64 build 5833 started for MetaQuotes Ltd.`,
    `DJ\t0\t02:26:31.796\tNetwork\t'${account}': authorized on Capital.ComMena-Demo through Access Point 2 (ping: 130.83 ms, build 5800)`,
    `FJ\t0\t02:26:32.073\tNetwork\t'${account}': terminal synchronized with Capital Com Mena Securities Trading L.L.C: 0 positions, 0 orders, 232 symbols, 0 spreads`,
    `QS\t0\t02:40:00.500\tNetwork\t'${account}': ping to current access point Access Server LIVE #3 is 41.07 ms`,
  ],
  dropped: [
    `CO\t0\t08:00:00.000\tTerminal\tMetaTrader 5 x64 build 5833 started for MetaQuotes Ltd.`,
    `DJ\t0\t08:00:02.010\tNetwork\t'${account}': authorized on Capital.ComMena-Demo through Access Point 2 (ping: 130.83 ms, build 5800)`,
    `IK\t0\t08:31:12.331\tNetwork\t'${account}': disconnected from Capital.ComMena-Demo`,
  ],
});

// A journal's bytes as Windows terminals write them: UTF-16LE with a byte-order mark.
export const utf16Journal = (lines) =>
  Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(lines.join('\r\n') + '\r\n', 'utf16le')]);

// terminals: [{ pid, name, exeDir, account, connections: ['host:port', ...], journal: [...lines] }]
export function layMachine(m, terminals, { extraProcesses = [], extraConnections = [] } = {}) {
  const rows = [];
  const table = ['', 'Active Connections', '', '  Proto  Local Address          Foreign Address        State           PID'];
  let localPort = 50000;
  for (const t of [...extraProcesses, ...terminals]) {
    rows.push(`"${t.name}","${t.pid}","Console","1","123,456 K"`);
  }
  for (const t of terminals) {
    const exePath = path.join(t.exeDir, t.name);
    m.tool('powershell', {
      key: `powershell.${t.pid}`,
      stdout: JSON.stringify({ CommandLine: `"${exePath}"`, ExecutablePath: exePath }) + '\r\n',
    });
    const folder = path.join(path.relative(m.base, m.appData), 'MetaQuotes/Terminal', t.folder ?? `DATA${t.pid}`);
    m.write(`${folder}/origin.txt`, t.exeDir);
    const lines = t.journal ?? [startLine(t.name === 'terminal.exe' ? 4 : 5), loginLine(t.account)];
    m.write(`${folder}/logs/20261215.log`, lines.join('\r\n') + '\r\n');
    for (const c of t.connections ?? []) {
      table.push(`  TCP    10.0.0.5:${localPort++}       ${c}       ESTABLISHED     ${t.pid}`);
    }
    table.push(`  TCP    0.0.0.0:${localPort++}           0.0.0.0:0              LISTENING       ${t.pid}`);
  }
  table.push(...extraConnections);
  m.tool('tasklist', { stdout: rows.map((r) => r + '\r\n').join('') });
  m.tool('netstat', { stdout: table.join('\r\n') + '\r\n' });
  m.tool('powershell', { stdout: '' });
}
