// The browser page in headless Chromium against the running service, with fake system tools and
// a fake user profile. Timers run on a paused fake clock, so the 3 s refresh is stepped exactly;
// answers the service can't give (bodies that aren't JSON, markup in every member) come from
// intercepting the page's request in the browser.
//
//   node --test tests/page/      (TLL_BIN / TLL_FAKE_TOOL pick the binaries: tests/support/service.mjs)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';


import { fakeToolBinary, makeMachine, serviceBinary, startService } from '../support/service.mjs';
import { launchBrowser, takeScreenshot } from '../support/browser.mjs';


// 12:00:00 UTC; the browser runs in UTC with British time format, so it shows "12:00:00".
const clockStart = Date.UTC(2026, 11, 15, 11, 59, 0);
const clockPaused = Date.UTC(2026, 11, 15, 12, 0, 0);

const ACCOUNT = '12345678';
const OTHER_ACCOUNT = '99999999';
const BROKEN_ACCOUNT = '55555555';
const PID = 4312;

const tasklistRows =
  '"svchost.exe","900","Services","0","9,120 K"\r\n' +
  `"terminal64.exe","${PID}","Console","1","312,456 K"\r\n`;
const netstatTable = [
  '',
  'Active Connections',
  '',
  '  Proto  Local Address          Foreign Address        State           PID',
  '  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       900',
  `  TCP    10.0.0.5:50000         203.0.113.7:443        ESTABLISHED     ${PID}`,
  `  TCP    10.0.0.5:50001         198.51.100.20:1950     ESTABLISHED     ${PID}`,
  `  TCP    10.0.0.5:50002         203.0.113.7:443        TIME_WAIT       ${PID}`,
  '  TCP    10.0.0.5:50003         192.0.2.1:80           ESTABLISHED     900',
  '',
].join('\r\n');

// One MT5 terminal (PID 4312) logged into ACCOUNT with two established connections, and an
// accounts file whose entry for BROKEN_ACCOUNT can't be used.
function layConnectedTerminal(m) {
  const exeDir = path.join(m.base, 'Programs', 'Broker MT5');
  const exe = path.join(exeDir, 'terminal64.exe');
  m.tool('tasklist', { stdout: tasklistRows });
  m.tool('powershell', { stdout: '' });
  m.tool('powershell', {
    key: `powershell.${PID}`,
    stdout: JSON.stringify({ CommandLine: `"${exe}"`, ExecutablePath: exe }) + '\r\n',
  });
  const data = 'profile/Roaming/MetaQuotes/Terminal/5A1F0C3B9D2E4F6A8B7C6D5E4F3A2B1C';
  m.write(`${data}/origin.txt`, exeDir);
  m.write(
    `${data}/logs/20261215.log`,
    [
      '0\t11:58:00.000\tTerminal\tMetaTrader 5 x64 build 4410 started for Broker Ltd.',
      `0\t12:00:00.000\tNetwork\t'${ACCOUNT}': authorized on Broker-Demo through Access Point`,
      '',
    ].join('\r\n'),
  );
  m.tool('netstat', { stdout: netstatTable });
  m.write(
    'work/accounts.json',
    JSON.stringify({ accounts: { [BROKEN_ACCOUNT]: { process_name: '   ', pid: 1 } } }),
  );
}

const connectedLines = [
  `Account: ${ACCOUNT}`,
  'Connected: YES',
  'Mode: autodiscovered (unmapped account)',
  'Platform: MT5',
  'Primary: 203.0.113.7:443',
  'All:',
  `1. 203.0.113.7:443 (pid=${PID})`,
  `2. 198.51.100.20:1950 (pid=${PID})`,
  'Note: Result is based on process autodiscovery (account not in config). If multiple ' +
    'terminals are running, add account mapping for full accuracy.',
];

const NETWORK_ERROR = 'Network/server error while looking up account.';
const colour = { ok: 'rgb(22, 101, 52)', warn: 'rgb(146, 64, 14)', muted: 'rgb(100, 116, 139)' };

let browser, machine, svc;
const seenUrls = []; // every request any test page made

