// The check list end to end: packed by kavrel-pack (and by the openssl command line),
// served over HTTPS by assistant-server, loaded by a headless Tarnvik through get_config,
// then checked and repaired through the bridge, with the results read back by the
// registry and service tools.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { installDisabledAddOn, runTool as run, serveCheckList } from './lib/checklist.mjs';
import {
  copyProgram, request, startTarnvik, stopTarnvik, tempDir, toWire, fromWire, waitFor, windowsPath,
} from './lib/tarnvik.mjs';

const GUID = '{6F1E2D3C-4B5A-4978-8E9D-0A1B2C3D4E5F}';
const TOOL_BYTES = Buffer.from('MZ stand-in for the bank tool, version 2\n');
const sha1 = (bytes) => crypto.createHash('sha1').update(bytes).digest('hex');

function checkList(toolUrl) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="registry">
    <entry type="reg_dword" name="Level" value="3">HKCU\\Software\\KavrelTest</entry>
  </config>
  <config type="service"><entry>KavrelTestSvc</entry></config>
  <config type="file">
    <entry remote="${toolUrl}" sha1="${sha1(TOOL_BYTES)}">%SystemRoot%\\kavrel-tool.dll</entry>
  </config>
  <data name="bank_url">https://bank.example/</data>
  <item name="注册表设置" type="setting" flag="reg">
    <detect dtype="registry" type="reg_dword" name="Level" value="3">HKCU\\Software\\KavrelTest</detect>
  </item>
  <item name="安全控件" type="control" flag="safe">
    <detect dtype="clsid">${GUID}</detect>
  </item>
  <item name="后台服务" type="service" flag="svc">
    <detect dtype="service">KavrelTestSvc</detect>
  </item>
  <item name="银行工具" type="tool" flag="tool">
    <detect dtype="file" sha1="${sha1(TOOL_BYTES)}">%SystemRoot%\\kavrel-tool.dll</detect>
  </item>
  <item name="凯夫盾" type="key" flag="kfa" keyid="1234" cspname="Kavrel CSP"/>
