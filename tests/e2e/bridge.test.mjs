// The page's window.external against a headless Tarnvik, from Debian's chromium.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, beforeEach, afterEach, describe, test } from 'node:test';

import { callc, launchBrowser, openPage, request, startTarnvik, stopTarnvik, tempDir, waitFor } from './lib/tarnvik.mjs';

describe('script bridge', { timeout: 120000 }, () => {
  let browser;
  let machine;
  let session;
  let page;

  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  beforeEach(async () => {
    machine = tempDir('machine');
    session = await startTarnvik({ machine });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    page = await openPage(browser, session);
  });
  afterEach(async () => {
    await page?.close();
    await stopTarnvik(session);
    fs.rmSync(machine, { recursive: true, force: true });
  });

  test('callc runs a command and returns its value', async () => {
    const result = await page.evaluate(() => {
      const external = window.external;
      external.callc('save_settings', 'greeting', '你好');
      return {
        text: external.callc('load_settings', 'greeting', ''),
        byNumber: external.callc(3, 'greeting', ''),
        missing: external.callc('load_settings', 'nothing', 12),
        otherCase: external.callc('Load_Settings', 'greeting', ''),
        unknown: external.callc('no_such_command'),
        unassigned: external.callc(21),
        startup: external.callc('do_extra_startup'),
      };
    });
    assert.deepEqual(result, {
      text: '你好', byNumber: '你好', missing: 12, otherCase: undefined, unknown: undefined,
      unassigned: undefined, startup: 'Normal',
    });
  });

  test('100 asyncallc calls complete in issue order', async () => {
    const results = await page.evaluate(() => new Promise((resolve) => {
      const got = [];
      for (let i = 0; i < 100; i++) {
        window.external.asyncallc((value) => {
          got.push(value);
          if (got.length === 100) resolve(got);
        }, 'load_settings', 'unset', i);
      }
    }));
    assert.deepEqual(results, Array.from({ length: 100 }, (_, i) => i));
  });

  test('a queued call whose request is lost is sent again and keeps its place', async () => {
    // The first call never reaches the program; the second reaches it but its answer is
    // lost, so the page sends it again and the program must not run it twice.
    const lost = [];
    await page.route('**/external/asyncallc', async (route) => {
      const { args } = JSON.parse(route.request().postData());
      const mark = args[0].v === 'lost' ? args[1].v : null;
      if (mark === 0 && !lost.includes(0)) {
        lost.push(0);
        return route.abort('connectionreset');
      }
      if (mark === 1 && !lost.includes(1)) {
        lost.push(1);
        await route.fetch();
        return route.abort('connectionreset');
      }
      return route.continue();
    });
    const got = await page.evaluate(() => new Promise((resolve) => {
      const got = [];
      for (let i = 0; i < 3; i++) window.external.asyncallc((value) => got.push(value), 'load_settings', 'lost', i);
      setTimeout(() => resolve(got), 2000);
    }));
    assert.deepEqual(lost, [0, 1]);
    assert.deepEqual(got, [0, 1, 2]);
  });

  test('asyncalld runs beside a busy serial worker and calls back', async () => {
    const order = await page.evaluate(() => new Promise((resolve) => {
      const order = [];
      const done = (what) => (value) => { order.push([what, value]); if (order.length === 2) resolve(order); };
      // The serial worker is held up for a while; asyncalld does not wait for it.
      window.external.asyncallc(done('queued'), 'delay_ms', 3000);
      window.external.asyncalld(done('own thread'), 'load_settings', 'unset', 'default');
    }));
    assert.deepEqual(order, [['own thread', 'default'], ['queued', undefined]]);
    // A non-function callback still runs the command; its result is dropped.
    await page.evaluate(() => window.external.asyncalld(42, 'save_settings', 'fromDetached', 7));
    await waitFor(() => callc(session, 'load_settings', 'fromDetached', 0).then((v) => v === 7), 10000,
      'the detached command');
    // An object is a callback too: its own "call" gets (itself, result).
    const viaObject = await page.evaluate(() => new Promise((resolve) => {
      const target = { call(self, value) { resolve([self === target, value]); } };
      window.external.asyncallc(target, 'load_settings', 'fromDetached', 0);
    }));
    assert.deepEqual(viaObject, [true, 7]);
  });

  test('call_js with f, 1, 2, 3 runs f(3, 2, 1)', async () => {
    const calls = await page.evaluate(() => {
      window.seen = [];
      window.f = function () { window.seen.push(Array.from(arguments)); return 'ignored'; };
      const result = window.external.callc('call_js', 'f', 1, 2, 3);
      window.external.callc('call_js', 'f', 'only');
      return { result, seen: window.seen };
    });
    assert.deepEqual(calls, { result: undefined, seen: [[3, 2, 1], [undefined, undefined, 'only']] });
  });

  test('a page function called from the worker answers native code', async () => {
    const replies = [];
    page.on('requestfinished', async (req) => {
      if (!req.url().endsWith('/external/reply')) return;
      const response = await req.response();
      replies.push({ body: JSON.parse(req.postData()), status: response.status() });
    });
    const order = await page.evaluate(() => new Promise((resolve) => {
      const order = [];
      window.answer = function (a, b, c) { order.push(['answer', c]); return 'value from the page'; };
      window.external.asyncallc((value) => { order.push(['callback', value]); resolve(order); },
        'call_js', 'answer', 'asked');
    }));
    // The worker ran the page function, waited for its value, and only then finished.
    assert.deepEqual(order, [['answer', 'asked'], ['callback', undefined]]);
    await waitFor(() => replies.length > 0, 5000, 'the reply');
    assert.equal(replies[0].status, 204);
    assert.deepEqual(replies[0].body.result, { vt: 8, v: 'value from the page' });
  });

  test('a page function may call callc while native code waits for it', async () => {
    const result = await page.evaluate(() => {
      window.external.callc('save_settings', 'inner', 41);
      window.nested = function () {
        const value = window.external.callc('load_settings', 'inner', 0);
        window.external.callc('save_settings', 'inner', value + 1);
        return value;
      };
      // On the window thread: callc -> call_js -> nested -> callc.
      window.external.callc('call_js', 'nested');
      const afterSync = window.external.callc('load_settings', 'inner', 0);
      // From the serial worker: the window thread serves the inner callc meanwhile.
      return new Promise((resolve) => {
        window.external.asyncallc(() => resolve([afterSync, window.external.callc('load_settings', 'inner', 0)]),
          'call_js', 'nested');
      });
    });
    assert.deepEqual(result, [42, 43]);
  });

  test('requests without our token, Host or Origin get 403 and run nothing', async () => {
    const save = { name: { vt: 8, v: 'save_settings' }, args: [{ vt: 8, v: 'intruder' }, { vt: 3, v: 1 }] };
    const refused = [
      await request(session, 'POST', '/external/callc', { body: save, token: '0'.repeat(64) }),
      await request(session, 'POST', '/external/callc', { body: save, token: null }),
      await request(session, 'POST', '/external/callc', { body: save, headers: { Host: `evil.example:${session.port}` } }),
      await request(session, 'POST', '/external/callc', { body: save, headers: { Host: '127.0.0.1:1' } }),
      await request(session, 'POST', '/external/callc', { body: save, headers: { Origin: 'http://127.0.0.1:1' } }),
      await request(session, 'POST', '/external/asyncalld', {
        body: { callback: null, ...save }, headers: { Host: `evil.example:${session.port}` },
      }),
    ];
    assert.deepEqual(refused.map((r) => r.status), [403, 403, 403, 403, 403, 403]);
    assert.equal(await callc(session, 'load_settings', 'intruder', 0), 0);
    // The page itself is public: it is served without the token.
    const pageFile = await request(session, 'GET', '/200', { token: null });
    assert.equal(pageFile.status, 200);
    assert.match(pageFile.body, /ui_quit/);
  });

  test('malformed bridge requests get 400 and the program keeps running', async () => {
    const bad = [
      await request(session, 'POST', '/external/callc', { body: '{"name": ' }),
      await request(session, 'POST', '/external/callc', { body: { name: { vt: 77, v: 1 }, args: [] } }),
      await request(session, 'POST', '/external/asyncallc', { body: { name: { vt: 8, v: 'quit' }, args: [] } }),
    ];
    assert.deepEqual(bad.map((r) => r.status), [400, 400, 400]);
    assert.equal(await callc(session, 'load_settings', 'x', 'still here'), 'still here');
  });
});
