// Installing and removing the bank's software end to end: packages served by
// assistant-server, downloaded, verified and run by a headless Tarnvik on its emulated
// computer, driven through the bridge and through the page's own buttons; then every
// item of the demo check list installed and removed again.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { queryValue, serveCheckList, tool } from './lib/checklist.mjs';
import { openCheckPage, row, waitForIdle } from './lib/page.mjs';
import {
  ROOT, callc, fromWire, launchBrowser, request, startTarnvik, stopTarnvik, toWire, waitFor,
} from './lib/tarnvik.mjs';

const sha1 = (bytes) => crypto.createHash('sha1').update(bytes).digest('hex');
const PRODUCT_KEY = 'HKLM\\SOFTWARE\\KavrelBank\\Tool';
// Where a 32-bit program's view of the key lies, for the registry tool.
const PRODUCT_KEY_32 = 'HKLM\\SOFTWARE\\WOW6432Node\\KavrelBank\\Tool';
const UNINSTALL_KEY = 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KavrelBankTool';

// The bank tool's package: about 4 MiB (a script padded with comments), which puts the
// tool's file and registry value on the emulated computer, with an uninstaller that
// takes both away again.
function toolPackage() {
  const reg = tool('kavrel-reg');
  const script = `#!/bin/sh
set -eu
c=$KAVREL_MACHINE/drive_c
dir="$c/Program Files (x86)/KavrelBank"
mkdir -p "$dir"
echo 'bank tool 1.0' > "$dir/tool.dll"
KAVREL_ELEVATED=1 '${reg}' add '${PRODUCT_KEY}' /v Version /d 1.0 /f /reg:32 >/dev/null
cat > "$dir/uninst.exe" <<UNINSTALL
#!/bin/sh
KAVREL_ELEVATED=1 '${reg}' delete '${PRODUCT_KEY}' /f /reg:32
KAVREL_ELEVATED=1 '${reg}' delete '${UNINSTALL_KEY}' /f /reg:32
rm -f "$dir/tool.dll"
UNINSTALL
chmod +x "$dir/uninst.exe"
KAVREL_ELEVATED=1 '${reg}' add '${UNINSTALL_KEY}' /v UninstallString /d '"C:\\Program Files (x86)\\KavrelBank\\uninst.exe"' /f /reg:32 >/dev/null
exit 0
`;
  const line = `# ${'x'.repeat(61)}\n`;
  return Buffer.from(script + line.repeat(64 * 1024));
}

function toolList(packageBytes) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<checkitems base="BASE">
  <item name="银行工具" type="tool" flag="safe">
    <detect dtype="file">%ProgramFiles%\\KavrelBank\\tool.dll</detect>
    <detect dtype="registry" name="Version" type="reg_sz" value="1.0">${PRODUCT_KEY}</detect>
    <installer parameter="/S" sha1="${sha1(packageBytes)}">tool/setup.exe?rate=1048576</installer>
    <uninstaller type="regid">KavrelBankTool</uninstaller>
  </item>
  <item name="篡改的工具" type="tool" flag="bad">
    <detect dtype="file">%ProgramFiles%\\KavrelBank\\tool.dll</detect>
    <installer parameter="/S" sha1="${'0'.repeat(40)}">tool/setup.exe</installer>
  </item>
