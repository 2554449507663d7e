// Start, single instance and exit of a headless Tarnvik, and what it leaves behind: the
// tray program on exit, its settings, its log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import {
  callc, callcWire, copyProgram, launchBrowser, openPage, parsePageUrl, recordingProgram, request, sleep,
  startTarnvik, stopTarnvik, tempDir, waitFor, windowsPath, within,
} from './lib/tarnvik.mjs';

const cleanups = [];
function scratch(prefix) {
  const dir = tempDir(prefix);
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()();
});
function track(session) {
  cleanups.push(() => stopTarnvik(session));
  return session;
}

// A program folder of its own: Tarnvik and a stand-in Ostrel that records how it was
// started.
function programFolder() {
  const dir = scratch('bin');
  const program = copyProgram(dir);
  const ostrel = recordingProgram(dir, 'Ostrel');
  return { dir, program, ostrel };
}

describe('lifetime', { timeout: 120000 }, () => {
  test('a second instance on the same computer exits at once', async () => {
    const machine = scratch('machine');
    const first = track(await startTarnvik({ machine }));
    assert.ok(first.url);
    const second = track(await startTarnvik({ machine }));
    assert.equal(second.url, undefined, 'the second instance announced a page');
    assert.equal(await second.exited, 0);
    assert.deepEqual(second.stdoutLines, []);
    assert.deepEqual(second.modalLines, []);
    // The first one goes on unchanged; another computer has its own instance.
    assert.equal(await callc(first, 'load_settings', 'x', 'alive'), 'alive');
    const elsewhere = track(await startTarnvik({ machine: scratch('machine') }));
    assert.ok(elsewhere.url);
  });

  test('the quit command ends the program and, with CloseType 1, starts Ostrel', async () => {
    const { dir, program, ostrel } = programFolder();
    const session = track(await startTarnvik({ machine: scratch('machine'), program }));
    await callc(session, 'save_settings', 'CloseType', 1);
    await callc(session, 'quit').catch(() => {});  // the program may end before it answers
    assert.equal(await session.exited, 0);
    await waitFor(() => fs.existsSync(ostrel.args), 10000, 'Ostrel to start');
    // "<folder>\Ostrel.exe" Tarnvik 103 102 199 0: the program's file name comes first.
    assert.deepEqual(fs.readFileSync(ostrel.args, 'utf8').split('\n').slice(0, -1), ['Tarnvik', '103', '102', '199', '0']);
    // Processes the program starts see AppPath, the program's folder.
    assert.equal(fs.readFileSync(ostrel.env, 'utf8').trim(), windowsPath(dir));
  });

  test('without CloseType 1 nothing is left running', async () => {
    for (const closeType of [undefined, 0, 2]) {
      const { program, ostrel } = programFolder();
      const session = track(await startTarnvik({ machine: scratch('machine'), program }));
      if (closeType !== undefined) await callc(session, 'save_settings', 'CloseType', closeType);
      await callc(session, 'quit').catch(() => {});
      assert.equal(await session.exited, 0);
      await sleep(500);
      assert.equal(fs.existsSync(ostrel.args), false, `CloseType ${closeType}`);
    }
  });

  test('when the dialog cannot be created the exit sequence still runs', async () => {
    const { program, ostrel } = programFolder();
    const machine = scratch('machine');
    const first = track(await startTarnvik({ machine, program }));
    await callc(first, 'save_settings', 'CloseType', 1);
    await callc(first, 'quit').catch(() => {});
    assert.equal(await first.exited, 0);
    await waitFor(() => fs.existsSync(ostrel.args), 10000, 'Ostrel after the first run');
    fs.rmSync(ostrel.args);

    // A bridge port that is no port: no dialog, no page, no message loop.
    const failed = track(await startTarnvik({ machine, program, env: { TARNVIK_PORT: 'none' } }));
    assert.equal(await failed.exited, 0);
    assert.equal(failed.url, undefined);
    assert.deepEqual(failed.modalLines, []);
    await waitFor(() => fs.existsSync(ostrel.args), 10000, 'Ostrel after the failed start');
    assert.deepEqual(fs.readFileSync(ostrel.args, 'utf8').split('\n').slice(0, -1), ['Tarnvik', '103', '102', '199', '0']);
    // The single instance was released on the way out.
    const third = track(await startTarnvik({ machine, program }));
    assert.ok(third.url);
    await callc(third, 'save_settings', 'CloseType', 0);
    await callc(third, 'quit').catch(() => {});
    assert.equal(await third.exited, 0);
  });

  test('quit from the serial worker ends the program without waiting for a message', async () => {
    const session = track(await startTarnvik({ machine: scratch('machine') }));
    const queued = await request(session, 'POST', '/external/asyncallc', {
      body: { page: 'e2e', seq: 0, callback: null, name: { vt: 8, v: 'quit' }, args: [] },
    });
    assert.equal(queued.status, 202);
    assert.equal(await within(session.exited, 15000, 'still running'), 0);
  });

  test('restart_app starts a new instance and leaves Ostrel alone', async () => {
    const { program, ostrel } = programFolder();
    const machine = scratch('machine');
    const session = track(await startTarnvik({ machine, program }));
    await callc(session, 'save_settings', 'CloseType', 1);
    await callc(session, 'restart_app').catch(() => {});
    assert.equal(await session.exited, 0);
    // The new instance writes to the same output; it got the single instance.
    const restarted = { ...session, ...parsePageUrl(await session.nextPage()) };
    assert.notEqual(restarted.port, session.port);
    assert.equal(await callc(restarted, 'load_settings', 'CloseType', 0), 1);
    assert.equal(await callc(restarted, 'do_extra_startup'), 'Normal');
    assert.equal(fs.existsSync(ostrel.args), false);
    // End it without leaving the tray behind either.
    await callc(restarted, 'save_settings', 'CloseType', 0);
    await callc(restarted, 'quit').catch(() => {});
    await waitFor(() => callc(restarted, 'quit').then(() => false, () => true), 10000, 'the new instance to end');
    await sleep(300);
    assert.equal(fs.existsSync(ostrel.args), false);
  });

  test('do_extra_startup returns the one first-screen argument', async () => {
    for (const [args, expected] of [[['ukey'], 'ukey'], [['two words'], 'two words'], [['scan', 'help'], 'Normal']]) {
      const session = track(await startTarnvik({ machine: scratch('machine'), args }));
      assert.deepEqual(await callcWire(session, 'do_extra_startup'), { vt: 8, v: expected }, args.join(' '));
      await stopTarnvik(session);
    }
  });
});