</checkitems>
`;
}

// callc through the step exchange, answering every page call (setItemInfo, setKeyInfo)
// with an empty value and recording it as "name(a,b,c)".
async function callcRecording(session, name, ...args) {
  const pageCalls = [];
  const wireArgs = [0, 1, 2, 3].map((i) => toWire(args[i]));
  let res = await request(session, 'POST', '/external/callc', { body: { name: toWire(name), args: wireArgs } });
  for (;;) {
    assert.equal(res.status, 200);
    const step = JSON.parse(res.body);
    if ('done' in step) return { value: fromWire(step.done), pageCalls };
    const body = { callc: step.callc };
    if (step.call) {
      pageCalls.push(`${step.call.name}(${step.call.args.map(fromWire).join(',')})`);
      body.reply = { id: step.call.id, result: { vt: 0 } };
    }
    res = await request(session, 'POST', '/external/continue', { body });
  }
}

const check = async (session, arg) => JSON.parse((await callcRecording(session, 'do_check', arg)).value);
const fix = async (session, arg) => JSON.parse((await callcRecording(session, 'do_fix', arg)).value);

describe('check list through the bridge', { timeout: 240000 }, () => {
  let dir;
  let machine;
  let server;
  let env;

  before(async () => {
    server = await serveCheckList('<checkitems/>');
    dir = server.dir;
    machine = path.join(dir, 'machine');
    fs.writeFileSync(path.join(dir, 'files', 'tool.dll'), TOOL_BYTES);  // served as /files/tool.dll
    server.setList(checkList(`${server.https}files/tool.dll`));
    // Services are opened with all rights: the program runs elevated here.
    env = { KAVREL_MACHINE: machine, KAVREL_ELEVATED: '1' };
    run('kavrel-sc', ['create', 'KavrelTestSvc', 'binPath=', `${windowsPath('/usr/bin/sleep')} 600`], env);
  });

  after(() => {
    if (machine) {
      try { run('kavrel-sc', ['stop', 'KavrelTestSvc'], env); } catch { /* not running */ }
    }
    server?.stop();
  });

  async function start() {
    const session = await startTarnvik({ machine, program: server.program, env: { KAVREL_ELEVATED: '1' } });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    return session;
  }

  test('get_config loads the packed list over HTTPS and reports its items to the page', async () => {
    const session = await start();
    try {
      const { value, pageCalls } = await callcRecording(session, 'get_config');
      assert.equal(value, undefined);
      assert.deepEqual(pageCalls.slice(0, 3), ['setItemInfo(0,name,注册表设置)', 'setItemInfo(0,type,setting)',
        'setItemInfo(0,flag,reg)']);
      assert.deepEqual(pageCalls.slice(-7), ['setItemInfo(4,name,凯夫盾)', 'setItemInfo(4,type,key)',
        'setKeyInfo(0,name,凯夫盾)', 'setKeyInfo(0,type,kfa)', 'setKeyInfo(0,keyid,1234)',
        'setKeyInfo(0,cspname,Kavrel CSP)', 'setItemInfo(4,flag,kfa)']);
      assert.equal(pageCalls.length, 5 * 3 + 4);
      assert.equal((await callcRecording(session, 'get_data', 'bank_url')).value, 'https://bank.example/');
      assert.deepEqual(session.modalLines, []);
    } finally {
      await stopTarnvik(session);
    }
  });

  test('a list packed with the openssl command line by the same rules loads too', async () => {
    const work = path.join(dir, 'openssl');
    fs.mkdirSync(work);
    const keyText = Buffer.from('0123456789abcdef');  // 16 bytes: the buffer holds four copies
    const buffer = Buffer.concat([keyText, keyText, keyText, keyText]);
    fs.writeFileSync(path.join(work, 'key.txt'), keyText);
    execFileSync('openssl', ['pkeyutl', '-encrypt', '-pubin', '-inkey', path.join(dir, 'key.pem'),
      '-pkeyopt', 'rsa_padding_mode:pkcs1', '-in', path.join(work, 'key.txt'), '-out', path.join(work, 'key.bin')]);
    const xml = '<checkitems><data name="bank_url">https://openssl.example/</data>' +
      '<item name="命令行" type="x" flag="y"/></checkitems>';
    fs.writeFileSync(path.join(work, 'list.xml'), xml);
    execFileSync('openssl', ['enc', '-aes-256-cbc', '-K', buffer.subarray(0, 32).toString('hex'),
      '-iv', buffer.subarray(0, 16).toString('hex'), '-in', path.join(work, 'list.xml'),
      '-out', path.join(work, 'list.bin')]);
    const packed = Buffer.concat([fs.readFileSync(path.join(work, 'key.bin')), fs.readFileSync(path.join(work, 'list.bin'))]);
    const body = path.join(dir, 'checklist.body');
    const original = fs.readFileSync(body);
    // The server reads its list at every request.
    fs.writeFileSync(body, packed.toString('base64'));
    const session = await start();
    try {
      const { pageCalls } = await callcRecording(session, 'get_config');
      assert.deepEqual(pageCalls, ['setItemInfo(0,name,命令行)', 'setItemInfo(0,type,x)', 'setItemInfo(0,flag,y)']);
      assert.equal((await callcRecording(session, 'get_data', 'bank_url')).value, 'https://openssl.example/');
    } finally {
      fs.writeFileSync(body, original);
      await stopTarnvik(session);
    }
  });

  test('a list that cannot be fetched is reported and ends the program', async () => {
    const other = copyProgram(path.join(dir, 'unreachable'));
    // A port nobody listens on.
    fs.writeFileSync(path.join(dir, 'unreachable', 'deployment.ini'),
      `[deployment]\nrsa_private_key=${path.join(dir, 'key.der')}\nserver_base=https://127.0.0.1:9/Assistant_Manage_Pelcor/\n`);
    const session = await startTarnvik({ machine: tempDir('machine'), program: other });
    try {
      // The answer may never come: the program ends while it is being given.
      callcRecording(session, 'get_config').catch(() => {});
      await waitFor(() => session.modalLines.length > 0, 30000, 'the failure message');
      assert.equal(session.modalLines[0].text, '获取配置失败，请检查您的网络。');
      assert.equal(session.modalLines[0].instruction, '错误');
      assert.equal(await Promise.race([session.exited.then(() => 'ended'), new Promise((r) => setTimeout(r, 15000, 'running'))]),
        'ended');
    } finally {
      await stopTarnvik(session);
    }
  });

  test('registry, add-on, service and file: wrong, repaired, then in order', async () => {
    // The add-on is installed (for the 32-bit program) and its file is there, but the
    // browser has it switched off.
    installDisabledAddOn(machine, GUID, dir);
    const settings = `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\${GUID}`;

    const session = await start();
    try {
      await callcRecording(session, 'get_config');
      // Page statuses: 3 not installed, 1 disabled.
      assert.deepEqual(await check(session, 0), { index: 0, result: 3 });
      assert.deepEqual(await check(session, 1), { index: 1, result: 1 });
      assert.deepEqual(await check(session, 2), { index: 2, result: 3 });
      assert.deepEqual(await check(session, 3), { index: 3, result: 3 });
      assert.deepEqual(await check(session, 'registry'), { type: 'registry', result: false });

      // The exact texts, to the character.
      assert.equal((await callcRecording(session, 'do_check', 'service')).value, '{ "type" : "service", "result" : false}');
      assert.equal((await callcRecording(session, 'do_check', 2)).value, '{ "index" : 2, "result" : 3}');

      assert.deepEqual(await fix(session, 'registry'), { type: 'registry', result: true });
      assert.deepEqual(await fix(session, 1), { index: 1, result: 0 });
      assert.deepEqual(await fix(session, 'service'), { type: 'service', result: true });
      assert.deepEqual(await fix(session, 'file'), { type: 'file', result: true });

      for (const index of [0, 1, 2, 3]) assert.deepEqual(await check(session, index), { index, result: 0 });
      for (const type of ['registry', 'service', 'file']) assert.deepEqual(await check(session, type), { type, result: true });
    } finally {
      await stopTarnvik(session);
    }

    assert.match(run('kavrel-reg', ['query', 'HKCU\\Software\\KavrelTest', '/v', 'Level'], env), /Level\s+REG_DWORD\s+0x3/);
    assert.throws(() => run('kavrel-reg', ['query', settings], env));
    assert.match(run('kavrel-sc', ['query', 'KavrelTestSvc'], env), /STATE\s+:\s+4\s+RUNNING/);
    assert.deepEqual(fs.readFileSync(path.join(machine, 'drive_c', 'Windows', 'kavrel-tool.dll')), TOOL_BYTES);
  });
});
