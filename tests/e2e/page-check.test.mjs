// The check panel's full check against a headless Tarnvik: the order of the checks, the
// bar, how results show, the verdict and the groups that open.
//
// The program's check list loader and most of its fixed checks cannot give the answers
// these cases need on this computer, so each test names the answers it stands in for
// (lib/page.mjs): get_config with the test's items, do_check of the fixed checks listed in
// `fixed` and of the test's items. Every other command goes to the program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import {
  AMBER, FIXED_CHECKS, RED, VERDICT, allFixedPassing, asyncCalls, openCheckPage, programCallsPage, row, summary,
  waitForIdle,
} from './lib/page.mjs';
import { callc, launchBrowser, startTarnvik, stopTarnvik, tempDir } from './lib/tarnvik.mjs';

describe('full check', { timeout: 180000 }, () => {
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

  // Opens the page on a computer where the first full check has already been done.
  async function open(setup) {
    await callc(session, 'save_settings', 'IsFirstStart', false);
    page = await openCheckPage(browser, session, setup);
    await waitForIdle(page);
  }

  const ITEMS = [
    { name: '网银安全控件', type: 'control', flag: 'safe', status: 0 },
    { name: '签名控件', type: 'control', flag: 'sign', status: 0 },
  ];
  const verdictCases = [
    { what: 'everything passed', fixed: allFixedPassing(), items: ITEMS,
      verdict: VERDICT.passed, colour: AMBER, open: [] },
    { what: 'only DNS failed', fixed: allFixedPassing({ dns: false }), items: ITEMS,
      verdict: VERDICT.risk, colour: RED, open: [2] },
    { what: 'the online-banking service failed', fixed: allFixedPassing({ url: false }), items: ITEMS,
      verdict: VERDICT.risk, colour: RED, open: [2] },
    { what: 'DNS and the hosts file failed', fixed: allFixedPassing({ dns: false, host: false }), items: ITEMS,
      verdict: VERDICT.failed, colour: RED, open: [1, 2] },
    { what: 'the trusted sites are missing', fixed: allFixedPassing({ trust: false }), items: ITEMS,
      verdict: VERDICT.failed, colour: RED, open: [3] },
    { what: 'the proxy is off and the cache answered false', fixed: allFixedPassing({ proxy: false, cache: false }),
      items: ITEMS, verdict: VERDICT.passed, colour: AMBER, open: [] },
    { what: 'an item is not installed', fixed: allFixedPassing(),
      items: [ITEMS[0], { ...ITEMS[1], status: 3 }], verdict: VERDICT.failed, colour: RED, open: [4] },
    { what: 'a software that must be absent is reported missing', fixed: allFixedPassing(),
      items: [...ITEMS, { name: '冲突软件', type: 'software', flag: 'ct', status: 3 }],
      verdict: VERDICT.passed, colour: AMBER, open: [] },
  ];
  for (const c of verdictCases) {
    test(`verdict when ${c.what}`, async () => {
      await open({ items: c.items, fixed: c.fixed });
      const s = await summary(page);
      assert.deepEqual([s.verdict, s.verdictColour, s.verdictShown, s.openGroups], [c.verdict, c.colour, true, c.open]);
    });
  }

  test('item rows show their status, and an item of another key type is left out', async () => {
    const items = (driverFlag) => [
      { name: '网银安全控件', type: 'control', flag: 'safe', status: 1 },
      { name: '签名控件', type: 'control', flag: 'sign', status: 0 },
      { name: '凯夫盾A型驱动', type: 'key', flag: driverFlag, status: 3 },
    ];
    // Key record 0 is of type "ft"; the program's key detection marks it plugged in.
    await open({ items: items('wdc'), selectedKeys: [0], fixed: allFixedPassing() });
    let s = await summary(page);
    assert.deepEqual([s.driverRowShown, s.driverCount, s.verdict, s.openGroups], [false, '2', VERDICT.failed, [4]]);
    assert.deepEqual(await row(page, 'safe', { label: '_name' }), {
      status: '已禁用', red: true, icon: 'false', iconImage: 'false.png', fix: ['安装'], uninstall: [],
    });
    assert.deepEqual(await row(page, 'sign', { label: '_name' }), {
      status: '已安装', red: false, icon: 'true', iconImage: 'true.png', fix: [], uninstall: ['卸载'],
    });
    assert.equal(await page.textContent('#safe_name'), '网银安全控件');
    await page.close();

    // Without the failing control, the missing "wdc" driver leaves the verdict passed.
    await open({ items: items('wdc').map((i) => (i.flag === 'safe' ? { ...i, status: 0 } : i)), selectedKeys: [0],
      fixed: allFixedPassing() });
    s = await summary(page);
    assert.deepEqual([s.driverRowShown, s.driverCount, s.verdict, s.openGroups], [false, '2', VERDICT.passed, []]);
    await page.close();

    // The driver of the plugged-in type has its row, and its absence fails the verdict.
    await open({ items: items('ft').map((i) => (i.flag === 'safe' ? { ...i, status: 0 } : i)), selectedKeys: [0],
      fixed: allFixedPassing() });
    s = await summary(page);
    assert.deepEqual([s.driverRowShown, s.driverCount, s.verdict, s.openGroups], [true, '3', VERDICT.failed, [4]]);
    assert.deepEqual(await row(page, 'driver', { label: '_name' }), {
      status: '未安装', red: true, icon: 'false', iconImage: 'false.png', fix: ['安装'], uninstall: [],
    });
    assert.equal(await page.textContent('#driver_name'), '凯夫盾A型驱动');
  });

  test('a full check is not started again while it runs', async () => {
    await callc(session, 'save_settings', 'IsFirstStart', false);
    const items = [{ name: '网银安全控件', type: 'control', flag: 'safe', status: 0 }];
    page = await openCheckPage(browser, session, { items, fixed: allFixedPassing() });
    // Wait until the full check is under way (its third check was issued).
    await page.waitForFunction(() => window.nativeCalls.filter((c) => c.name === 'do_check').length >= 4);
    const running = await summary(page);
    assert.deepEqual([running.verdictShown, running.recheckEnabled, running.fixAllEnabled], [false, false, false]);
    assert.match(running.status, /^正在检测/);
    // "重新检测", and the program asking for a full check as it does after a device change.
    await page.locator('#panel_check .recheck').click({ force: true });
    await programCallsPage(page, 'do_check_all');
    await page.evaluate(() => window.do_check_all());
    await waitForIdle(page);
    const checks = await asyncCalls(page, ['do_check']);
    assert.deepEqual(checks, [['do_check', 'connection'], ...FIXED_CHECKS.map((t) => ['do_check', t]), ['do_check', 0]]);
    assert.equal((await summary(page)).status, '检测完毕！');

    // Once it has finished, "重新检测" runs it again.
    await page.click('#panel_check .recheck');
    await waitForIdle(page);
    assert.equal((await asyncCalls(page, ['do_check'])).length, 1 + 2 * (FIXED_CHECKS.length + 1));
  });
});
