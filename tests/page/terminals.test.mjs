// The page's second card in headless Chromium against the running service with several
// terminals: the table from /terminals, its refresh with the lookup, a click that looks an
// account up, and markup shown literally. Takes terminals.png (tests/support/browser.mjs says where).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';


import { layFleet } from '../support/fleet.mjs';
import { makeMachine, startService, TEST_OFFSET } from '../support/service.mjs';
import { launchBrowser, takeScreenshot } from '../support/browser.mjs';

const DASH = '\u2014';

// The fleet's table as a person reads it, row by row.
// The address shows the access point and its ping under it, as the journal tells them.
const fleetRows = [
  ['501', 'MetaQuotes-Demo', `${DASH}\nAccess Point 5`, 'MT5', '99', 'Disconnected'],
  ['500', 'Broker "Q"\\Live', '203.0.113.7:443\nAccess Point EU \u00b7 12.3 ms', 'MT5', '4312', 'Connected'],
  [DASH, DASH, '198.51.100.2:1950', 'MT4', '900', 'Connected'],
  ['700', 'Broker-Live 3', '192.0.2.10:443\nAccess Point EU', DASH, '77', 'Connected'],
];
// The state's hover text: the login time as the journal tells it, on the service's clock.
const fleetTitles = [
  `Logged in at 2026-12-15T12:00:01.000${TEST_OFFSET}`,
  `Logged in at 2026-12-15T12:00:01.234${TEST_OFFSET}`,
  '',
  `Logged in at 2026-12-15T09:00:00.000${TEST_OFFSET}`,
];

let browser, machine, svc;
const seenUrls = [];

async function openPage() {
  const context = await browser.newContext({ viewport: { width: 900, height: 1000 }, locale: 'en-GB', timezoneId: 'UTC' });
  const page = await context.newPage();
  context.on('request', (r) => seenUrls.push(r.url()));
  const sent = { lookups: [], terminals: [] };
  page.on('request', (r) => {
    const p = new URL(r.url()).pathname;
    if (p === '/lookup-live') sent.lookups.push(r);
    if (p === '/terminals') sent.terminals.push(r);
  });
  await page.clock.install({ time: Date.UTC(2026, 11, 15, 11, 59, 0) });
  await page.goto(svc.url + '/');
  await page.clock.pauseAt(Date.UTC(2026, 11, 15, 12, 0, 0));
  return { context, page, sent };
}

