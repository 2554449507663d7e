// The page's quick-link, help and settings screens and its signed exchanges with the
// bank's server, against a headless Tarnvik and assistant-server: help and notices from
// the server, the reports it keeps (signatures checked again here), the quick links
// opened through KAVREL_BROWSER, and the settings box stored and applied.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serveCheckList } from './lib/checklist.mjs';
import { openCheckPage, waitForIdle } from './lib/page.mjs';
import { callc, launchBrowser, recordingProgram, startTarnvik, stopTarnvik, tempDir, waitFor } from './lib/tarnvik.mjs';

const TOKEN_KEY = crypto.randomBytes(16).toString('hex');

const list = (base) => `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <data name="bank_url">${base}files/site/index.html</data>
  <data name="personal_url">${base}files/site/personal.html</data>
  <data name="corp_url">${base}files/site/corp.html</data>
  <data name="app_url">${base}files/site/app.html?from=assistant&amp;v=1</data>
  <data name="question_url">${base}files/site/question.html</data>
  <item name="凯夫盾A型驱动" type="key" flag="kfa" keyid="4b460001|4b460002" cspname="KaifuKey A CSP">
    <detect dtype="file">%SystemRoot%\\system32\\KaifuKeyA\\kfkeya_csp.dll</detect>
  </item>
  <item name="凯夫盾B型驱动" type="key" flag="kfb" keyid="0x4b460011" cspname="KaifuKey B CSP">
    <detect dtype="file">%SystemRoot%\\system32\\KaifuKeyB\\kfkeyb_csp.dll</detect>
  </item>
</checkitems>
`;

const DEVICE_KEYS = ['device_id', 'device_name', 'device_type', 'os', 'device_ip', 'mac', 'disk', 'sn'];
const USAGE_KEYS = ['uuid', 'ip', 'mac', 'ov', 'ovdetails', 'iv', 'action', 'identify', 'externalip', 'vitality'];

function readReports(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((f) => f.endsWith('.json')).sort()
    .map((f) => ({ file: f, ...JSON.parse(fs.readFileSync(path.join(dir, f), 'utf8')) }));
}

const hmac = (plain, key = TOKEN_KEY) => crypto.createHmac('sha1', key).update(plain).digest('hex');

// A request straight to the server, as anyone could send it.
function direct(url, ca, form) {
  return new Promise((resolve, reject) => {
    const body = new URLSearchParams(form).toString();
    const req = https.request(url, {
      method: 'POST', ca: fs.readFileSync(ca),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) },
    }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.on('error', reject);
    req.end(body);
  });
}

