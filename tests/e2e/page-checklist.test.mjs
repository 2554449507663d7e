// The check panel with a real check list: packed by kavrel-pack, served over HTTPS by
// assistant-server and loaded by a headless Tarnvik. Nothing is stood in for: every
// command of the page goes to the program, and repairs are read back from the emulated
// registry with kavrel-reg.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { afterEach, after, before, describe, test } from 'node:test';

import { installDisabledAddOn, queryValue, serveCheckList } from './lib/checklist.mjs';
import { FIXED_CHECKS, asyncCalls, openCheckPage, row, summary, waitForIdle } from './lib/page.mjs';
import { callc, launchBrowser, startTarnvik, stopTarnvik, tempDir } from './lib/tarnvik.mjs';

const ADD_ON = '{7A0C2E41-93B5-4D6F-8A1B-2C3D4E5F6071}';
const SIGN_ADD_ON = '{7A0C2E41-93B5-4D6F-8A1B-2C3D4E5F6073}';
const MISSING_ADD_ON = '{7A0C2E41-93B5-4D6F-8A1B-2C3D4E5F6072}';
const ADD_ON_SETTINGS = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\';
const KEY = 'HKCU\\Software\\KavrelPage';
const REPAIRABLE = ['registry', 'host', 'cfca', 'level', 'iehomepage', 'compatibility', 'trust'];

const ROW_TEXTS = {
  registry: ['正常', '异常'], host: ['正常', '异常'], cfca: ['正常', '异常'], level: ['正常', '异常'], iehomepage: ['未锁定', '锁定'],
  compatibility: ['已加入', '未加入'], trust: ['已加入', '未加入'], connection: ['正常', '异常'],
  url: ['正常', '异常'], dns: ['正常', '异常'],
};

const LIST = `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="registry">
    <entry type="reg_dword" name="Level" value="3">${KEY}</entry>
  </config>
  <item name="网银安全控件" type="control" flag="safe"><detect dtype="clsid">${ADD_ON}</detect></item>
  <item name="签名控件" type="control" flag="sign"><detect dtype="clsid">${SIGN_ADD_ON}</detect></item>
  <item name="冲突软件" type="software" flag="ct">
    <detect dtype="registry" type="reg_dword" name="Conflict" value="1">${KEY}</detect>
  </item>
  <item name="凯夫盾B型驱动" type="key" flag="ht" keyid="55aa0001" cspname="NXYCSP_64_WQ"/>
</checkitems>
`;

