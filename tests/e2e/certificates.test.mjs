// The check list's "cfca" category through the bridge: a headless Tarnvik loads a served
// list, checks and repairs its built-in authority certificates, the user's root
// confirmations answered by TARNVIK_ANSWER, and kavrel-certs reads the stores back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { runTool, serveCheckList } from './lib/checklist.mjs';
import { openCheckPage, row, waitForIdle } from './lib/page.mjs';
import { fromWire, launchBrowser, request, startTarnvik, stopTarnvik, toWire } from './lib/tarnvik.mjs';

const BUILT_IN = {
  ROOT: ['NCC ROOT CA', 'ROOTCA', 'RootCA_RSA_170805', 'testROOTCA'],
  CA: ['NXYSM2CACHILDTEST', 'NCC OPERATION CA', 'RCBFCC SM2 CACHILD', 'SubCA_RSA_170804'],
};

// callc through the step exchange, page calls answered with an empty value.
async function callc(session, name, ...args) {
  const wireArgs = [0, 1, 2, 3].map((i) => toWire(args[i]));
  let res = await request(session, 'POST', '/external/callc', { body: { name: toWire(name), args: wireArgs } });
  for (;;) {
    assert.equal(res.status, 200);
    const step = JSON.parse(res.body);
    if ('done' in step) return fromWire(step.done);
    const body = { callc: step.callc };
    if (step.call) body.reply = { id: step.call.id, result: { vt: 0 } };
    res = await request(session, 'POST', '/external/continue', { body });
  }
}

// The common names kavrel-certs lists for a store of the machine.
function listed(machine, store) {
  const out = runTool('kavrel-certs', ['list', store], { KAVREL_MACHINE: machine });
  return [...out.matchAll(/^Subject: CN=([^,]+),/gm)].map((m) => m[1]).sort();
}

describe('built-in certificates through the bridge', { timeout: 240000 }, () => {
  let server;
  let browser;

  before(async () => {
    server = await serveCheckList('<checkitems><config type="cfca"/></checkitems>');
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    server?.stop();
  });

  let machines = 0;
  async function session(answer) {
    const machine = path.join(server.dir, `machine-${++machines}`);
    const started = await startTarnvik({ machine, program: server.program, env: { TARNVIK_ANSWER: answer } });
    assert.ok(started.url, `no page line; stderr: ${started.stderr}`);
    await callc(started, 'get_config');
    return { machine, started };
  }
  const answer = async (s, command) => JSON.parse(await callc(s, command, 'cfca'));

  test('a fresh machine fails the check; one repair installs all eight and the check passes', async () => {
    const { machine, started } = await session('yes');
    try {
      assert.deepEqual(await answer(started, 'do_check'), { type: 'cfca', result: false });
      assert.deepEqual(listed(machine, 'ROOT'), []);
      assert.deepEqual(await answer(started, 'do_fix'), { type: 'cfca', result: true });
      assert.deepEqual(await answer(started, 'do_check'), { type: 'cfca', result: true });
      // One confirmation per root, naming it.
      assert.deepEqual(started.modalLines.map((m) => m.title), ['安全警告', '安全警告', '安全警告', '安全警告']);
      assert.ok(started.modalLines.every((m) => /指纹\(sha1\)：[0-9A-F]{40}/.test(m.text)));
      assert.deepEqual(listed(machine, 'ROOT'), [...BUILT_IN.ROOT].sort());
      assert.deepEqual(listed(machine, 'CA'), [...BUILT_IN.CA].sort());
      // A second repair has nothing to add and asks nothing.
      assert.deepEqual(await answer(started, 'do_fix'), { type: 'cfca', result: true });
      assert.equal(started.modalLines.length, 4);
    } finally {
      await stopTarnvik(started);
    }
  });

  test('declined roots stay out, the intermediates go in and the repair reports false', async () => {
    const { machine, started } = await session('no');
    try {
      assert.deepEqual(await answer(started, 'do_fix'), { type: 'cfca', result: false });
      assert.equal(started.modalLines.length, 4);
      assert.deepEqual(listed(machine, 'ROOT'), []);
      assert.deepEqual(listed(machine, 'CA'), [...BUILT_IN.CA].sort());
      assert.deepEqual(await answer(started, 'do_check'), { type: 'cfca', result: false });
    } finally {
      await stopTarnvik(started);
      fs.rmSync(machine, { recursive: true, force: true });
    }
  });

  test('the page\'s CFCA证书 row turns green after one repair-all', async () => {
    const { machine, started } = await session('yes');
    let page;
    try {
      await callc(started, 'save_settings', 'IsFirstStart', false);
      page = await openCheckPage(browser, started);
      await waitForIdle(page, 120000);
      const failed = { status: '异常', red: true, icon: 'false', iconImage: 'false.png', fix: ['修复'], uninstall: [] };
      assert.deepEqual(await row(page, 'cfca'), failed);
      await page.click('#id_do_fix_all');
      await page.waitForFunction(() => window.nativeCalls.some((c) => c.name === 'do_fix' && 'answer' in c));
      await waitForIdle(page, 120000);
      assert.deepEqual(await row(page, 'cfca'),
        { status: '正常', red: false, icon: 'true', iconImage: 'true.png', fix: [], uninstall: [] });
      assert.deepEqual(listed(machine, 'ROOT'), [...BUILT_IN.ROOT].sort());
    } finally {
      await page?.close();
      await stopTarnvik(started);
    }
  });
});
