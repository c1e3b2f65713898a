// The watcher of the Windows build under Wine 10, on the native route: two test terminals hold
// real loopback connections, the service watches every second with an events file and a webhook
// to a receiver node runs on loopback. The server side drops one terminal's connection and the
// other terminal is killed: each change reaches the receiver as the event /events and the events
// file hold, in order, and the URL's secret path appears nowhere in what the service shows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  describeInRoot,
  listen,
  loginLine,
  makeWine10Machine,
  startLine,
  startWine10Service,
  winPath,
  writeJournal,
} from './wine10.mjs';

// How long the test waits for what a few passes should bring: tells "it came" from "it never
// will" on a slow shared machine, not a measure.
const WAIT_MS = 120000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SECRET = 'hook-s3cr3t-9c1e';

// A webhook receiver on loopback that takes every POST with 200 and keeps it.
async function receiver() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, type: req.headers['content-type'], body: Buffer.concat(chunks).toString('utf8') });
      res.writeHead(200).end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, requests, events: () => requests.map((q) => JSON.parse(q.body)), close: () => server.close() };
}

describeInRoot('the watcher under wine 10', () => {
  let m, svc, hook, files;
  const terminals = {
    dropped: { account: '31313131', dataDir: 'C:\\Trading Data\\Dropped', exe: 'C:\\Program Files\\Dropped\\terminal64.exe' },
    killed: { account: '42424242', dataDir: 'C:\\Trading Data\\Killed', exe: 'C:\\Program Files\\Killed\\terminal64.exe' },
  };

  // The events the receiver holds once `done(events)` holds; fails with what there was when it
  // never does.
  async function delivered(done, what) {
    const deadline = Date.now() + WAIT_MS;
    while (Date.now() < deadline && svc.exitCode === null) {
      if (done(hook.events())) return hook.events();
      await sleep(100);
    }
    assert.fail(`${what}; the receiver got ${JSON.stringify(hook.events().map((e) => `${e.kind} ${e.pid}`))}\n${svc.stderr}`);
  }
  const brief = (events) => events.map((e) => `${e.kind} ${e.pid}`);

  before(async () => {
    m = makeWine10Machine();
    m.boot();
    for (const t of Object.values(terminals)) {
      // One listener each: closing it drops that terminal's connection from the server's side.
      t.listener = await listen('127.0.0.1');
      writeJournal(m, t.dataDir, [startLine(), loginLine(t.account)]);
      t.run = await m.startTerminal({ exe: t.exe, words: [`/datapath:"${t.dataDir}"`], connect: [`127.0.0.1:${t.listener.port}`] });
    }
    hook = await receiver();
    files = {
      hook: path.join(m.base, 'hook.url'),
      events: path.join(m.base, 'events.jsonl'),
      log: path.join(m.base, 'service.log'),
    };
    fs.writeFileSync(files.hook, `http://127.0.0.1:${hook.port}/bot77:${SECRET}/sendMessage?chat_id=-1001\r\n`);
    svc = await startWine10Service(m, {
      args: ['--watch-interval', '1', '--events-file', winPath(files.events), '--notify-url-file', winPath(files.hook), '--log-file', winPath(files.log)],
    });
  });
  after(async () => {
    await svc?.stop();
    hook?.close();
    m?.cleanup();
    for (const t of Object.values(terminals)) t.listener?.close();
  });

  test('a dropped connection and a killed terminal reach the webhook as /events and the events file hold them', async () => {
    const { dropped, killed } = terminals;
    assert.equal(svc.exitCode, null, svc.stderr);
    let events = await delivered((e) => e.length >= 1, 'no watch_started');
    assert.deepEqual(brief(events), ['watch_started null']);
    assert.equal(events[0].text, 'Watching 2 terminals.');

    dropped.listener.close();
    events = await delivered((e) => e.length >= 2, 'no disconnection');
    const lost = events[1];
    assert.deepEqual(brief(events), ['watch_started null', `disconnected ${dropped.run.pid}`]);
    assert.equal(lost.text, `Terminal ${dropped.run.pid} (account ${dropped.account}) lost its connection to 127.0.0.1:${dropped.listener.port} (Demo-Server, Access Point 2).`);
    assert.deepEqual(
      { process_name: lost.process_name, account: lost.account, host: lost.host, port: lost.port, previous: lost.previous },
      {
        process_name: 'terminal64.exe', account: dropped.account, host: null, port: null,
        previous: { account: dropped.account, server: 'Demo-Server', host: '127.0.0.1', port: dropped.listener.port, access_point: 'Access Point 2' },
      },
    );

    m.kill(killed.run.pid);
    events = await delivered((e) => e.length >= 3, 'no exit');
    assert.deepEqual(brief(events), ['watch_started null', `disconnected ${dropped.run.pid}`, `terminal_exited ${killed.run.pid}`]);
    assert.equal(events[2].text, `Terminal ${killed.run.pid} (account ${killed.account}) exited.`);

    // Every delivery is the event as /events and the file hold it, with its sentence again
    // under `content`, POSTed as JSON to the URL's path; ids grow.
    const served = (await (await fetch(`${svc.url}/events?limit=1000`)).json()).events;
    assert.deepEqual(events, served.map((e) => ({ ...e, content: e.text })));
    assert.deepEqual(served.map((e) => e.id), [1, 2, 3]);
    const written = fs.readFileSync(files.events, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    assert.deepEqual(written, served);
    for (const q of hook.requests) {
      assert.equal(q.method, 'POST');
      assert.equal(q.url, `/bot77:${SECRET}/sendMessage?chat_id=-1001`);
      assert.match(q.type, /^application\/json/);
    }

    const metrics = await (await fetch(`${svc.url}/metrics`)).text();
    for (const [where, text] of [['stdout', svc.stdout], ['stderr', svc.stderr], ['log', fs.readFileSync(files.log, 'utf8')], ['metrics', metrics], ['events', JSON.stringify(served)]]) {
      assert.ok(!text.includes(SECRET), where);
      assert.ok(!text.includes('/bot77'), where);
    }
  });
});