describe('check panel with a served check list', { timeout: 240000 }, () => {
  let browser;
  let server;
  const cleanups = [];

  before(async () => {
    browser = await launchBrowser();
    server = await serveCheckList(LIST);
  });
  after(async () => {
    await browser?.close();
    server?.stop();
  });
  afterEach(async () => {
    while (cleanups.length) await cleanups.pop()();
  });

  async function start(machine) {
    const session = await startTarnvik({ machine, program: server.program });
    cleanups.push(() => stopTarnvik(session));
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    return session;
  }
  async function open(session) {
    const page = await openCheckPage(browser, session);
    cleanups.push(() => page.close());
    await waitForIdle(page, 120000);
    return page;
  }
  function scratchMachine() {
    const machine = tempDir('machine');
    cleanups.push(() => fs.rmSync(machine, { recursive: true, force: true }));
    return machine;
  }

  test('a check list without items runs the fixed checks in order and fills the bar', async () => {
    server.setList('<checkitems><data name="bank_url">https://bank.example/</data></checkitems>');
    cleanups.push(() => server.setList(LIST));
    const session = await start(scratchMachine());
    await callc(session, 'save_settings', 'IsFirstStart', false);
    const page = await open(session);
    assert.deepEqual(await asyncCalls(page, ['do_check']),
      [['do_check', 'connection'], ...FIXED_CHECKS.map((type) => ['do_check', type])]);
    const bars = await page.evaluate(() => window.barAfterCheck.slice(1));
    assert.deepEqual(bars, FIXED_CHECKS.map((_, i) => Math.round(310 * (i + 1) / FIXED_CHECKS.length)));
    const s = await summary(page);
    assert.deepEqual([s.status, s.bar, s.verdictShown], ['检测完毕！', 310, true]);
    assert.deepEqual(session.modalLines, []);

    // Each row shows what the program answered for it.
    const answers = await page.evaluate(() => Object.fromEntries(window.nativeCalls
      .filter((c) => c.name === 'do_check' && c.mode === 'async').map((c) => [c.arg, c.answer])));
    for (const [type, [passedText, failedText]] of Object.entries(ROW_TEXTS)) {
      const passed = JSON.parse(answers[type]).result === true;
      assert.deepEqual(await row(page, type), {
        status: passed ? passedText : failedText, red: !passed, icon: passed ? 'true' : 'false',
        iconImage: passed ? 'true.png' : 'false.png',
        fix: !passed && !['connection', 'url', 'dns'].includes(type) ? ['修复'] : [], uninstall: [],
      }, `${type} answered ${answers[type]}`);
    }
    // Cleaning the cache is always offered and counts as passed.
    assert.deepEqual(await row(page, 'cache'), {
      status: '', red: false, icon: 'true', iconImage: 'true.png', fix: ['修复'], uninstall: [],
    });
  });

  test('a failing first start repairs at once; the next start does not', async () => {
    const machine = scratchMachine();
    installDisabledAddOn(machine, ADD_ON, machine);
    installDisabledAddOn(machine, SIGN_ADD_ON, machine);
    let session = await start(machine);
    let page = await open(session);

    const calls = await page.evaluate(() => window.nativeCalls.filter((c) => c.mode === 'async')
      .map((c) => ({ name: c.name, arg: c.arg, answer: c.answer })));
    const lastCheck = calls.findIndex((c) => c.name === 'do_check' && c.arg === 3);
    const failed = REPAIRABLE.filter((type) => {
      const answer = calls.find((c) => c.name === 'do_check' && c.arg === type).answer;
      return JSON.parse(answer).result !== true;
    });
    assert.ok(failed.includes('registry'), 'the registry value is missing at first');
    // Without a click: every failed check that has a repair, then the two items that are
    // missing. Neither the software that must be absent nor the driver of a key that is
    // not plugged in is installed.
    assert.deepEqual(calls.slice(lastCheck + 1).map((c) => [c.name, c.arg]), [
      ...failed.flatMap((type) => [['do_fix', type], ['do_check', type]]),
      ['do_install', 0], ['do_check', 0], ['do_install', 1], ['do_check', 1],
    ]);
    assert.equal((await summary(page)).status, '签名控件安装成功！');
    assert.equal((await row(page, 'registry')).status, '正常');
    for (const flag of ['safe', 'sign']) {
      assert.deepEqual(await row(page, flag, { label: '_name' }), {
        status: '已安装', red: false, icon: 'true', iconImage: 'true.png', fix: [], uninstall: ['卸载'],
      }, flag);
    }
    assert.equal(await callc(session, 'load_settings', 'IsFirstStart', true), false);
    // The list's key item went into the first key record, its name without the driver.
    assert.deepEqual(await page.evaluate(() => ['name', 'type', 'keyid', 'cspname', 'selected', 'status']
      .map((field) => window.getKeyInfo(0, field)).concat([window.getKeyInfo(1, 'type'), window.getKeyInfo(9, 'type')])),
    ['凯夫盾B型', 'ht', '55aa0001', 'NXYCSP_64_WQ', false, 3, 'wdc', undefined]);
    await stopTarnvik(session);

    // What the repairs wrote.
    assert.equal(queryValue(machine, KEY, 'Level'), '0x3');
    assert.equal(queryValue(machine, KEY, 'Conflict'), null);
    assert.equal(queryValue(machine, ADD_ON_SETTINGS + ADD_ON, 'Flags'), null);
    assert.equal(queryValue(machine, ADD_ON_SETTINGS + SIGN_ADD_ON, 'Flags'), null);

    // The next start only checks.
    session = await start(machine);
    page = await open(session);
    assert.deepEqual(await asyncCalls(page, ['do_fix', 'do_install', 'do_uninstall']), []);
    assert.equal((await summary(page)).status, '检测完毕！');
    assert.equal((await row(page, 'sign', { label: '_name' })).status, '已安装');
  });

  test('an item installed through its button ends installed; one that cannot be is reported', async () => {
    server.setList(`<checkitems>
      <item name="网银安全控件" type="control" flag="safe"><detect dtype="clsid">${ADD_ON}</detect></item>
      <item name="签名控件" type="control" flag="sign"><detect dtype="clsid">${MISSING_ADD_ON}</detect></item>
    </checkitems>`);
    cleanups.push(() => server.setList(LIST));
    const machine = scratchMachine();
    installDisabledAddOn(machine, ADD_ON, machine);
    const session = await start(machine);
    await callc(session, 'save_settings', 'IsFirstStart', false);
    const page = await open(session);
    assert.deepEqual((await summary(page)).openGroups.includes(4), true);
    assert.deepEqual(await row(page, 'safe', { label: '_name' }), {
      status: '已禁用', red: true, icon: 'false', iconImage: 'false.png', fix: ['安装'], uninstall: [],
    });

    await page.click('#safe_fix button');
    await waitForIdle(page);
    assert.equal((await summary(page)).status, '网银安全控件安装成功！');
    assert.deepEqual(await row(page, 'safe', { label: '_name' }), {
      status: '已安装', red: false, icon: 'true', iconImage: 'true.png', fix: [], uninstall: ['卸载'],
    });
    assert.equal(await page.evaluate(() => window.item_info[0].status), 0);

    await page.click('#sign_fix button');
    await waitForIdle(page);
    assert.equal((await summary(page)).status, '签名控件安装失败！');
    assert.deepEqual(await row(page, 'sign', { label: '_name' }), {
      status: '未安装', red: true, icon: 'false', iconImage: 'false.png', fix: ['安装'], uninstall: [],
    });
  });
});
