// The page's third card in headless Chromium against the running service: each terminal's last
// 24 hours drawn from the events the service kept (an events file from an earlier run, read back
// at start), the last events as a list, markup shown literally, and a refresh that asks only for
// what is new. Takes events.png (tests/support/browser.mjs says where).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { layFleet } from '../support/fleet.mjs';
import { makeMachine, startService } from '../support/service.mjs';
import { launchBrowser, takeScreenshot } from '../support/browser.mjs';

const HOUR = 3600 * 1000;
const started = Date.now();
// RFC 3339 with milliseconds, `hours` before the test began, as the service writes times.
const hoursAgo = (hours) => new Date(started - hours * HOUR).toISOString().replace('Z', '+00:00');

const subject = (account, server, host, port, accessPoint) =>
  ({ account, server, host, port, access_point: accessPoint });
const live = subject('500', 'Broker "Q"\\Live', '203.0.113.7', 443, 'Access Point EU');
const markup = '<img src=x onerror="window.__ran=(window.__ran||0)+1">';

// An earlier run of the watcher: it began 20 hours ago; the fleet's terminal 4312 lost its
// connection for an hour and later moved to another server; 99 started 3 hours ago; a third
// terminal ended 2 hours ago.
const earlier = [
  { kind: 'watch_started', at: 20, pid: null, process_name: null, s: subject(null, null, null, null, null), text: 'Watching 4 terminals.' },
  { kind: 'disconnected', at: 15, pid: 4312, process_name: 'terminal64.exe', s: subject('500', 'Broker "Q"\\Live', null, null, null), previous: live, text: 'Terminal 4312 (account 500) lost its connection to 203.0.113.7:443 (Broker "Q"\\Live).' },
  { kind: 'connected', at: 14, pid: 4312, process_name: 'terminal64.exe', s: live, text: 'Terminal 4312 (account 500) connected to 203.0.113.7:443 (Broker "Q"\\Live).' },
  { kind: 'server_changed', at: 6, pid: 4312, process_name: 'terminal64.exe', s: live, previous: subject('500', 'Broker "Q"\\Live', '203.0.113.9', 443, 'Access Point US'), text: 'Terminal 4312 (account 500) moved from 203.0.113.9:443 (Broker "Q"\\Live, Access Point US) to 203.0.113.7:443 (Broker "Q"\\Live, Access Point EU).' },
  { kind: 'terminal_started', at: 3, pid: 99, process_name: 'terminal64.exe', s: subject('501', null, null, null, null), text: 'Terminal 99 (account 501) started.' },
  { kind: 'terminal_exited', at: 2, pid: 1234, process_name: 'terminal64.exe', s: subject('502', null, null, null, null), text: 'Terminal 1234 (account 502) exited.' },
].map((e, i) => JSON.stringify({
  id: i + 1, time: hoursAgo(e.at), kind: e.kind, pid: e.pid, process_name: e.process_name, ...e.s,
  previous: e.previous ?? null, text: e.text,
}));

let browser, machine, svc;

// Each strip as a person reads it: its label and its spans' states left to right, with where
// they begin and end in hours before now (rounded; a span shorter than that is left out), and
// the hours of its switch marks.
function strips(page) {
  return page.evaluate(() => [...document.querySelectorAll('#strips .strip-box')].map((box) => {
    const hours = (percent) => Math.round(24 - (parseFloat(percent) / 100) * 24) || 0;
    return {
      label: box.querySelector('.strip-label').textContent,
      // The seconds since this run's watch start are too short to tell at this scale.
      spans: [...box.querySelectorAll('.span')].map((s) =>
        [s.dataset.state, hours(s.style.left), hours(parseFloat(s.style.left) + parseFloat(s.style.width) + '%')])
        .filter(([, from, to]) => from !== to),
      switches: [...box.querySelectorAll('.switch')].map((m) => hours(m.style.left)),
    };
  }));
}

const listed = (page) => page.$$eval('#events li', (items) => items.map((li) => [li.dataset.kind, li.lastChild.textContent]));

async function waitFor(check, what) {
  const deadline = Date.now() + 30000;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last === true) return;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
}

