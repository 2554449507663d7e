// The program's update of itself, end to end: a check list whose application record
// announces a newer build, served by assistant-server; the page's check after loading
// offers it, the program downloads the package with its progress on the page, runs it
// (it puts a build with a newer version resource in place of the program's file) and
// starts again, and the new process of the new build finds itself current. A package
// that cannot be downloaded shows the failure and the old program starts again intact.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import { runTool, serveCheckList } from './lib/checklist.mjs';
import { callc, launchBrowser, parsePageUrl, startTarnvik, tempDir, waitFor } from './lib/tarnvik.mjs';

const sha1 = (bytes) => crypto.createHash('sha1').update(bytes).digest('hex');

// The same program with version 1.0.0.1 in its version resource (fixed part and texts).
function newerBuild(program) {
  const bytes = Buffer.from(fs.readFileSync(program));
  // The fixed part follows the key "VS_VERSION_INFO" of the resource (the program's
  // code may hold the same signature and key among its constants, but never together).
  const signature = Buffer.from([0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00]);
  const key = Buffer.from('VS_VERSION_INFO\0', 'utf16le');
  const found = [];
  for (let k = bytes.indexOf(key); k >= 0; k = bytes.indexOf(key, k + 1)) {
    const candidate = bytes.indexOf(signature, k + key.length);
    if (candidate >= 0 && candidate <= k + key.length + 4) found.push(candidate);
  }
  assert.equal(found.length, 1, 'one version resource');
  const at = found[0];
  assert.equal(bytes.readUInt32LE(at + 12), 0, 'the program is 1.0.0.0');
  bytes.writeUInt32LE(1, at + 12);  // dwFileVersionLS
  bytes.writeUInt32LE(1, at + 20);  // dwProductVersionLS
  const oldText = Buffer.from('1.0.0.0', 'utf16le');
  for (let i = bytes.indexOf(oldText, at); i > 0 && i < at + 1024; i = bytes.indexOf(oldText, i)) {
    Buffer.from('1.0.0.1', 'utf16le').copy(bytes, i);
  }
  return bytes;
}

// The update's setup program: a shell script carrying the new build, which it puts in
// place of the program's file in one step (written beside it, then renamed over it).
function updatePackage(program, build) {
  const payload = zlib.gzipSync(build, { level: 1 });
  const header = (offset) => `#!/bin/sh
set -eu
prog='${program}'
tail -c +${String(offset).padStart(12, '0')} "$0" | gunzip > "$prog.new"
chmod 755 "$prog.new"
mv -f "$prog.new" "$prog"
exit 0
`;
  const length = Buffer.byteLength(header(0));
  return Buffer.concat([Buffer.from(header(length + 1)), payload]);
}

function updateList(packageBytes, address) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<checkitems base="BASE">
  <appinfo imperative="0">
    <detect dtype="file" version=">=1.0.0.1">%AppPath%\\Tarnvik</detect>
    <installer parameter="/S" sha1="${sha1(packageBytes)}">${address}</installer>
  </appinfo>