// The table's cells and the card's status line.
function table(page) {
  return page.evaluate(() => ({
    head: [...document.querySelectorAll('#terminals th')].map((th) => th.textContent),
    rows: [...document.querySelectorAll('#terminals tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
    stateTitles: [...document.querySelectorAll('#terminals tbody tr')].map((tr) => tr.cells[tr.cells.length - 1].title),
    elementsInCells: document.querySelectorAll('#terminals td *').length,
    meta: document.getElementById('terminalsMeta').textContent,
  }));
}

async function waitFor(check, what) {
  const deadline = Date.now() + 15000;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last === true) return;
    await sleep(25);
  }
  assert.fail(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
}

const waitForMeta = (page, re) =>
  waitFor(async () => re.test((await table(page)).meta) || (await table(page)).meta, `the card's status ${re}`);

describe('all terminals card', () => {
  before(async () => {
    browser = await launchBrowser();
    machine = makeMachine();
    layFleet(machine);
    svc = await startService(machine);
    assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
  });
  after(async () => {
    await browser?.close();
    await svc?.stop();
    machine?.cleanup();
  });

  test('at load the card lists every terminal from one request', async () => {
    const { context, page, sent } = await openPage();
    await waitForMeta(page, /^4 terminals \(/);
    const t = await table(page);
    assert.equal(await page.textContent('#terminals-title'), 'All terminals on this machine');
    assert.deepEqual(t.head, ['Account', 'Server', 'Host:Port', 'Platform', 'PID', 'State']);
    assert.deepEqual(t.rows, fleetRows);
    assert.deepEqual(t.stateTitles, fleetTitles);
    assert.match(t.meta, /^4 terminals \(\d\d:\d\d:\d\d\)$/); // the time the answer came
    assert.equal(sent.terminals.length, 1);
    assert.equal(sent.lookups.length, 0);
    // Only rows with an account can be picked.
    const pickable = await page.$$eval('#terminals tbody tr', (rows) => rows.map((r) => r.classList.contains('pick')));
    assert.deepEqual(pickable, [true, true, false, true]);
    await context.close();
  });

  test('a click looks the account up with its platform; the table refreshes with the lookup', async () => {
    const { context, page, sent } = await openPage();
    await waitForMeta(page, /^4 terminals/);
    // A row without an account does nothing.
    await page.click('#terminals tbody tr:nth-child(3)');
    await sleep(300);
    assert.equal(sent.lookups.length, 0);

    await page.click('#terminals tbody tr:nth-child(1)');
    assert.equal(await page.inputValue('#account'), '501');
    assert.equal(await page.inputValue('#platform'), 'mt5');
    await waitFor(async () => (await page.textContent('#result')).startsWith('Account: 501') || (await page.textContent('#result')), 'the lookup');
    assert.equal(sent.lookups.length, 1);
    assert.equal(
      sent.lookups[0].postData(),
      '{"account":"501","autodiscover":true,"platform":"mt5","process_name":"","strict_account_match":true}',
    );
    assert.deepEqual((await page.textContent('#result')).split('\n').slice(0, 3), ['Account: 501', 'Connected: NO', 'Reason: no_established_connection']);
    assert.equal(sent.terminals.length, 2); // at load, and with the lookup

    // Realtime refresh (on by default) repeats both every 3 s.
    await page.clock.runFor(3000);
    await waitFor(() => sent.lookups.length === 2 && sent.terminals.length === 3, 'the refresh');
    await page.clock.runFor(3000);
    await waitFor(() => sent.lookups.length === 3 && sent.terminals.length === 4, 'the second refresh');

    // A mapped terminal without a platform keeps the chosen one; Enter on a row picks it too,
    // and a refresh of the table in between keeps the keyboard on that row.
    await page.selectOption('#platform', 'mt4');
    await page.focus('#terminals tbody tr:nth-child(4)');
    await page.evaluate(() => loadTerminals());
    assert.equal(await page.evaluate(() => document.activeElement.dataset.pid), '77');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#account'), '700');
    assert.equal(await page.inputValue('#platform'), 'mt4');
    await waitFor(async () => (await page.textContent('#result')).startsWith('Account: 700') || (await page.textContent('#result')), 'the mapped lookup');
    assert.deepEqual((await page.textContent('#result')).split('\n').slice(0, 3), ['Account: 700', 'Connected: YES', 'Primary: 192.0.2.10:443']);
    // The picture: the answer to the pick shown, and the table refreshed with it.
    await waitFor(async () => (await page.textContent('#meta')).startsWith('Status: live at') || (await page.textContent('#meta')), 'the lookup status');
    await Promise.all(sent.terminals.map((r) => r.response()));
    await waitForMeta(page, /^4 terminals/);
    await takeScreenshot(page, 'terminals.png');

    // Stopped: neither refreshes any more.
    await page.click('#stop');
    await sleep(300);
    const [lookups, terminals] = [sent.lookups.length, sent.terminals.length];
    await page.clock.runFor(9000);
    await sleep(300);
    assert.deepEqual([sent.lookups.length, sent.terminals.length], [lookups, terminals]);

    await waitForMeta(page, /^4 terminals/);
    await context.close();
  });

  test('markup is shown literally; refusals and broken answers show in the card, a refused list in one line', async () => {
    const { context, page } = await openPage();
    const img = '<img src=x onerror="window.__ran=(window.__ran||0)+1">';
    const script = '<script>window.__ran=(window.__ran||0)+1</script>';
    const answers = [
      {
        status: 200,
        body: JSON.stringify({
          terminals: [{
            pid: img, account: script, server_name: img, access_point: script, ping_ms: img, platform: '<b>mt5</b>',
            connected: true, host: script, port: img, logged_in_at: img, disconnected_at: script,
          }],
        }),
        rows: [[script, img, `${script}:${img}\n${script}`, '<B>MT5</B>', img, 'Connected']],
        titles: [`Logged in at ${img}\nThe journal says disconnected at ${script}`],
        meta: /^1 terminal \(/,
      },
      // A ping without an access point, and one that is no number.
      {
        status: 200,
        body: JSON.stringify({ terminals: [{ pid: 2, ping_ms: 0.52 }, { pid: 3, access_point: 'AP', ping_ms: '88.11' }] }),
        rows: [[DASH, DASH, `${DASH}\n0.52 ms`, DASH, '2', 'Disconnected'], [DASH, DASH, `${DASH}\nAP`, DASH, '3', 'Disconnected']],
        titles: ['', ''],
        meta: /^2 terminals \(/,
      },
      // The round trip the service measured, beside the terminal's own ping or alone; a server
      // that did not answer; a figure that is no number.
      {
        status: 200,
        body: JSON.stringify({
          terminals: [
            { pid: 4, access_point: 'AP', ping_ms: 12.3, server_rtt_ms: 3.21, server_reachable: true },
            { pid: 5, server_rtt_ms: 41, server_reachable: true },
            { pid: 6, ping_ms: 12.3, server_rtt_ms: null, server_reachable: false },
            { pid: 7, ping_ms: 12.3, server_rtt_ms: '3', server_reachable: null },
          ],
        }),
        rows: [
          [DASH, DASH, `${DASH}\nAP \u00b7 RTT 3.2 ms \u00b7 terminal says 12.3 ms`, DASH, '4', 'Disconnected'],
          [DASH, DASH, `${DASH}\nRTT 41.0 ms`, DASH, '5', 'Disconnected'],
          [DASH, DASH, `${DASH}\nRTT: no answer \u00b7 terminal says 12.3 ms`, DASH, '6', 'Disconnected'],
          [DASH, DASH, `${DASH}\n12.3 ms`, DASH, '7', 'Disconnected'],
        ],
        meta: /^4 terminals \(/,
      },
      { status: 200, body: '{"terminals":[]}', rows: [], meta: /^No terminal is running on this machine \(/ },
      { status: 403, body: JSON.stringify({ error: img }), rows: [], meta: new RegExp(`^${img.replace(/[()|+]/g, '\\$&')} \\(`) },
      { status: 200, body: '<html>proxy</html>', rows: [], meta: /^Network\/server error while reading the terminals\.$/ },
      // Opened from another machine: one line, not an error, and no rows left from before.
      ...[
        [403, '{"error":"/terminals and /metrics answer only this machine; start the service with --token-file (TOKEN_FILE) to open them to others."}'],
        [401, `{"error":"Authorization required: send the service's token as a bearer token."}`],
      ].flatMap(([status, body]) => [
        { status: 200, body: JSON.stringify({ terminals: [{ pid: 1, account: '5' }] }), rows: [['5', DASH, DASH, DASH, '1', 'Disconnected']], meta: /^1 terminal \(/ },
        { status, body, rows: [], meta: /^The list is shown on this machine itself only \(or to clients holding the service's token\)\.$/, notWarn: true },
      ]),
    ];
    for (const a of answers) {
      await page.unroute('**/terminals');
      await page.route('**/terminals', (r) => r.fulfill({ status: a.status, contentType: 'application/json', body: a.body }));
      await page.click('#stop');
      await page.fill('#account', '');
      await page.setChecked('#realtime', false);
      await page.click('#lookup'); // reads the terminals again
      await waitForMeta(page, a.meta);
      const t = await table(page);
      if ((a.status === 200 && a.body.startsWith('{')) || a.notWarn) assert.deepEqual(t.rows, a.rows);
      if (a.titles) assert.deepEqual(t.stateTitles, a.titles);
      if (a.notWarn) assert.equal(await page.$eval('#terminalsMeta', (e) => e.classList.contains('warn')), false);
      assert.equal(t.elementsInCells, 0);
    }
    await sleep(200);
    assert.deepEqual(await page.evaluate(() => [window.__ran, document.querySelectorAll('img, b, script:not(body > script)').length]), [undefined, 0]);
    await context.close();
  });

  test('no request went to another origin', () => {
    assert.ok(seenUrls.includes(svc.url + '/terminals'));
    assert.deepEqual(seenUrls.filter((u) => new URL(u).origin !== svc.url && !u.startsWith('data:')), []);
  });
});
