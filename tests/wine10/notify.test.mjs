// The notifier's Windows transport (WinHTTP) under Wine 10: notify-driver.exe sends numbered
// events to a receiver node runs on loopback, which fails some tries (500, a redirect) before it
// takes them. Every event arrives once taken, in order, as JSON; the redirect is not followed;
// the URL's secret path is in none of the driver's output, and the cursor file names the last.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { describeInRoot, makeWine10Machine, winPath } from './wine10.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const exeDir = process.env.TLL_WIN_BUILD || path.join(repo, 'build/windows');

// A receiver that answers the n-th request (from 0) with answers[n], else 200, and records each.
async function receiver(answers) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const status = answers[requests.length] ?? 200;
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') });
      res.writeHead(status, status >= 300 && status < 400 ? { Location: '/moved' } : {}).end('{}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, requests, close: () => server.close() };
}

describeInRoot('the notifier under wine 10', () => {
  let m, r;
  before(() => {
    m = makeWine10Machine();
    fs.copyFileSync(path.join(exeDir, 'notify-driver.exe'), path.join(m.bin, 'notify-driver.exe'));
    m.boot();
  });
  after(() => {
    r?.close();
    m?.cleanup();
  });

  test('events reach the webhook in order; a 500 and a redirect are tried again, the redirect not followed', async () => {
    r = await receiver([200, 500, 302]);
    const secret = 'T0KEN-s3cr3t';
    const target = `/bot1234:${secret}/sendMessage?chat_id=-100123`;
    const urlFile = path.join(m.base, 'notify-url.txt');
    fs.writeFileSync(urlFile, `http://127.0.0.1:${r.port}${target}\r\n`);

    const cursor = path.join(m.base, 'notify-cursor');
    const out = await m.wineAsync([path.join(m.bin, 'notify-driver.exe'), winPath(urlFile), '3', winPath(cursor)]);
    assert.match(out, /^sent 3 failures 2 dropped 0\r?$/m, out);
    assert.ok(!out.includes(secret), out);
    assert.match(out, /not delivered \(the receiver answered 500\)/, out);
    assert.match(out, /delivered again after 2 failed tries/, out);

    assert.equal(fs.readFileSync(cursor, 'utf8'), '3\n');
    assert.ok(!fs.existsSync(cursor + '.tmp'));

    const ids = r.requests.map((q) => JSON.parse(q.body).id);
    assert.deepEqual(ids, [1, 2, 2, 2, 3]);
    for (const q of r.requests) {
      assert.equal(q.method, 'POST');
      assert.equal(q.url, target);
      assert.equal(q.headers['content-type'], 'application/json');
      const body = JSON.parse(q.body);
      assert.equal(body.content, body.text);
      assert.equal(body.text, `Terminal ${4000 + body.id} lost its connection.`);
    }
  });
});