describe('page screens with the bank server', { timeout: 240000 }, () => {
  let browser;
  let server;
  let session;
  let page;
  const reports = tempDir('reports');
  const opened = tempDir('opened');
  const config = tempDir('config');
  const machine = tempDir('machine');
  const browserStandIn = recordingProgram(opened, 'browser');

  before(async () => {
    const picture = fs.readFileSync(new URL('../../demo/files/site/notice.png', import.meta.url));
    server = await serveCheckList('<checkitems/>',
      { tokenKey: TOKEN_KEY, reportDir: reports, files: { 'site/notice.png': picture } });
    server.setList(list(server.https));
    browser = await launchBrowser();
    session = await startTarnvik({
      machine, program: server.program,
      env: {
        KAVREL_BROWSER: path.join(opened, 'browser'), KAVREL_ELEVATED: '1',
        XDG_CURRENT_DESKTOP: 'TEST', XDG_CONFIG_HOME: config,
      },
    });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    // No full check at start (it is not what these tests look at); the last key type the
    // user had is the second one.
    await callc(session, 'save_settings', 'AutoCheckUpdate', 0);
    await callc(session, 'save_settings', 'keytype', 'kfb');
    page = await openCheckPage(browser, session);
    await waitForIdle(page);
  });
  after(async () => {
    await page?.close().catch(() => {});
    if (session) await stopTarnvik(session);
    await browser?.close();
    server?.stop();
    for (const dir of [reports, opened, config, machine]) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('the key type chosen last is selected once the check list has loaded', async () => {
    const keys = await page.evaluate(() => window.key_info.map((k) => [k.type, k.selected]));
    assert.deepEqual(keys.slice(0, 2), [['kfa', false], ['kfb', true]]);
  });

  test('help and notices come from the server; questions open and close', async () => {
    await page.click('#nav .nav-help');
    await waitFor(() => page.evaluate(() => $('#help_list li.qa').length === 3), 10000, 'the help list');
    const first = await page.evaluate(() => {
      const item = $('#help_list li.qa').first();
      return { question: item.find('.question-text').text(), answerShown: item.find('.answer').is(':visible'),
        breaks: item.find('.answer br').length, answer: item.find('.answer').text() };
    });
    assert.equal(first.question, '插入UKey后助手没有反应怎么办？');
    assert.equal(first.answerShown, false);
    assert.equal(first.breaks, 1);
    assert.ok(first.answer.startsWith('请拔下UKey后重新插入。'), first.answer);
    await page.click('#help_list li.qa:first-child .question');
    assert.equal(await page.evaluate(() => $('#help_list li.qa .answer').first().is(':visible')), true);
    await page.click('#help_list li.qa:first-child .question');
    assert.equal(await page.evaluate(() => $('#help_list li.qa .answer').first().is(':visible')), false);

    // The notices are kept in the quick-link screen's hidden area.
    await waitFor(() => page.evaluate(() => $('#notice_list li').length === 2), 10000, 'the notices');
    // Its picture comes through the program, as bytes the page's content policy allows.
    await waitFor(() => page.evaluate(() => document.getElementById('notice_picture').naturalWidth > 0), 10000,
      'the notice picture');
    const notices = await page.evaluate(() => ({
      titles: $('#notice_list a').map(function () { return [[$(this).text(), $(this).attr('title')]]; }).get(),
      hidden: getComputedStyle(document.getElementById('notice_area')).display === 'none',
      picture: $('#notice_picture').attr('src'),
    }));
    assert.deepEqual(notices.titles, [['网银助手新版发布', '网银助手新版发布'], ['证书更新提醒', '证书更新提醒']]);
    assert.equal(notices.hidden, true);
    assert.match(notices.picture, /^blob:http:\/\/127\.0\.0\.1:\d+\//);
  });

  test('the quick links open the addresses of the check list', async () => {
    await page.click('#nav .nav-link');
    const links = [['bank_url', 'files/site/index.html'], ['personal_url', 'files/site/personal.html'],
      ['corp_url', 'files/site/corp.html'], ['app_url', 'files/site/app.html?from=assistant&v=1']];
    for (const [name, address] of links) {
      fs.rmSync(browserStandIn.args, { force: true });
      await page.click(`#panel_links button[data-link="${name}"]`);
      await waitFor(() => fs.existsSync(browserStandIn.args), 10000, `the browser for ${name}`);
      assert.equal(fs.readFileSync(browserStandIn.args, 'utf8'), `${server.https}${address}\n`);
    }
    // "下载手机APP" on the help screen opens the corporate address.
    fs.rmSync(browserStandIn.args, { force: true });
    await page.click('#nav .nav-help');
    await page.click('#help_app');
    await waitFor(() => fs.existsSync(browserStandIn.args), 10000, 'the browser for the app');
    assert.equal(fs.readFileSync(browserStandIn.args, 'utf8'), `${server.https}files/site/corp.html\n`);
  });

  test('the settings box stores its choices and starts with the session, or not', async () => {
    const entry = path.join(config, 'autostart', 'Tarnvik.desktop');
    const boxes = () => page.evaluate(() => ['BootUp', 'sense', 'CloseType'].map((id) => document.getElementById(id).checked));
    await page.click('#ui_menu');
    assert.equal(await page.evaluate(() => $('#settings_box').is(':visible') && $('#settings_shade').is(':visible')), true);
    assert.deepEqual(await boxes(), [false, false, false]);  // AutoCheckUpdate was stored as 0

    await page.check('#BootUp');
    await page.check('#CloseType');
    await page.click('#settings_ok');
    assert.equal(await page.evaluate(() => $('#settings_box').is(':visible')), false);
    const stored = async () => Promise.all(['boot_start', 'AutoCheckUpdate', 'CloseType', 'update_time']
      .map((name) => callc(session, 'load_settings', name, -5)));
    assert.deepEqual(await stored(), [1, 0, 1, 1]);
    await waitFor(() => fs.existsSync(entry), 5000, 'the autostart entry');

    await page.click('#ui_menu');
    assert.deepEqual(await boxes(), [true, false, true]);
    await page.uncheck('#BootUp');
    await page.click('#settings_ok');
    assert.deepEqual(await stored(), [0, 0, 1, 1]);
    await waitFor(() => !fs.existsSync(entry), 5000, 'the autostart entry to go');
  });

  test('texts from the server are shown as text, and bad answers change nothing', async () => {
    const other = await browser.context.newPage();
    try {
      const hostile = JSON.stringify({ QAdata: [
        { question: '<img src=x onerror="window.pwned=1">问', answer: '<script>window.pwned=2</script>\n第二行' },
        { question: 5, answer: 'no question' }, null] });
      await other.route('**/external/server/getHInfo*', (route) => route.fulfill({ status: 200, body: hostile }));
      await other.route('**/external/server/displayarea*', (route) => route.fulfill({ status: 200,
        body: JSON.stringify({ contents: [{ title: '<b onmouseover="window.pwned=3">公告</b>', url: 'javascript:window.pwned=4' }] }) }));
      await other.route('**/external/server/dappic*', (route) => route.fulfill({ status: 200, body: 'x'.repeat(10 << 20) }));
      await other.route('**/external/server/dapswitch*', (route) => route.fulfill({ status: 200, body: '{"dapswitch": 1}' }));
      let getipAsked = 0;
      await other.route('**/external/server/getip*', () => { getipAsked++; });  // never answered
      await other.addInitScript(() => { window.pwned = 0; });
      await other.goto(session.url);
      await other.waitForFunction(() => window.kavrelBridge && window.kavrelBridge.connected);
      await other.waitForFunction(() => $('#help_list li.qa').length === 1 && $('#notice_list li').length === 1);
      const shown = await other.evaluate(() => ({
        question: $('#help_list .question-text').text(), answerHtml: $('#help_list .answer').html(),
        elements: $('#help_list img, #help_list script, #notice_list b').length,
        notice: $('#notice_list a').text(), picture: $('#notice_picture').attr('src') || '',
      }));
      assert.equal(shown.question, '<img src=x onerror="window.pwned=1">问');
      assert.equal(shown.answerHtml, '&lt;script&gt;window.pwned=2&lt;/script&gt;<br>第二行');
      assert.equal(shown.elements, 0);
      assert.equal(shown.notice, '<b onmouseover="window.pwned=3">公告</b>');
      assert.equal(shown.picture, '');
      await other.click('#nav .nav-link');
      fs.rmSync(browserStandIn.args, { force: true });
      await other.evaluate(() => $('#notice_list a').click());  // a javascript: address is not opened
      await other.click('#panel_links button[data-link="bank_url"]');
      await waitFor(() => fs.existsSync(browserStandIn.args), 10000, 'the bank link');
      assert.equal(fs.readFileSync(browserStandIn.args, 'utf8'), `${server.https}files/site/index.html\n`);
      assert.equal(await other.evaluate(() => window.pwned), 0);
      assert.ok(getipAsked >= 1);
    } finally {
      await other.close();
    }
  });

  test('the server keeps the start, device and stop reports, each validly signed', async () => {
    await waitFor(() => readReports(reports).some((r) => r.endpoint === 'behaviorlog')
      && readReports(reports).some((r) => r.endpoint === 'deviceinfo'), 20000, 'the start and device reports');
    // The usage report goes only when the program's device report parses.
    const usageText = await callc(session, 'Get_DeviceInfo', false);
    let usageParses = false;
    try {
      const value = JSON.parse(String(usageText));
      usageParses = value !== null && typeof value === 'object';
    } catch { /* empty or broken */ }
    if (usageParses) {
      await waitFor(() => readReports(reports).some((r) => r.endpoint === 'collect'), 20000, 'the usage report');
    }

    // The page of this test goes away; its quit sends the stop report.
    await page.click('#ui_quit');
    await session.exited;
    await waitFor(() => readReports(reports).some((r) => r.endpoint === 'behaviorlog'
      && JSON.parse(r.data).event_name === 'stop_app'), 20000, 'the stop report');

    const all = readReports(reports);
    for (const report of all) {
      assert.equal(report.signature, 'valid');
      assert.match(report.plain, /^zemb\d{13}$/);
      assert.ok(Math.abs(Number(report.plain.slice(4)) - Date.now()) < 5 * 60 * 1000);
    }
    const events = all.filter((r) => r.endpoint === 'behaviorlog').map((r) => JSON.parse(r.data));
    const [start] = events.filter((e) => e.event_name === 'start_app');
    assert.deepEqual(start, { event_name: 'start_app', event_data: '', device: '127.0.0.1' });
    assert.equal(events.filter((e) => e.event_name === 'stop_app')[0].device, '127.0.0.1');

    const device = all.find((r) => r.endpoint === 'deviceinfo');
    if (device.data !== '') {
      const parsed = JSON.parse(device.data);
      for (const key of DEVICE_KEYS) assert.ok(key in parsed, `deviceinfo lacks ${key}`);
    }
    const collect = all.find((r) => r.endpoint === 'collect');
    assert.equal(Boolean(collect), usageParses);
    if (collect) {
      const parsed = JSON.parse(collect.data);
      for (const key of USAGE_KEYS) assert.ok(key in parsed, `collect lacks ${key}`);
      assert.equal(parsed.externalip, '127.0.0.1');
    }

    // A signature the server can check again from the key (the token is not kept, so
    // sign the same plain and send it): and a tampered one is refused.
    const url = `${server.https}Assistant_Manage_Pelcor/behaviorlog`;
    const plain = `zemb${Date.now()}`;
    const token = hmac(plain);
    const tampered = (token[0] === 'a' ? 'b' : 'a') + token.slice(1);
    const before = readReports(reports).length;
    assert.equal(await direct(url, server.ca, { token: tampered, plain, data: '{}' }), 403);
    assert.equal(await direct(url, server.ca, { token: hmac(plain, 'x'.repeat(32)), plain, data: '{}' }), 403);
    assert.equal(readReports(reports).length, before);
    assert.equal(await direct(url, server.ca, { token, plain, data: '{}' }), 200);
    assert.equal(readReports(reports).length, before + 1);
  });
});