async function openPage({ width = 1000, height = 1000 } = {}) {
  const context = await browser.newContext({
    viewport: { width, height },
    locale: 'en-GB',
    timezoneId: 'UTC',
  });
  const page = await context.newPage();
  context.on('request', (r) => seenUrls.push(r.url()));
  const lookups = []; // the page's lookup requests, in order
  const finished = []; // those that have ended (answered or failed)
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/lookup-live') lookups.push(r);
  });
  const done = (r) => {
    if (lookups.includes(r)) finished.push(r);
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  await page.clock.install({ time: clockStart });
  const answer = await page.goto(svc.url + '/');
  await page.clock.pauseAt(clockPaused);
  assert.equal(await clock(page), '12:00:00');
  return { context, page, answer, lookups, finished };
}

// The page's time of day as it shows it; the fake clock moves only when a test moves it.
function clock(page) {
  return page.evaluate(() => new Date().toLocaleTimeString());
}

// What the user sees in the status line and the result box.
function view(page) {
  return page.evaluate(() => {
    const meta = document.getElementById('meta');
    const result = document.getElementById('result');
    return {
      meta: meta.textContent,
      metaColour: getComputedStyle(meta).color,
      metaWeight: getComputedStyle(meta).fontWeight,
      result: result.textContent,
      resultColour: getComputedStyle(result).color,
      resultElements: result.childElementCount,
    };
  });
}

// Waits (in real time) until check(view) holds; the last view on failure.
async function waitForView(page, check, what) {
  const deadline = Date.now() + 15000;
  let v;
  while (Date.now() < deadline) {
    v = await view(page);
    if (check(v)) return v;
    await sleep(25);
  }
  assert.fail(`timed out waiting for ${what}; last view: ${JSON.stringify(v, null, 1)}`);
}

// Waits until every lookup request sent so far has ended and its answer was handled.
async function settle(p) {
  const deadline = Date.now() + 15000;
  while (p.finished.length < p.lookups.length && Date.now() < deadline) await sleep(20);
  assert.equal(p.finished.length, p.lookups.length, 'a lookup request never ended');
  await sleep(150); // the answer's body is read and shown after the request ends
}

// Holds the page's lookup requests in the browser until release() lets them on to the service.
async function holdLookups(page) {
  const held = [];
  await page.route('**/lookup-live', (route) => {
    held.push(route);
  });
  return {
    async release() {
      for (const route of held.splice(0)) await route.continue();
      await page.unroute('**/lookup-live');
    },
  };
}

// Waits (in real time) for the page's lookup requests to number n, and checks no more follow.
async function expectLookups(p, n, what = 'lookup requests') {
  const deadline = Date.now() + 3000;
  while (p.lookups.length < n && Date.now() < deadline) await sleep(20);
  await sleep(150);
  assert.equal(p.lookups.length, n, what);
}

async function fill(page, { account, platform, hint, realtime }) {
  if (account !== undefined) await page.fill('#account', account);
  if (platform !== undefined) await page.selectOption('#platform', platform);
  if (hint !== undefined) await page.fill('#processName', hint);
  if (realtime !== undefined) await page.setChecked('#realtime', realtime);
}

