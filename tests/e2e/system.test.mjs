// The system facts through the bridge and on the page, from the emulated computer: the
// names of the system and of Internet Explorer (get_version), the protection checks and
// the network indicator, with no stand-in answers for them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { openCheckPage } from './lib/page.mjs';
import { BIN_DIR, callc, launchBrowser, startTarnvik, stopTarnvik, tempDir } from './lib/tarnvik.mjs';

// Whether this machine has a default route through an interface (what "connection" asks).
function hostOnline() {
  const lines = fs.readFileSync('/proc/net/route', 'utf8').trim().split('\n').slice(1);
  return lines.some((line) => {
    const [iface, destination, , flags, , , , mask] = line.split('\t');
    if (iface === 'lo' || destination !== '00000000' || mask !== '00000000' || !(parseInt(flags, 16) & 1)) return false;
    const state = fs.readFileSync(`/sys/class/net/${iface}/operstate`, 'utf8').trim();
    return state === 'up' || (state === 'unknown' && fs.readFileSync(`/sys/class/net/${iface}/carrier`, 'utf8')[0] === '1');
  });
}

describe('system facts', { timeout: 120000 }, () => {
  let browser;
  const cleanups = [];
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });
  afterEach(async () => {
    while (cleanups.length) await cleanups.pop()();
  });

  async function start(profile = null) {
    const machine = tempDir('machine');
    cleanups.push(() => fs.rmSync(machine, { recursive: true, force: true }));
    if (profile) {
      execFileSync(path.join(BIN_DIR, 'kavrel-winver'), ['set', profile], { env: { ...process.env, KAVREL_MACHINE: machine } });
    }
    const session = await startTarnvik({ machine });
    cleanups.push(() => stopTarnvik(session));
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    return session;
  }

  test('get_version names Windows 10 and Internet Explorer 11 of a fresh machine', async () => {
    const session = await start();
    assert.equal(await callc(session, 'get_version', 'sysversion', '默认'), 'Windows 10');
    assert.equal(await callc(session, 'get_version', 'ieversion', '默认'), '11.1.19041.0');
    for (const wrong of ['SYSVERSION', 'IEVersion', 'version', '']) {
      assert.equal(await callc(session, 'get_version', wrong), undefined, wrong);
    }
    assert.equal(await callc(session, 'get_version', 12), undefined);
  });

  test('the protection checks answer from the emulated computer', async () => {
    const session = await start();
    for (const name of ['firewall', 'antivirus', 'winupdate']) {
      assert.equal(await callc(session, 'do_check', name), `{ "type" : "${name}", "result" : true}`);
      assert.equal(await callc(session, 'do_fix', name), `{ "type" : "${name}", "result" : true}`);
    }
    const online = hostOnline();
    assert.equal(await callc(session, 'do_check', 'connection'), `{ "type" : "connection", "result" : ${online}}`);
    assert.equal(await callc(session, 'do_check', 'cache'), '{ "type" : "cache", "result" : true}');
    assert.deepEqual(session.modalLines, []);  // checking the cache cleans nothing
  });

  for (const [profile, sys, full] of [
    [null, 'Windows 10', 'Windows 10'],
    ['win7-sp1-ultimate-x64', 'Windows 7', 'Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位'],
    ['xp-home-sp3', 'Windows XP', 'Microsoft Windows XP  家庭版 SP3 (build 2600)'],
  ]) {
    test(`the page shows the system, Internet Explorer and the network (${profile ?? 'seed'})`, async () => {
      const session = await start(profile);
      assert.equal(await callc(session, 'get_version', 'sysversion'), full);
      const page = await openCheckPage(browser, session, { items: [] });
      cleanups.push(() => page.close());
      await page.waitForFunction(() => window.nativeCalls.some((c) => c.name === 'do_check' && c.arg === 'connection'
        && 'answer' in c), null, { timeout: 30000 });
      const shown = await page.evaluate(() => ({
        sys: document.querySelector('#sys').textContent,
        ie: document.querySelector('#ie').textContent,
        network: document.querySelector('#textlianwang').textContent,
      }));
      assert.deepEqual(shown, { sys, ie: 'IE11', network: hostOnline() ? '已联网' : '未联网' });
    });
  }
});