describe('commands of the application', { timeout: 120000 }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  test('ui_quit ends the process', async () => {
    const session = track(await startTarnvik({ machine: scratch('machine') }));
    const page = await openPage(browser, session);
    await page.click('#ui_quit');
    assert.equal(await within(session.exited, 15000, 'still running'), 0);
    await page.close();
  });

  test('settings keep their script types across save and load', async () => {
    const session = track(await startTarnvik({ machine: scratch('machine') }));
    const wire = async (...args) => callcWire(session, 'load_settings', ...args);
    await callc(session, 'save_settings', 'flag', true);
    await callc(session, 'save_settings', 'off', false);
    await callc(session, 'save_settings', 'count', 1);
    await callc(session, 'save_settings', 'name', 'js');
    assert.deepEqual(await wire('flag', false), { vt: 11, v: -1 });
    assert.deepEqual(await wire('flag', 0), { vt: 3, v: -1 });
    assert.deepEqual(await wire('off', true), { vt: 11, v: 0 });
    assert.deepEqual(await wire('count', false), { vt: 11, v: 1 });  // the stored 1, not VARIANT_TRUE
    assert.deepEqual(await wire('count', 0), { vt: 3, v: 1 });
    assert.deepEqual(await wire('name', ''), { vt: 8, v: 'js' });
    assert.deepEqual(await wire('name', 5), { vt: 3, v: 5 });  // a string is no integer
    assert.deepEqual(await wire('missing', 'dflt'), { vt: 8, v: 'dflt' });
    // The page sees them as its own values.
    const page = await openPage(browser, session);
    const seen = await page.evaluate(() => [
      window.external.callc('load_settings', 'flag', false),
      window.external.callc('load_settings', 'flag', 0),
      window.external.callc('load_settings', 'name', ''),
    ]);
    assert.deepEqual(seen, [true, -1, 'js']);
    await page.close();
  });

  test('argument errors show their message and change nothing', async () => {
    const session = track(await startTarnvik({ machine: scratch('machine') }));
    assert.deepEqual(await callcWire(session, 'load_settings', 'k', 1.5), { vt: 0 });
    assert.deepEqual(await callcWire(session, 'save_settings', 'k', 2.5), { vt: 0 });
    assert.deepEqual(await callcWire(session, 'save_settings', 7, 1), { vt: 0 });
    assert.equal(await callc(session, 'load_settings', 'k', 'unset'), 'unset');
    await waitFor(() => session.modalLines.length >= 3, 5000, 'the messages');
    const product = '凯夫银行网银助手';
    assert.deepEqual(session.modalLines.map((m) => [m.kind, m.icon, m.title, m.instruction, m.text]), [
      ['message', 'error', product, '错误', 'load_settings第3个参数使用了不支持的类型！'],
      ['message', 'error', product, '错误', 'save_settings第3个参数使用了不支持的类型！'],
      ['message', 'error', product, '错误', 'save_settings第2个参数应该为String类型！'],
    ]);
  });

  test('messagebox, set_Log and open_ie reach the user, the log and the browser', async () => {
    const { dir, program } = programFolder();
    const browserStandIn = recordingProgram(dir, 'browser');
    const session = track(await startTarnvik({
      machine: scratch('machine'), program, env: { KAVREL_BROWSER: path.join(dir, 'browser') },
    }));
    await callc(session, 'messagebox', '检查完成', 1);
    await callc(session, 'set_Log', '页面日志 line');
    // Neither a non-string log text nor the page's trace writes anything.
    await callc(session, 'set_Log', 5);
    await callc(session, 'set_Log');
    await callc(session, 'debug_print', 'trace text', true);
    await callc(session, 'open_ie', 'C:\\Windows\\System32\\cmd.exe');  // not a web address: ignored
    await callc(session, 'open_ie', 'https://bank.example/notice?id=7');
    await waitFor(() => session.modalLines.length >= 1, 5000, 'the message');
    assert.deepEqual(session.modalLines.map((m) => [m.icon, m.instruction, m.text]), [['information', '', '检查完成']]);
    const log = fs.readFileSync(path.join(dir, 'Log.log'));
    assert.match(log.toString('utf8'), /^\(\d+\) \d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d\.\d{3}000: 页面日志 line\r\n$/);
    await waitFor(() => fs.existsSync(browserStandIn.args), 10000, 'the browser');
    assert.deepEqual(fs.readFileSync(browserStandIn.args, 'utf8'), 'https://bank.example/notice?id=7\n');
  });
});
