// Starting with the session and the vendor's add-on module, with the real program: the
// module is in the process from its start to its end, start_with_boot writes and
// removes the logon task, the Run value and, on a desktop session, the autostart entry.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';

import { ROOT, callc, startTarnvik, stopTarnvik, tempDir, waitFor } from './lib/tarnvik.mjs';

const ADDON = path.join(ROOT, process.env.BUILD_DIR || 'build', 'tests', 'kavrel-test-addon.so');
const BIN_DIR = path.join(ROOT, process.env.BUILD_DIR || 'build', 'bin');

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

// Where a 32-bit program on 64-bit Windows finds the vendor's module.
function modulePath(machine) {
  return path.join(machine, 'drive_c', 'Program Files (x86)', 'Common Files', 'Kavrel', 'Grelline', 'Vexmoor.dll');
}

function reg(machine, ...args) {
  return execFileSync(path.join(BIN_DIR, 'kavrel-reg'), args, {
    env: { ...process.env, KAVREL_MACHINE: machine }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
  });
}

async function quit(session) {
  await callc(session, 'quit').catch(() => {});
  await session.exited;
}

describe('session start and add-on module', { timeout: 120000 }, () => {
  test('the add-on module is loaded before the program starts and freed when it has ended', async () => {
    const machine = scratch('machine');
    const record = path.join(scratch('record'), 'record.txt');
    fs.mkdirSync(path.dirname(modulePath(machine)), { recursive: true });
    fs.copyFileSync(ADDON, modulePath(machine));
    const session = track(await startTarnvik({ machine, env: { KAVREL_TEST_ADDON_RECORD: record } }));
    assert.equal(fs.readFileSync(record, 'utf8'), 'loaded\n');
    // The hooks are the program's own: none is set, so the resets reach no module.
    assert.equal((await callc(session, 'reset_chrome')), undefined);
    assert.equal((await callc(session, 'reset_firefox')), undefined);
    await quit(session);
    assert.equal(fs.readFileSync(record, 'utf8'), 'loaded\nfreed\n');
  });

  test('a module that cannot be loaded is a log line and the program runs', async () => {
    const machine = scratch('machine');
    fs.mkdirSync(path.dirname(modulePath(machine)), { recursive: true });
    fs.writeFileSync(modulePath(machine), 'MZ not a module');
    const bin = scratch('bin');
    const program = path.join(bin, 'Tarnvik');
    fs.copyFileSync(path.join(BIN_DIR, 'Tarnvik'), program);
    fs.chmodSync(program, 0o755);
    const session = track(await startTarnvik({ machine, program }));
    assert.ok(session.url);
    await quit(session);
    assert.equal(session.exitCode, 0);
    const log = fs.readFileSync(path.join(bin, 'Log.log')).toString('latin1');
    assert.match(log, /Vexmoor\.dll,Error:193/);
  });

  test('start_with_boot registers the program with Windows and the desktop session, and removes it', async () => {
    const machine = scratch('machine');
    const config = scratch('config');
    const session = track(await startTarnvik({
      machine, env: { KAVREL_ELEVATED: '1', XDG_CURRENT_DESKTOP: 'TEST', XDG_CONFIG_HOME: config },
    }));
    const task = path.join(machine, 'drive_c', 'Windows', 'System32', 'Tasks', 'Tarnvik');
    const entry = path.join(config, 'autostart', 'Tarnvik.desktop');
    const runKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

    for (let i = 0; i < 2; i++) assert.equal(await callc(session, 'start_with_boot', true), undefined);
    const xml = fs.readFileSync(task).subarray(2).toString('utf16le');
    assert.match(xml, /<Command>Z:\\.*\\Tarnvik<\/Command>/);
    assert.match(xml, /<GroupId>S-1-5-32-544<\/GroupId>/);
    assert.match(reg(machine, 'query', runKey, '/v', 'Tarnvik'), /Tarnvik\s+REG_SZ\s+"Z:\\.*\\Tarnvik"/);
    assert.equal(fs.readdirSync(path.dirname(entry)).length, 1);
    execFileSync('desktop-file-validate', [entry]);  // throws on an invalid entry
    const text = fs.readFileSync(entry, 'utf8');
    assert.ok(text.includes(`"KAVREL_MACHINE=${machine}"`), text);
    assert.ok(text.includes(`"${path.join(ROOT, process.env.BUILD_DIR || 'build', 'bin', 'Tarnvik')}"`), text);

    assert.equal(await callc(session, 'start_with_boot', false), undefined);
    await waitFor(() => !fs.existsSync(task) && !fs.existsSync(entry), 5000, 'the task and the entry to go');
    assert.throws(() => reg(machine, 'query', runKey, '/v', 'Tarnvik'));
    await quit(session);
  });
});