describe('browser page', () => {
  before(async () => {
    for (const bin of [serviceBinary, fakeToolBinary]) {
      assert.ok(fs.existsSync(bin), `${bin} is missing: build it or set TLL_BIN / TLL_FAKE_TOOL`);
    }
    browser = await launchBrowser();
    machine = makeMachine();
    layConnectedTerminal(machine);
    svc = await startService(machine);
    assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
  });

  after(async () => {
    await browser?.close();
    await svc?.stop();
    machine?.cleanup();
  });

  test('at load: texts, fields, labels, looks, and nothing outside the document', async () => {
    const { context, page, answer } = await openPage();
    assert.equal(answer.status(), 200);
    assert.equal(answer.headers()['content-type'], 'text/html; charset=utf-8');
    const html = await answer.text();
    // Self-contained: the only outside address is the footer link, which loads nothing.
    const refs = [...html.matchAll(/\b(?:src|href)\s*=\s*"([^"]*)"/g)].map((x) => x[1]);
    assert.deepEqual(refs, ['data:,', 'https://fernwick.example/']);
    assert.doesNotMatch(html, /@import|url\(|<script[^>]*\ssrc=|<link[^>]*stylesheet/i);

    const seen = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const text = (sel) => document.querySelector(sel).textContent.replace(/\s+/g, ' ').trim();
      const label = (id) => text(`label[for="${id}"]`);
      const style = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
      const link = document.querySelector('footer a');
      return {
        title: document.title,
        heading: text('h1'),
        intro: text('.intro'),
        notice: text('.notice h2'),
        items: [...document.querySelectorAll('.notice li')].map((li) => li.textContent),
        labels: ['account', 'platform', 'processName', 'realtime'].map(label),
        placeholders: [$('account').placeholder, $('processName').placeholder],
        values: [$('account').value, $('platform').value, $('processName').value],
        options: [...$('platform').options].map((o) => [o.textContent, o.value]),
        buttons: [text('#lookup'), text('#stop')],
        realtime: $('realtime').checked,
        footer: text('footer'),
        link: [link.textContent, link.target, link.rel],
        heart: [text('.heart'), document.querySelector('.heart').getAttribute('aria-hidden')],
        looks: {
          body: style('body', 'backgroundColor'),
          card: [style('.card', 'backgroundColor'), style('.card', 'maxWidth'),
            style('.card', 'borderTopLeftRadius'), style('.card', 'paddingTop')],
          lookup: [style('#lookup', 'backgroundColor'), style('#lookup', 'color')],
          stop: [style('#stop', 'backgroundColor'), style('#stop', 'borderTopLeftRadius')],
          field: style('#account', 'borderTopLeftRadius'),
          result: [style('#result', 'minHeight'), style('#result', 'backgroundColor'),
            style('#result', 'whiteSpace')],
          heart: style('.heart', 'color'),
          font: style('body', 'fontFamily'),
        },
      };
    });
    assert.deepEqual(seen, {
      title: 'Trading Account Live Host/IP + Port',
      heading: 'Trading Account Live Host/IP + Port',
      intro:
        'Enter the account number and click Lookup. Result updates below in real time when enabled.',
      notice: 'Before You Lookup',
      items: [
        'Trading terminal must be open on this same machine.',
        'The account must be logged in and connected (not disconnected).',
        'Select the correct platform (MT4 or MT5) before lookup.',
        'After switching account, close and reopen terminal and wait for successful login message in terminal Journal.',
        'Leave Process Hint empty unless needed; stale hints are auto-fallback handled.',
        'Keep the terminal online while lookup is running.',
      ],
      labels: ['Account Number', 'Platform', 'Process Hint (optional)', 'Realtime refresh (every 3s)'],
      placeholders: ['e.g. 700134756', 'e.g. terminal.exe'],
      values: ['', 'mt4', ''],
      options: [['MT4', 'mt4'], ['MT5', 'mt5']],
      buttons: ['Lookup', 'Stop Live Updates'],
      realtime: true,
      footer: 'Created with love \u2764 by Fernwick team',
      link: ['Fernwick', '_blank', 'noopener noreferrer'],
      heart: ['\u2764', 'true'],
      looks: {
        body: 'rgb(243, 246, 251)',
        card: ['rgb(255, 255, 255)', '700px', '16px', '24px'],
        lookup: ['rgb(15, 118, 110)', 'rgb(255, 255, 255)'],
        stop: ['rgb(51, 65, 85)', '10px'],
        field: '10px',
        result: ['90px', 'rgb(248, 250, 252)', 'pre-wrap'],
        heart: 'rgb(220, 38, 38)',
        font: '"Segoe UI", Tahoma, Geneva, Verdana, sans-serif',
      },
    });
    const v = await view(page);
    assert.equal(v.meta, 'Status: idle');
    assert.equal(v.metaColour, colour.muted);
    assert.equal(v.result, 'Waiting for lookup...');
    assert.equal(v.resultColour, colour.muted);

    // Labels are tied to their fields.
    await page.click('label[for="processName"]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'processName');
    await page.click('label[for="account"]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'account');
    await page.click('label[for="realtime"]');
    assert.equal(await page.isChecked('#realtime'), false);
    await context.close();
  });

  test('a connected lookup shows every line; Enter acts only in the account field', async () => {
    const p = await openPage({ width: 900, height: 1100 });
    const { page } = p;
    await fill(page, { account: ACCOUNT, platform: 'mt5', hint: '  \t ' });

    for (const id of ['#processName', '#realtime']) await page.press(id, 'Enter');
    await expectLookups(p, 0, 'Enter outside the account field started a lookup');
    assert.equal((await view(page)).meta, 'Status: idle');

    await page.press('#account', 'Enter');
    await expectLookups(p, 1);
    const req = p.lookups[0];
    assert.equal(req.method(), 'POST');
    assert.equal(req.url(), svc.url + '/lookup-live');
    assert.equal(req.headers()['content-type'], 'application/json');
    assert.equal(
      req.postData(),
      `{"account":"${ACCOUNT}","autodiscover":true,"platform":"mt5","process_name":"",` +
        '"strict_account_match":true}',
    );

    const v = await waitForView(page, (x) => x.result.startsWith('Account:'), 'the answer');
    assert.deepEqual(v.result.split('\n'), connectedLines);
    assert.equal(v.resultColour, 'rgb(30, 41, 59)');
    assert.equal(v.meta, `Status: live at ${await clock(page)}`);
    assert.equal(v.metaColour, colour.ok);
    assert.equal(v.metaWeight, '600');

    await takeScreenshot(page, 'page.png');
    await p.context.close();
  });

  test('not-connected answers, with and without active accounts', async () => {
    const p = await openPage();
    const { page } = p;
    // Each case: what the fields hold, and optionally a canned answer in place of the service.
    const cases = [
      {
        name: 'another account is active (service)',
        fields: { account: OTHER_ACCOUNT, platform: 'mt5' },
        lines: [
          `Account: ${OTHER_ACCOUNT}`,
          'Connected: NO',
          'Reason: account_not_active',
          `Entered account '${OTHER_ACCOUNT}' is not active. Detected active account(s): ${ACCOUNT}.`,
          `Active account(s): ${ACCOUNT}`,
        ],
      },
      {
        name: 'no MT4 terminal running (service)',
        fields: { account: ACCOUNT, platform: 'mt4' },
        before: () => machine.tool('tasklist', { stdout: '' }),
        lines: [
          `Account: ${ACCOUNT}`,
          'Connected: NO',
          'Reason: process_not_running',
          "Autodiscover found no running trading terminal process for platform 'mt4'.",
        ],
      },
      {
        name: 'no message, empty active accounts',
        fields: { account: '42', platform: 'mt4' },
        canned: { account: '42', connected: false, reason: 'account_unverified', active_accounts: [] },
        lines: ['Account: 42', 'Connected: NO', 'Reason: account_unverified', ''],
      },
      {
        name: 'several active accounts',
        fields: { account: '42', platform: 'mt4' },
        canned: { account: '42', reason: 'account_not_active', message: 'm', active_accounts: ['1', '22'] },
        lines: [
          'Account: 42', 'Connected: NO', 'Reason: account_not_active', 'm',
          'Active account(s): 1, 22',
        ],
      },
    ];
    try {
      for (const c of cases) await showNotConnected(c);
    } finally {
      machine.tool('tasklist', { stdout: tasklistRows });
    }
    await p.context.close();

    async function showNotConnected(c) {
      c.before?.();
      await page.unroute('**/lookup-live');
      if (c.canned) {
        await page.route('**/lookup-live', (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(c.canned) }),
        );
      }
      await fill(page, { ...c.fields, realtime: true });
      const sent = p.lookups.length;
      await page.click('#lookup');
      const v = await waitForView(page, (x) => x.result.startsWith('Account:'), c.name);
      assert.deepEqual(v.result.split('\n'), c.lines, c.name);
      assert.equal(v.resultColour, 'rgb(30, 41, 59)', c.name);
      assert.equal(v.meta, `Status: not connected (${await clock(page)})`, c.name);
      assert.equal(v.metaColour, colour.warn, c.name);
      // Not connected is an answer, not a failure: the refresh goes on.
      await settle(p);
      await page.clock.runFor(3000);
      await expectLookups(p, sent + 2, `${c.name}: refresh stopped`);
      await settle(p);
      await page.click('#stop');
    }
  });

  test('realtime refresh every 3 s until Stop; an empty account field ends it', async () => {
    const p = await openPage();
    const { page } = p;

    // Stop with nothing running still says so.
    await page.click('#stop');
    let v = await view(page);
    assert.equal(v.meta, 'Status: realtime updates stopped');
    assert.equal(v.metaColour, colour.muted);

    await fill(page, { account: ` \u00a0${ACCOUNT}\t`, platform: 'mt5', hint: '' });
    let hold = await holdLookups(page);
    await page.click('#lookup');
    await expectLookups(p, 1);
    assert.equal(JSON.parse(p.lookups[0].postData()).account, ACCOUNT, 'the account is sent trimmed');
    v = await view(page);
    assert.equal(v.meta, 'Status: realtime refresh every 3s');
    assert.equal(v.metaColour, colour.ok);
    assert.equal(v.result, 'Fetching live connection...');
    assert.equal(v.resultColour, colour.muted);
    await hold.release();
    await waitForView(page, (x) => x.meta.startsWith('Status: live at'), 'the first answer');

    // Unticking the box during a refresh changes nothing until the next start.
    await page.setChecked('#realtime', false);
    hold = await holdLookups(page);
    await page.clock.runFor(2999);
    await expectLookups(p, 1, 'refreshed before 3 s');
    await page.clock.runFor(1);
    await expectLookups(p, 2, 'no refresh at 3 s');
    // Until its answer arrives, a refresh leaves the last answer on screen (no loading text).
    v = await view(page);
    assert.deepEqual(v.result.split('\n'), connectedLines);
    assert.equal(v.meta, 'Status: live at 12:00:00');
    await hold.release();
    await page.clock.runFor(3000);
    await expectLookups(p, 3);
    await settle(p);
    // Editing a field changes the following requests.
    await page.fill('#processName', ' terminal64.exe ');
    await page.clock.runFor(3000);
    assert.equal(JSON.parse(p.lookups[3].postData()).process_name, 'terminal64.exe');
    await settle(p);
    v = await view(page);
    assert.deepEqual(v.result.split('\n'), connectedLines);
    assert.equal(v.meta, `Status: live at ${await clock(page)}`);

    await page.click('#stop');
    v = await view(page);
    assert.equal(v.meta, 'Status: realtime updates stopped');
    assert.equal(v.metaColour, colour.muted);
    await page.clock.runFor(9000);
    await expectLookups(p, 4, 'Stop did not end the refresh');

    // Restart, then clear the account field: the next refresh stops.
    await page.setChecked('#realtime', true);
    await page.click('#lookup');
    await settle(p);
    await expectLookups(p, 5);
    await page.fill('#account', '   ');
    await page.clock.runFor(3000);
    v = await view(page);
    assert.equal(v.result, 'Please enter an account number.');
    assert.equal(v.resultColour, 'rgb(30, 41, 59)');
    assert.equal(v.meta, 'Status: missing account number');
    assert.equal(v.metaColour, colour.warn);
    await page.clock.runFor(9000);
    await expectLookups(p, 5, 'the refresh went on without an account');

    // Lookup with the field empty: the check comes before the refresh starts.
    await page.click('#lookup');
    v = await view(page);
    assert.equal(v.result, 'Please enter an account number.');
    assert.equal(v.meta, 'Status: realtime refresh every 3s');
    await page.clock.runFor(3000);
    assert.equal((await view(page)).meta, 'Status: missing account number');
    await page.setChecked('#realtime', false);
    await page.click('#lookup');
    assert.equal((await view(page)).meta, 'Status: single lookup mode');
    await page.clock.runFor(9000);
    await expectLookups(p, 5);
    await p.context.close();
  });

  test('refusals, broken answers and failed requests end the refresh with their texts', async () => {
    const p = await openPage();
    const { page } = p;
    const cases = [
      {
        name: '500 from the service (unusable accounts entry)',
        account: BROKEN_ACCOUNT,
        result: `Account '${BROKEN_ACCOUNT}' is missing process_name in accounts.json.`,
        meta: 'Status: error at ',
      },
      {
        name: '503 without an error text',
        route: (r) => r.fulfill({ status: 503, contentType: 'application/json', body: '{"error":""}' }),
        result: 'Lookup failed.',
        meta: 'Status: error at ',
      },
      {
        name: '200 with an HTML page',
        route: (r) =>
          r.fulfill({ status: 200, contentType: 'text/html', body: '<html><body>Proxy</body></html>' }),
        result: NETWORK_ERROR,
        meta: 'Status: network error at ',
      },
      {
        name: '502 with an empty body',
        route: (r) => r.fulfill({ status: 502, body: '' }),
        result: NETWORK_ERROR,
        meta: 'Status: network error at ',
      },
      {
        name: 'request failed',
        route: (r) => r.abort('connectionrefused'),
        result: NETWORK_ERROR,
        meta: 'Status: network error at ',
      },
    ];
    await fill(page, { platform: 'mt5', realtime: true });
    for (const c of cases) {
      await page.unroute('**/lookup-live');
      if (c.route) await page.route('**/lookup-live', c.route);
      await fill(page, { account: c.account ?? ACCOUNT });
      const sent = p.lookups.length;
      await page.click('#lookup');
      const v = await waitForView(page, (x) => x.result === c.result, c.name);
      assert.equal(v.resultColour, 'rgb(30, 41, 59)', c.name);
      assert.equal(v.meta, c.meta + (await clock(page)), c.name);
      assert.equal(v.metaColour, colour.warn, c.name);
      await page.clock.runFor(9000);
      await expectLookups(p, sent + 1, `${c.name}: the refresh went on`);
    }
    await p.context.close();
  });

  test('at 640 px and narrower the three fields stand in one column', async () => {
    const p = await openPage();
    const boxes = async () => {
      const b = {};
      for (const id of ['account', 'platform', 'processName']) {
        b[id] = await p.page.locator(`#${id}`).boundingBox();
      }
      return b;
    };
    for (const width of [1000, 641, 640, 360]) {
      await p.page.setViewportSize({ width, height: 900 });
      const { account, platform, processName } = await boxes();
      if (width > 640) {
        assert.equal(account.y, platform.y, `${width}: account and platform side by side`);
        assert.ok(platform.x >= account.x + account.width, `${width}: platform right of account`);
        assert.ok(processName.y > account.y + account.height, `${width}: hint below`);
        assert.ok(processName.width > account.width * 1.8, `${width}: hint spans both columns`);
      } else {
        assert.equal(platform.x, account.x, `${width}: one column`);
        assert.equal(processName.x, account.x, `${width}: one column`);
        assert.ok(platform.y > account.y + account.height, `${width}: platform below account`);
        assert.ok(processName.y > platform.y + platform.height, `${width}: hint below platform`);
        assert.equal(platform.width, account.width, `${width}: equal widths`);
      }
      const overflow = await p.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert.equal(overflow, false, `${width}: the page scrolls sideways`);
    }
    await p.context.close();
  });

  test('markup in answers is shown literally and runs nothing', async () => {
    const p = await openPage();
    const { page } = p;
    const img = '<img src=x onerror="window.__ran=(window.__ran||0)+1">';
    const script = '<script>window.__ran=(window.__ran||0)+1</script>';
    const cases = [
      {
        name: 'account echoed by the service',
        account: img,
        lines: [
          `Account: ${img}`,
          'Connected: NO',
          'Reason: account_not_active',
          `Entered account '${img}' is not active. Detected active account(s): ${ACCOUNT}.`,
          `Active account(s): ${ACCOUNT}`,
        ],
      },
      {
        name: 'not connected',
        answer: [200, {
          account: script, connected: false, reason: img, message: script, active_accounts: [img],
        }],
        lines: [`Account: ${script}`, 'Connected: NO', `Reason: ${img}`, script, `Active account(s): ${img}`],
      },
      {
        name: 'connected',
        answer: [200, {
          account: img, connected: true, autodiscovered: true, platform: '<b>mt5</b>',
          host: script, port: img, connections: [{ host: img, port: 1, pid: script }], note: img,
        }],
        lines: [
          `Account: ${img}`, 'Connected: YES', 'Mode: autodiscovered (unmapped account)',
          'Platform: <B>MT5</B>', `Primary: ${script}:${img}`, 'All:',
          `1. ${img}:1 (pid=${script})`, `Note: ${img}`,
        ],
      },
      { name: 'error', answer: [400, { error: img }], lines: [img] },
    ];
    await fill(page, { platform: 'mt5', realtime: false });
    for (const c of cases) {
      await page.unroute('**/lookup-live');
      if (c.answer) {
        const [status, body] = c.answer;
        await page.route('**/lookup-live', (r) =>
          r.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) }),
        );
      }
      await fill(page, { account: c.account ?? '1' });
      await page.click('#lookup');
      const v = await waitForView(page, (x) => !x.result.startsWith('Fetching'), c.name);
      assert.deepEqual(v.result.split('\n'), c.lines, c.name);
      assert.equal(v.resultElements, 0, `${c.name}: markup became elements`);
      await settle(p);
      await sleep(200); // time for an injected image to fail and fire its handler
      const ran = await page.evaluate(() => [window.__ran, document.querySelectorAll('img, b').length]);
      assert.deepEqual(ran, [undefined, 0], `${c.name}: markup ran`);
    }
    await p.context.close();
  });

  test('no request of any page went to another origin', async () => {
    // Runs last: seenUrls holds every request of the pages above, including full lookups.
    assert.ok(seenUrls.some((u) => u === svc.url + '/'), 'no page was loaded');
    assert.ok(seenUrls.some((u) => u === svc.url + '/lookup-live'), 'no lookup was sent');
    const foreign = seenUrls.filter((u) => new URL(u).origin !== svc.url && !u.startsWith('data:'));
    assert.deepEqual(foreign, []);
  });
});
