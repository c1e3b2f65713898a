// The result documents lookups must give, in one place for every layer that compares answers
// (black-box, load, Windows). Builders take every value that varies (accounts, connections, the
// host and port, identities) from the caller and fill in only the fixed texts and flags; members
// come in the order the service writes them (sorted, compact), so that text(doc) is the exact
// answer body.
import path from 'node:path';

import { loginLine } from './scenario.mjs';

export const NOTE =
  'Result is based on process autodiscovery (account not in config). If multiple terminals are running, add account mapping for full accuracy.';
export const MT4_UNVERIFIED =
  'After switching account, close and reopen terminal and wait for successful login message in terminal Journal.';

// The service writes keys sorted and compact; the builders below write them in that order.
export const text = (doc) => JSON.stringify(doc);

// The standard machine's two terminals: MT5 (PID 4312) logged into 500, MT4 (PID 900) into 400.
export function terminalsOf(m) {
  return {
    mt5: { pid: 4312, name: 'terminal64.exe', exeDir: path.join(m.base, 'apps/MT5'), account: '500', connections: ['203.0.113.7:443'] },
    mt4: { pid: 900, name: 'terminal.exe', exeDir: path.join(m.base, 'apps/MT4'), account: '400', connections: ['198.51.100.2:1950', '[2001:db8::5]:443'] },
  };
}
export const dataFolder = (m, t) => path.join(m.appData, 'MetaQuotes/Terminal', t.folder ?? `DATA${t.pid}`);
export const journalOf = (m, t) => path.join(dataFolder(m, t), 'logs/20261215.log');

export const conn = (t, host, port) => ({ pid: t.pid, process_name: t.name, host, port, state: 'ESTABLISHED' });
// A process identity; account null: no login found in logFile (or no journal when it is null).
export const identity = (t, account, logFile, line = loginLine(account) + '\r') =>
  account === null
    ? { pid: t.pid, process_name: t.name, active_account: null, log_file: logFile, evidence_line: null }
    : { pid: t.pid, process_name: t.name, active_account: account, log_file: logFile, evidence_line: line, source: 'after_last_start' };

// The members an autodiscovered lookup has and a mapped one lacks, for the given platform.
const found = (platform) => (platform === undefined ? {} : { autodiscovered: true });

// Connected; platform undefined for a mapped account (no note, no platform).
export const connectedDoc = ({ account, connections, host, port, platform }) => ({
  account,
  ...found(platform),
  connected: true,
  connections,
  host,
  ...(platform === undefined ? {} : { note: NOTE, platform }),
  port,
});

// The account is not the one the terminals are logged into; active is the sorted list.
export const notActiveDoc = ({ account, active, identities, platform }) => ({
  account,
  active_accounts: active,
  ...found(platform),
  connected: false,
  message: `Entered account '${account}' is not active. Detected active account(s): ${active.join(', ')}.`,
  ...(platform === undefined ? {} : { platform }),
  process_identity: identities,
  reason: 'account_not_active',
});

// No terminal's journal shows a login.
export const unverifiedDoc = ({ account, identities, platform, message = MT4_UNVERIFIED }) => ({
  account,
  active_accounts: null,
  ...found(platform),
  connected: false,
  message,
  ...(platform === undefined ? {} : { platform }),
  process_identity: identities,
  reason: 'account_unverified',
});

// Autodiscovery found no terminal process for the platform.
export const notRunningDoc = ({ account, platform }) => ({
  account,
  autodiscovered: true,
  connected: false,
  message: `Autodiscover found no running trading terminal process for platform '${platform}'.`,
  platform,
  reason: 'process_not_running',
});

// Autodiscovery found the terminal, but it has no established connection.
export const noConnectionDoc = ({ account, platform }) => ({
  account,
  autodiscovered: true,
  connected: false,
  message: 'Terminal process found, but no ESTABLISHED TCP connection detected.',
  platform,
  reason: 'no_established_connection',
});

// Documents of the standard machine (mt5 with account 500, mt4 with 400), as answer texts.
export function standardDocs(m, { mt5, mt4 }) {
  return {
    auto400: text(
      connectedDoc({
        account: '400',
        connections: [conn(mt4, '198.51.100.2', 1950), conn(mt4, '2001:db8::5', 443)],
        host: '198.51.100.2',
        port: 1950,
        platform: 'auto',
      }),
    ),
    mapped500: text(connectedDoc({ account: '500', connections: [conn(mt5, '203.0.113.7', 443)], host: '203.0.113.7', port: 443 })),
    mt4NotActive: (account, active, logFile = journalOf(m, mt4)) =>
      text(notActiveDoc({ account, active: [active], identities: [identity(mt4, active, logFile)], platform: 'mt4' })),
    mt4Unverified: (account, logFile) =>
      text(unverifiedDoc({ account, identities: [identity(mt4, null, logFile)], platform: 'mt4' })),
  };
}
