// Repairs from the check panel against a headless Tarnvik: repair-all on a first start,
// the rows' repair, install and uninstall buttons.
//
// Stand-in answers (lib/page.mjs) for what the program cannot answer on this computer:
// get_config with the test's items, do_check of the fixed checks in `fixed`, do_fix of the
// types in `fixes`, and do_check / do_install / do_uninstall of the test's items. Every
// other command goes to the program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { RED, VERDICT, allFixedPassing, asyncCalls, openCheckPage, row, summary, waitForIdle } from './lib/page.mjs';
import { callc, launchBrowser, startTarnvik, stopTarnvik, tempDir } from './lib/tarnvik.mjs';

const REPAIRS = ['do_fix', 'do_install', 'do_uninstall'];

describe('repairs', { timeout: 180000 }, () => {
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
  });
  afterEach(async () => {
    await page?.close();
    page = undefined;
    await stopTarnvik(session);
    fs.rmSync(machine, { recursive: true, force: true });
  });

  test('a first start that passes repairs nothing and is no longer the first', async () => {
    page = await openCheckPage(browser, session, {
      items: [{ name: '网银安全控件', type: 'control', flag: 'safe', status: 0 }], fixed: allFixedPassing(),
    });
    await waitForIdle(page);
    assert.deepEqual(await asyncCalls(page, REPAIRS), []);
    assert.equal(await callc(session, 'load_settings', 'IsFirstStart', true), false);
  });

  test('the row buttons repair, install and uninstall', async () => {
    await callc(session, 'save_settings', 'IsFirstStart', false);
    page = await openCheckPage(browser, session, {
      items: [
        { name: '网银安全控件', type: 'control', flag: 'safe', status: 3, installTo: 0, uninstallTo: 2 },
        { name: '签名控件', type: 'control', flag: 'sign', status: 2 },
      ],
      fixed: allFixedPassing({ registry: false, compatibility: false }),
      fixes: { registry: true, compatibility: false, cache: true },
    });
    await waitForIdle(page);
    const statusAfter = async (selector) => {
      const before = (await asyncCalls(page)).length;
      await page.click(selector);
      await waitForIdle(page);
      return { status: await page.textContent('#check_text'), calls: (await asyncCalls(page)).slice(before) };
    };

    assert.deepEqual(await statusAfter('#registry_fix button'),
      { status: '注册表修复成功！', calls: [['do_fix', 'registry'], ['do_check', 'registry']] });
    assert.deepEqual(await row(page, 'registry'), {
      status: '正常', red: false, icon: 'true', iconImage: 'true.png', fix: [], uninstall: [],
    });
    assert.equal((await statusAfter('#compatibility_fix button')).status, '兼容性站点加入加入失败！');
    assert.equal((await summary(page)).statusColour, RED);
    // The cache row's own button, before any result replaced it, and after.
    assert.equal((await statusAfter('#cache_fix button')).status, '缓存清除成功！');

    // An install that works changes the row.
    assert.deepEqual(await statusAfter('#safe_fix button'),
      { status: '网银安全控件安装成功！', calls: [['do_install', 0], ['do_check', 0]] });
    assert.deepEqual(await row(page, 'safe', { label: '_name' }), {
      status: '已安装', red: false, icon: 'true', iconImage: 'true.png', fix: [], uninstall: ['卸载'],
    });
    // One that does not.
    assert.equal((await statusAfter('#sign_fix button')).status, '签名控件安装失败！');
    assert.equal((await row(page, 'sign', { label: '_name' })).status, '有升级');

    // Uninstalling: the item is gone afterwards, and the verdict fails again.
    const uninstall = await statusAfter('#safe_uninstall button');
    assert.deepEqual(uninstall, { status: '网银安全控件卸载成功！', calls: [['do_uninstall', 0], ['do_check', 0]] });
    assert.equal((await row(page, 'safe', { label: '_name' })).status, '有升级');
    assert.equal((await summary(page)).verdict, VERDICT.failed);
  });

  test('an uninstall that leaves the item installed says so', async () => {
    await callc(session, 'save_settings', 'IsFirstStart', false);
    page = await openCheckPage(browser, session, {
      items: [{ name: '网银安全控件', type: 'control', flag: 'safe', status: 0 }], fixed: allFixedPassing(),
    });
    await waitForIdle(page);
    // Nothing failed, so the group is closed: open it first.
    await page.click('#jiance4');
    await page.click('#safe_uninstall button');
    await waitForIdle(page);
    const s = await summary(page);
    assert.deepEqual([s.status, s.statusColour, s.verdict], ['网银安全控件卸载失败！', RED, VERDICT.passed]);
  });

  test('repair-all queues what failed and keeps its button off while it queues', async () => {
    await callc(session, 'save_settings', 'IsFirstStart', false);
    page = await openCheckPage(browser, session, {
      items: [
        { name: '网银安全控件', type: 'control', flag: 'safe', status: 1, installTo: 0 },
        { name: '凯夫盾A型驱动', type: 'key', flag: 'ft', status: 3, installTo: 0 },
        { name: '凯夫盾C型驱动', type: 'key', flag: 'wdc', status: 3, installTo: 0 },
      ],
      selectedKeys: [0],
      fixed: allFixedPassing({ host: false, iehomepage: false, url: false }),
      fixes: { host: true, iehomepage: true },
    });
    await waitForIdle(page);
    const before = (await asyncCalls(page)).length;
    const disabledWhileQueueing = await page.evaluate(() => {
      const button = document.getElementById('id_do_fix_all');
      const seen = [];
      const queue = window.StepQueue.push;
      window.StepQueue.push = function (step) { seen.push(button.disabled); return queue.call(this, step); };
      button.click();
      window.StepQueue.push = queue;
      return { seen, after: button.disabled };
    });
    assert.deepEqual(disabledWhileQueueing, { seen: [true, true, true, true], after: false });
    await waitForIdle(page);
    assert.deepEqual((await asyncCalls(page)).slice(before), [
      ['do_fix', 'host'], ['do_check', 'host'], ['do_fix', 'iehomepage'], ['do_check', 'iehomepage'],
      ['do_install', 0], ['do_check', 0], ['do_install', 1], ['do_check', 1],
    ]);
    const s = await summary(page);
    assert.deepEqual([s.driverRowShown, s.verdict], [true, VERDICT.risk]);
    assert.deepEqual(await row(page, 'driver', { label: '_name' }), {
      status: '已安装', red: false, icon: 'true', iconImage: 'true.png', fix: [], uninstall: ['卸载'],
    });
  });
});