</checkitems>
`;
}

// callc through the step exchange, answering every page call with an empty value and
// recording it as [name, ...arguments].
async function callcRecording(session, name, ...args) {
  const pageCalls = [];
  let res = await request(session, 'POST', '/external/callc',
    { body: { name: toWire(name), args: [0, 1, 2, 3].map((i) => toWire(args[i])) } });
  for (;;) {
    assert.equal(res.status, 200);
    const step = JSON.parse(res.body);
    if ('done' in step) return { value: fromWire(step.done), pageCalls };
    const body = { callc: step.callc };
    if (step.call) {
      pageCalls.push([step.call.name, ...step.call.args.map(fromWire)]);
      body.reply = { id: step.call.id, result: { vt: 0 } };
    }
    res = await request(session, 'POST', '/external/continue', { body });
  }
}

const itemStatus = async (session, command, index) => JSON.parse((await callcRecording(session, command, index)).value).result;

// The served list with its base pointing at this server.
function setListFor(server, xml) {
  server.setList(xml.replaceAll('BASE', `${server.https}files/`));
}

// The program folder also holds the registry tool, as the demo's packages expect.
function addRegistryTool(server) {
  const target = path.join(path.dirname(server.program), 'kavrel-reg');
  fs.copyFileSync(tool('kavrel-reg'), target);
  fs.chmodSync(target, 0o755);
}

describe('installing and removing software', { timeout: 300000 }, () => {
  let server;
  let packageBytes;

  before(async () => {
    server = await serveCheckList('<checkitems/>');
    packageBytes = toolPackage();
    fs.mkdirSync(path.join(server.dir, 'files', 'tool'));
    fs.writeFileSync(path.join(server.dir, 'files', 'tool', 'setup.exe'), packageBytes);
    setListFor(server, toolList(packageBytes));
  });
  after(() => server?.stop());

  async function start(machine) {
    const session = await startTarnvik({ machine, program: server.program });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    return session;
  }

  test('a missing item is installed through the bridge with its progress, and a tampered package never runs', async () => {
    const machine = path.join(server.dir, 'machine-bridge');
    const session = await start(machine);
    try {
      await callcRecording(session, 'get_config');
      assert.equal(await itemStatus(session, 'do_check', 0), 3);

      // The tampered package's digest does not match: nothing is run, the row stays failed.
      assert.equal(await itemStatus(session, 'do_install', 1), 3);
      assert.equal(queryValue(machine, PRODUCT_KEY_32, 'Version'), null);
      const log = fs.readFileSync(path.join(path.dirname(server.program), 'Log.log'));
      assert.match(new TextDecoder('gbk').decode(log), /sha1不一致/);

      const { value, pageCalls } = await callcRecording(session, 'do_install', 0);
      assert.deepEqual(JSON.parse(value), { index: 0, result: 0 });
      const progress = pageCalls.filter(([name]) => name === 'setProgress');
      assert.ok(progress.length >= 10, `progress reports: ${JSON.stringify(progress)}`);
      for (const [, percent, index, ok] of progress) assert.deepEqual([index, ok], [0, true], `${percent}`);
      const percents = progress.map(([, percent]) => percent);
      assert.deepEqual(percents, [...percents].sort((a, b) => a - b));
      assert.equal(percents.at(-1), 100);
      assert.equal(queryValue(machine, PRODUCT_KEY_32, 'Version'), '1.0');
      assert.equal(await itemStatus(session, 'do_check', 0), 0);

      assert.equal(await itemStatus(session, 'do_uninstall', 0), 3);
      assert.equal(queryValue(machine, PRODUCT_KEY_32, 'Version'), null);
    } finally {
      await stopTarnvik(session);
    }
  });

  test('the page installs and uninstalls from the row while its bar moves and the bridge answers', async () => {
    const browser = await launchBrowser();
    // A package kept from the earlier test would be used again without a download.
    fs.rmSync(path.join(path.dirname(server.program), 'Download'), { recursive: true, force: true });
    const machine = path.join(server.dir, 'machine-page');
    const session = await start(machine);
    let page;
    try {
      await callc(session, 'save_settings', 'IsFirstStart', false);
      page = await openCheckPage(browser, session);
      await waitForIdle(page);
      assert.equal((await row(page, 'safe', { label: '_name' })).status, '未安装');

      await page.click('#safe_fix button');
      const bars = new Set();
      const answers = [];
      await waitFor(async () => {
        // The page's own synchronous call is answered while the installer's download runs.
        const sample = await page.evaluate(() => {
          const started = Date.now();
          nativeCall('load_settings', 'IsFirstStart', true);
          return { bar: document.getElementById('progressbar').getBoundingClientRect().width,
            answered: Date.now() - started, busy: window.StepQueue.busy() };
        });
        bars.add(sample.bar);
        answers.push(sample.answered);
        return !sample.busy;
      }, 120000, 'the install');
      assert.ok(bars.size >= 4, `bar widths seen: ${[...bars]}`);
      assert.ok(Math.max(...answers) < 5000, `slowest answer meanwhile: ${Math.max(...answers)} ms`);
      await waitForIdle(page);
      assert.equal(await page.textContent('#check_text'), '银行工具安装成功！');
      assert.deepEqual((await row(page, 'safe', { label: '_name' })).status, '已安装');

      await page.click('#safe_uninstall button');
      await waitForIdle(page);
      assert.equal(await page.textContent('#check_text'), '银行工具卸载成功！');
      assert.equal((await row(page, 'safe', { label: '_name' })).status, '未安装');
    } finally {
      await page?.close();
      await stopTarnvik(session);
      await browser.close();
    }
  });

  for (const arch of ['x64', 'x86']) {
    test(`every item of the demo check list installs and uninstalls on ${arch} Windows`, async () => {
      fs.cpSync(path.join(ROOT, 'demo', 'files'), path.join(server.dir, 'files'), { recursive: true });
      const demo = fs.readFileSync(path.join(ROOT, 'demo', 'checklist.xml'), 'utf8')
        .replace('base="https://127.0.0.1:8888/files/"', 'base="BASE"');
      setListFor(server, demo);
      addRegistryTool(server);
      const machine = path.join(server.dir, `machine-demo-${arch}`);
      const session = await startTarnvik({ machine, program: server.program, env: { KAVREL_MACHINE_ARCH: arch } });
      assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
      try {
        const { pageCalls } = await callcRecording(session, 'get_config');
        const names = pageCalls.filter(([name, , key]) => name === 'setItemInfo' && key === 'name').map(([, , , v]) => v);
        assert.equal(names.length, 5);
        for (let index = 0; index < names.length; ++index) {
          assert.equal(await itemStatus(session, 'do_check', index), 3, `${names[index]} before`);
          assert.equal(await itemStatus(session, 'do_install', index), 0, `${names[index]} installed`);
          assert.equal(await itemStatus(session, 'do_uninstall', index), 3, `${names[index]} removed`);
        }
      } finally {
        await stopTarnvik(session);
      }
    });
  }
});

