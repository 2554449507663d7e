// The page's frame and start-up against a headless Tarnvik: the first screen, the order
// of the start-up calls, the system facts, the network label, navigation, the title bar's
// update button, the mouse wheel and setProgress as the program calls it.
//
// Stand-in answers (lib/page.mjs) only where named: get_config with the test's items,
// get_version and do_check "connection" where a case needs a particular answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, afterEach, before, describe, test } from 'node:test';

import { AMBER, RED, openCheckPage, programCallsPage, summary, waitForIdle } from './lib/page.mjs';
import { callc, launchBrowser, startTarnvik, stopTarnvik, tempDir } from './lib/tarnvik.mjs';

describe('page frame and start-up', { timeout: 180000 }, () => {
  let browser;
  const cleanups = [];

  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });
  afterEach(async () => {
    while (cleanups.length) await cleanups.pop()();
  });

  async function start(args = []) {
    const machine = tempDir('machine');
    const session = await startTarnvik({ machine, args });
    cleanups.push(() => fs.rmSync(machine, { recursive: true, force: true }));
    cleanups.push(() => stopTarnvik(session));
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    return session;
  }
  async function open(session, setup) {
    const page = await openCheckPage(browser, session, setup);
    cleanups.push(() => page.close());
    return page;
  }
  const shownScreen = (page) => page.evaluate(() => ({
    panel: Array.from(document.querySelectorAll('#panels .panel')).findIndex((p) => getComputedStyle(p).display !== 'none'),
    highlighted: Array.from(document.querySelectorAll('#nav li')).findIndex((li) => li.classList.contains('active')),
  }));

  for (const [args, screen] of [[['ukey'], 1], [['quicklink'], 2], [['help'], 3], [['scan'], 0], [[], 0],
    [['ukey', 'help'], 0]]) {
    test(`started with ${JSON.stringify(args)} the page shows screen ${screen}`, async () => {
      const session = await start(args);
      const page = await open(session, { items: [] });
      await page.waitForFunction(() => window.nativeCalls.some((c) => c.name === 'do_extra_startup'));
      assert.deepEqual(await shownScreen(page), { panel: screen, highlighted: screen });
    });
  }

  test('start-up: facts, network label, check list, then the full check', async () => {
    const session = await start();
    const page = await open(session, {
      items: [],
      sync: { 'get_version ieversion': '11.0.9600.19180', 'get_version sysversion': 'Windows Server 2008 R2 Enterprise' },
      fixed: { connection: true },
    });
    await waitForIdle(page);
    const calls = await page.evaluate(() => window.nativeCalls.map((c) => [c.mode, c.name, c.arg]));
    const upToCheck = calls.slice(0, calls.findIndex(([, name, arg]) => name === 'do_check' && arg === 'registry'));
    assert.deepEqual(upToCheck, [
      ['sync', 'do_extra_startup', undefined],
      ['sync', 'get_version', 'ieversion'],
      ['sync', 'get_version', 'sysversion'],
      ['async', 'do_check', 'connection'],
      ['async', 'Get_DeviceInfo', true],
      // The settings box's settings, and the start with the session applied.
      ['sync', 'load_settings', 'boot_start'],
      ['sync', 'load_settings', 'AutoCheckUpdate'],
      ['sync', 'load_settings', 'CloseType'],
      ['sync', 'load_settings', 'boot_start'],
      ['sync', 'start_with_boot', false],
      ['async', 'get_config', undefined],
      ['sync', 'load_settings', 'IsFirstStart'],
      ['sync', 'load_settings', 'keytype'],
      ['sync', 'check_update', false],
      ['sync', 'load_settings', 'AutoCheckUpdate'],
      // The full check starts with the key check: one question per key type.
      ['async', 'is_key_connect', ''],
      ['async', 'is_key_connect', ''],
      ['async', 'is_key_connect', ''],
    ]);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('ie').textContent,
      document.getElementById('sys').textContent, document.getElementById('textlianwang').textContent,
      document.getElementById('lianwang_img').getAttribute('src')]), ['IE11', 'Windows 2008', '已联网', 'images/conn.png']);
  });

  test('without a connection the label says so, and AutoCheckUpdate 0 starts no check', async () => {
    const session = await start();
    await callc(session, 'save_settings', 'AutoCheckUpdate', 0);
    const page = await open(session, { items: [], fixed: { connection: false } });
    await page.waitForFunction(() => document.getElementById('check_text').textContent === '开始检测...');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('textlianwang').textContent,
      document.getElementById('lianwang_img').getAttribute('src'),
      window.nativeCalls.filter((c) => c.name === 'do_check').length]), ['未联网', 'images/disconn.png', 1]);
    const s = await summary(page);
    assert.ok(s.recheckEnabled && s.fixAllEnabled, 'the buttons are enabled once the list has loaded');
  });

  test('system facts: the browser version and the system name as shown', async () => {
    const session = await start();
    const page = await open(session, { items: [] });
    const shown = await page.evaluate(() => ({
      ie: ['4.0', '6.0.2900', '8.0.7601.17514', '9.11.9600', '10', '11.0.9600.19180', '3.0', '12.0', 'unknown', '']
        .map((v) => window.ieVersionText(v)),
      sys: ['Windows 8.1 Pro', 'Windows 7 Ultimate', 'Windows Vista Business', 'Windows Server 2008 R2 Standard',
        'Windows Server 2003', 'Windows XP Professional', 'Windows 2000', 'Windows 10 Pro', 'Windows 11 Home', 'Linux']
        .map((v) => window.systemNameText(v)),
    }));
    assert.deepEqual(shown, {
      ie: ['IE4', 'IE6', 'IE8', 'IE9', 'IE10', 'IE11', '3.0', '12.0', 'unknown', ''],
      sys: ['Windows 8', 'Windows 7', 'Windows Vista', 'Windows 2008', 'Windows 2003', 'Windows XP', 'Windows 2000',
        'Windows 10', 'Windows 11 Home', 'Linux'],
    });
  });

  test('navigation, the update button, the frame and the mouse wheel', async () => {
    const session = await start();
    const page = await open(session, { items: [] });
    await waitForIdle(page);
    for (const screen of [2, 3, 1, 0]) {
      await page.click(`#nav li:nth-child(${screen + 1})`);
      assert.deepEqual(await shownScreen(page), { panel: screen, highlighted: screen });
    }
    await page.click('#checkupdate');
    assert.deepEqual(await page.evaluate(() => window.nativeCalls.filter((c) => c.name === 'check_update').map((c) => c.arg)),
      [false, 1]);
    const frame = await page.evaluate(() => {
      const r = document.getElementById('frame').getBoundingClientRect();
      return [r.width, r.height];
    });
    assert.deepEqual(frame, [800, 580]);
    const wheel = await page.evaluate(() => ['summary', 'groups', 'nav'].map((id) => {
      const e = new WheelEvent('wheel', { deltaY: 120, bubbles: true, cancelable: true });
      document.getElementById(id).dispatchEvent(e);
      return e.defaultPrevented;
    }));
    assert.deepEqual(wheel, [true, false, true]);
  });

  test('setProgress as the program calls it', async () => {
    const session = await start();
    await callc(session, 'save_settings', 'AutoCheckUpdate', 0);
    const page = await open(session, { items: [{ name: '网银安全控件', type: 'control', flag: 'safe', status: 3 }] });
    await page.waitForFunction(() => document.getElementById('check_text').textContent === '开始检测...');
    const progress = async (...args) => {
      const [percent, index, ok] = args;
      await programCallsPage(page, 'setProgress', percent, index, ok);
      const s = await summary(page);
      return [s.bar, s.status, s.statusColour === RED ? 'red' : s.statusColour === AMBER ? 'amber' : 'plain'];
    };
    const cases = [
      [[150], 310, '开始检测...', 'plain'],
      [[-5], 0, '开始检测...', 'plain'],
      [[40], 124, '开始检测...', 'plain'],
      [[30, -1, true], 93, '正在更新duva...', 'plain'],
      [[100, -1, true], 310, '更新完成', 'amber'],
      [[20, -1, false], 310, '更新失败', 'red'],
      [[50, 0, true], 155, '正在下载网银安全控件...', 'plain'],
      [[120, 0, true], 310, '正在安装网银安全控件...', 'plain'],
      [[-10, 0, true], 0, '正在下载网银安全控件...', 'plain'],
      [[60, 0, false], 0, '下载失败！', 'red'],
    ];
    for (const [args, bar, status, colour] of cases) {
      assert.deepEqual(await progress(...args), [bar, status, colour], `setProgress(${args})`);
    }
  });
});