</checkitems>
`;
}

// Records every text the page's status line shows, and the update's progress reports.
function recordStatus() {
  window.statusTexts = [];
  window.updatePercents = [];
  document.addEventListener('DOMContentLoaded', () => {
    const setProgress = window.setProgress;
    window.setProgress = function (percent, index, ok) {
      if (index < 0) window.updatePercents.push(ok ? percent : -1);
      return setProgress.apply(this, arguments);
    };
    const line = document.getElementById('check_text');
    new MutationObserver(() => {
      const text = line.textContent;
      if (window.statusTexts[window.statusTexts.length - 1] !== text) window.statusTexts.push(text);
    }).observe(line, { childList: true, characterData: true, subtree: true });
  });
}

// The processes running the program's file now, other than `pid`.
function otherProcessesOf(program, pid) {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p) && Number(p) !== pid).filter((p) => {
    try {
      return fs.readlinkSync(`/proc/${p}/exe`) === program;
    } catch {
      return false;
    }
  });
}

// Ends the instance the update started (not a child of the test: it has no process here).
async function endRestarted(restarted) {
  await callc(restarted, 'quit').catch(() => {});
  await waitFor(() => callc(restarted, 'quit').then(() => false, () => true), 10000, 'the new instance to end');
}

describe('update', { timeout: 240000 }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  async function runUpdate(server, machine) {
    // No full check after loading: the status line is the update's alone.
    runTool('kavrel-reg', ['add', 'HKCU\\Software\\Kavrel\\Tarnvik\\Settings', '/v', 'AutoCheckUpdate', '/t',
      'REG_DWORD', '/d', '0', '/f'], { KAVREL_MACHINE: machine });
    const session = await startTarnvik({ machine, program: server.program, env: { TARNVIK_ANSWER: 'yes' } });
    const page = await browser.context.newPage();
    await page.addInitScript(recordStatus);
    await page.goto(session.url);
    assert.equal(await session.exited, 0);
    const statuses = await page.evaluate(() => window.statusTexts);
    const percents = await page.evaluate(() => window.updatePercents);
    await page.close();
    const restarted = { ...session, ...parsePageUrl(await session.nextPage()) };
    return { session, restarted, statuses, percents };
  }

  test('a newer build is offered, installed with its progress shown, and runs after the restart', async () => {
    const machine = tempDir('machine');
    const server = await serveCheckList('<checkitems/>');
    let restarted;
    try {
      const build = newerBuild(server.program);
      const pkg = updatePackage(server.program, build);
      fs.mkdirSync(path.join(server.dir, 'files', 'app'));
      fs.writeFileSync(path.join(server.dir, 'files', 'app', 'TarnvikUpdate.exe'), pkg);
      server.setList(updateList(pkg, 'app/TarnvikUpdate.exe').replaceAll('BASE', `${server.https}files/`));

      const run = await runUpdate(server, machine);
      restarted = run.restarted;
      // The offer was asked and answered.
      assert.ok(run.session.modalLines.some((m) => m.instruction === '发现更新' && m.text.includes('是否立即应用')));
      // The progress rose to the end in steps of two points or more. A final 100 right after
      // a reported 99 is not passed on, so the line ends on "更新完成" only when 100 was.
      const seen = `${run.statuses.join(' | ')} (${run.percents.join(' ')})`;
      const progress = run.statuses.filter((s) => s.startsWith('正在更新') || s.startsWith('更新'));
      assert.equal(progress[0], '正在更新duva...', seen);
      run.percents.slice(1).forEach((p, i) => assert.ok(p - run.percents[i] >= 2, seen));
      const last = run.percents[run.percents.length - 1];
      assert.ok(last >= 98, seen);
      assert.equal(progress[progress.length - 1], last === 100 ? '更新完成' : '正在更新duva...', seen);

      // The program's file is the new build, and a new process runs it.
      assert.ok(fs.readFileSync(server.program).equals(build));
      assert.equal(otherProcessesOf(server.program, run.session.proc.pid).length, 1);
      // Its detection finds it current.
      await callc(restarted, 'get_config');
      const before = run.session.modalLines.length;
      await callc(restarted, 'check_update', 1);
      assert.deepEqual(run.session.modalLines.slice(before).map((m) => [m.instruction, m.text]),
        [['无需更新', '应用程序为当前最新版本。']]);
    } finally {
      if (restarted) await endRestarted(restarted);
      server.stop();
      fs.rmSync(machine, { recursive: true, force: true });
    }
  });

  test('a failed download shows the failure and the old program starts again intact', async () => {
    const machine = tempDir('machine');
    const server = await serveCheckList('<checkitems/>');
    let restarted;
    try {
      const original = fs.readFileSync(server.program);
      const pkg = updatePackage(server.program, newerBuild(server.program));
      // The package is announced but the server answers 404.
      server.setList(updateList(pkg, 'app/missing.exe').replaceAll('BASE', `${server.https}files/`));

      const run = await runUpdate(server, machine);
      restarted = run.restarted;
      assert.equal(run.statuses[run.statuses.length - 1], '更新失败', run.statuses.join(' | '));
      assert.ok(fs.readFileSync(server.program).equals(original));
      assert.equal(otherProcessesOf(server.program, run.session.proc.pid).length, 1);
      assert.equal(await callc(restarted, 'do_extra_startup'), 'Normal');
      const log = fs.readFileSync(path.join(path.dirname(server.program), 'Log.log'));
      assert.ok(log.includes(Buffer.from('missing.exe')), 'the failed download is in the log');
    } finally {
      if (restarted) await endRestarted(restarted);
      server.stop();
      fs.rmSync(machine, { recursive: true, force: true });
    }
  });
});