describe('events card', () => {
  before(async () => {
    browser = await launchBrowser();
    machine = makeMachine();
    layFleet(machine);
    const eventsFile = path.join(machine.base, 'events.jsonl');
    fs.writeFileSync(eventsFile, earlier.join('\n') + '\n');
    // One pass at start (this run's watch start), none after it while the test runs.
    svc = await startService(machine, { args: ['--watch-interval', '3600', '--events-file', eventsFile] });
    assert.equal(svc.exitCode, null, `the service did not start: ${svc.stderr}`);
  });
  after(async () => {
    await browser?.close();
    await svc?.stop();
    machine?.cleanup();
  });

  test('strips tell each terminal\'s day from the kept events, and the list the latest events', async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 1400 }, locale: 'en-GB' });
    const page = await context.newPage();
    const asked = [];
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.pathname === '/events') asked.push(u.search);
    });
    await page.goto(svc.url + '/');
    await waitFor(async () => (await listed(page)).length === 7 || (await listed(page)), 'the earlier run\'s events and this run\'s start');

    const items = await listed(page);
    assert.equal(items[0][0], 'watch_started'); // this run's start, newest first
    assert.deepEqual(items.slice(1).map(([kind]) => kind),
      ['terminal_exited', 'terminal_started', 'server_changed', 'connected', 'disconnected', 'watch_started']);
    assert.equal(items[3][1], 'Terminal 4312 (account 500) moved from 203.0.113.9:443 (Broker "Q"\\Live, Access Point US) to 203.0.113.7:443 (Broker "Q"\\Live, Access Point EU).');

    // The fleet's terminals in the order of /terminals, then the one that ended. Before the
    // earlier run began nothing is known; a stretch whose first state no event tells stays
    // unknown (900 and 77 had no event); 4312 was connected until its disconnection, 99 not
    // running until it started.
    assert.deepEqual(await strips(page), [
      { label: 'Account 501 \u00b7 terminal64.exe 99', spans: [['unknown', 24, 20], ['absent', 20, 3], ['disconnected', 3, 0]], switches: [] },
      {
        label: 'Account 500 \u00b7 terminal64.exe 4312',
        spans: [['unknown', 24, 20], ['connected', 20, 15], ['disconnected', 15, 14], ['connected', 14, 0]],
        switches: [6],
      },
      { label: 'No account \u00b7 terminal.exe 900', spans: [['unknown', 24, 0]], switches: [] },
      { label: 'Account 700 \u00b7 broker.exe 77', spans: [['unknown', 24, 0]], switches: [] },
      { label: 'Account 502 \u00b7 terminal64.exe 1234', spans: [['unknown', 24, 2], ['absent', 2, 0]], switches: [] },
    ]);
    assert.match(await page.textContent('#eventsMeta'), /^Last event #7 \(\d\d:\d\d:\d\d\)$/);
    await takeScreenshot(page, 'events.png', 'section[aria-labelledby="events-title"]');

    // The first read starts at the beginning; a refresh asks only for what came after.
    assert.deepEqual(asked, ['?since=0&limit=1000']);
    await page.evaluate(() => loadEvents());
    assert.deepEqual(asked, ['?since=0&limit=1000', '?since=7&limit=1000']);
    assert.equal((await listed(page)).length, 7);
    await context.close();
  });

  test('markup is shown literally, and what is no event is passed over', async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 1400 }, locale: 'en-GB' });
    const page = await context.newPage();
    const at = hoursAgo(1);
    const answers = [
      {
        events: [
          null, 'text', { id: 'x', kind: 'connected', time: at, text: 'no id' },
          { id: 1, time: at, kind: markup, pid: markup, process_name: markup, account: markup, text: markup },
          { id: 2, time: 'yesterday', kind: 'disconnected', pid: 4312, process_name: 'terminal64.exe', text: 'a time that is no time' },
          { id: 2, time: at, kind: 'connected', text: 'the same id again' },
        ],
      },
      { error: markup },
    ];
    await page.route('**/events*', (r) => {
      const body = answers.shift() ?? { events: [] };
      return r.fulfill({ status: body.error ? 500 : 200, contentType: 'application/json', body: JSON.stringify(body) });
    });
    await page.goto(svc.url + '/');
    await waitFor(async () => (await listed(page)).length === 2 || (await listed(page)), 'the two events');
    assert.deepEqual(await listed(page), [['disconnected', 'a time that is no time'], [markup, markup]]);
    assert.equal(await page.textContent('#events li:last-child time'), await page.evaluate((t) => new Date(Date.parse(t)).toLocaleTimeString(), at));
    await page.evaluate(() => loadEvents());
    assert.match(await page.textContent('#eventsMeta'), /^<img src=x onerror="window\.__ran=\(window\.__ran\|\|0\)\+1"> \(\d\d:\d\d:\d\d\)$/);
    assert.equal(await page.$eval('#eventsMeta', (e) => e.classList.contains('warn')), true);
    assert.equal(await page.$$eval('#events li *:not(time), #strips .strip-label *', (e) => e.length), 0);
    await sleep(200);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await context.close();
  });
});
