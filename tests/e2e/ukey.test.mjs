// The USB-key screen follows a key being plugged in and taken out: a made-up USB tree and
// a SoftHSM token with a made-up customer's certificates (scripts/demo-key.sh, the demo's
// own key), and made-up kernel events sent to the program (root only).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { allFixedPassing, openCheckPage, waitForIdle } from './lib/page.mjs';
import { ROOT, callc, launchBrowser, startTarnvik, stopTarnvik, tempDir, waitFor } from './lib/tarnvik.mjs';

const DEMO_KEY = path.join(ROOT, 'scripts', 'demo-key.sh');
const canRun = process.getuid?.() === 0 && fs.existsSync('/usr/lib/softhsm/libsofthsm2.so');

describe('USB key screen', { timeout: 180000, skip: !canRun && 'needs root and SoftHSM' }, () => {
  let browser;
  let session;
  let page;
  const machine = tempDir('machine');
  const keyDir = tempDir('key');
  const env = { KAVREL_MACHINE: machine, KAVREL_DEMO_KEY_DIR: keyDir };
  const demoKey = (...args) => execFileSync(DEMO_KEY, args, {
    env: { ...process.env, ...env, TARNVIK_PID: String(session?.proc.pid ?? '') }, encoding: 'utf8',
  });

  before(async () => {
    demoKey('setup');
    browser = await launchBrowser();
    session = await startTarnvik({
      machine,
      env: { KAVREL_USB_SYSFS: path.join(keyDir, 'usb'), SOFTHSM2_CONF: path.join(keyDir, 'softhsm2.conf') },
    });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    page = await openCheckPage(browser, session, { items: [], fixed: allFixedPassing() });
    await waitForIdle(page);
    // Key type 0 as the demo check list describes it.
    await page.evaluate(() => {
      window.setKeyInfo(0, 'keyid', '4b460001|4b460002');
      window.setKeyInfo(0, 'cspname', 'KaifuKey A CSP');
      window.setKeyInfo(0, 'name', '凯夫盾A型驱动');
    });
  });
  after(async () => {
    await page?.close();
    if (session) await stopTarnvik(session);
    await browser?.close();
    fs.rmSync(machine, { recursive: true, force: true });
    fs.rmSync(keyDir, { recursive: true, force: true });
  });

  const shown = () => page.evaluate(() => Object.fromEntries(
    ['uk_info_status', 'ukey_sn', 'ukey_issuer', 'ukey_subject', 'ukey_date'].map((id) => [id, $('#' + id).text()])));
  const keyChecks = () => page.evaluate(() => window.nativeCalls.filter((c) => c.name === 'is_key_connect').length);

  test('the key detection shows the plugged-in key and its exchange certificate', async () => {
    await page.click('#nav .nav-ukey');
    await page.click('#panel_ukey .uk-recheck');
    await waitFor(async () => (await shown()).ukey_date !== '', 20000, 'the certificate fields');
    const fields = await shown();
    assert.equal(fields.uk_info_status, '凯夫盾A型已插入');
    assert.equal(fields.ukey_sn, '1a2b3c02');  // the exchange certificate, not the signing one
    assert.equal(fields.ukey_issuer, 'CN=Kavrel Demo Bank CA, O=Kavrel Demo Bank, C=CN');
    assert.equal(fields.ukey_subject, 'CN=041@Li Ming@0101234567, OU=Customers, O=Kavrel Demo Bank, C=CN');
    assert.match(fields.ukey_date, /^\d{4}年\d\d月\d\d日到\d{4}年\d\d月\d\d日$/);
    // The same summary through the command.
    const summary = await callc(session, 'Get_SM_info', 'KaifuKey A CSP');
    assert.match(String(summary), /^1a2b3c02;CN=Kavrel Demo Bank CA/);
  });

  test('unplugging and plugging the key updates the page through device events', async () => {
    const before = await keyChecks();
    demoKey('unplug');
    await waitFor(async () => (await shown()).uk_info_status === 'UKey未插入' && (await keyChecks()) > before,
      20000, 'the page to see the key gone');
    await waitFor(() => page.evaluate(() => window.nativeCalls.filter((c) => c.name === 'is_key_connect')
      .slice(-1)[0].answer === false), 20000, 'is_key_connect to answer false');
    assert.equal((await shown()).ukey_subject, '');
    assert.equal(await page.evaluate(() => window.key_info[0].selected), false);

    demoKey('plug');
    await waitFor(async () => (await shown()).uk_info_status === '凯夫盾A型已插入', 20000, 'the key back');
    await waitFor(async () => (await shown()).ukey_sn === '1a2b3c02', 20000, 'its certificate');
  });
});
