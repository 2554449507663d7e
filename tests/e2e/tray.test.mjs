// The tray companion in a real notification area: Xvfb with tint2 as the tray host.
// Tarnvik's window, closed with "CloseType" 1, leaves Ostrel's icon in the tray; a right
// click opens its menu (kept as tests/e2e/.output/tray-menu.png, the picture of
// docs/tray-menu.png), and the menu's check item starts Tarnvik again with "scan" while
// Ostrel ends. Where a status notifier host is registered (a stand-in watcher on a
// private bus), the icon is a status notifier item whose menu is driven over D-Bus.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { runTool, serveCheckList } from './lib/checklist.mjs';
import { BIN_DIR, OUTPUT_DIR, sleep, startTarnvik, stopTarnvik, tempDir, waitFor } from './lib/tarnvik.mjs';

const PRODUCT = '凯夫银行网银助手';
const SETTINGS = 'HKCU\\Software\\Kavrel\\Tarnvik\\Settings';
const LIST = `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="registry"><entry type="reg_dword" name="Level" value="3">HKCU\\Software\\KavrelTray</entry></config>
</checkitems>
`;

function have(program) {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const tools = ['Xvfb', 'openbox', 'tint2', 'xdotool', 'import', 'convert', 'dbus-daemon', 'gdbus'];
const missing = tools.filter((t) => !have(t));
const skip = missing.length > 0 ? `needs ${missing}` : false;

// A helper that prints one line when ready (Xvfb's display number, dbus's address).
async function startWithLine(program, args, options = {}) {
  const proc = spawn(program, args, { stdio: ['ignore', 'pipe', 'ignore'], ...options });
  let text = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => { text += chunk; });
  const line = await waitFor(() => text.includes('\n') && text.split('\n')[0], 15000, program);
  return { line, stop: () => proc.kill() };
}

const x11 = (env, program, args) => execFileSync(program, args, { env, encoding: 'utf8' });

function search(env, args) {
  try {
    return x11(env, 'xdotool', ['search', ...args]).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

function geometry(env, id) {
  return Object.fromEntries(x11(env, 'xdotool', ['getwindowgeometry', '--shell', id]).trim().split('\n')
    .map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}

// Host processes whose command line runs this program file.
function processesOf(file) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      if (argv[0] === file) found.push({ pid: Number(pid), argv });
    } catch { /* ended meanwhile */ }
  }
  return found;
}

const WATCHER = path.join(BIN_DIR, '..', 'tests', 'kavrel-sni-watcher');

function gdbus(env, ...args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { env, encoding: 'utf8' });
}

let server;
before(async () => { if (!skip) server = await serveCheckList(LIST); });
after(() => server?.stop());

test('closing with CloseType 1 leaves the icon, whose menu starts Tarnvik again', { timeout: 180000, skip }, async () => {
  const home = tempDir('tray-home');
  const machine = tempDir('machine');
  const folder = path.dirname(server.program);
  const ostrel = path.join(folder, 'Ostrel');
  fs.copyFileSync(path.join(BIN_DIR, 'Ostrel'), ostrel);
  fs.chmodSync(ostrel, 0o755);
  const stops = [];
  let session;
  try {
    const xvfb = await startWithLine('Xvfb', ['-displayfd', '1', '-screen', '0', '1024x600x24', '-nolisten', 'tcp']);
    stops.push(xvfb.stop);
    const bus = await startWithLine('dbus-daemon', ['--session', '--nofork', '--print-address']);
    stops.push(bus.stop);
    const env = {
      ...process.env, DISPLAY: `:${xvfb.line.trim()}`, WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1', HOME: home,
      DBUS_SESSION_BUS_ADDRESS: bus.line.trim(), KAVREL_MACHINE: machine,
      // A user who is not an administrator: the check item carries the shield.
      KAVREL_ELEVATED: '0', KAVREL_DEBUG: 'shell',
    };
    // A window manager first: without one tint2 waits for one before it starts its tray.
    const openbox = spawn('openbox', [], { env, stdio: 'ignore' });
    stops.push(() => openbox.kill());
    // A panel that is only a tray, at the bottom of the screen.
    const tint2rc = path.join(home, 'tint2rc');
    fs.writeFileSync(tint2rc, 'rounded = 0\nborder_width = 0\nbackground_color = #2f4153 100\nborder_color = #000000 0\n' +
      'panel_items = S\npanel_size = 100% 30\npanel_position = bottom center horizontal\npanel_background_id = 1\n' +
      'systray_padding = 6 3 6\nsystray_icon_size = 22\n');
    const tint2 = spawn('tint2', ['-c', tint2rc], { env, stdio: 'ignore' });
    stops.push(() => tint2.kill());

    runTool('kavrel-reg', ['add', SETTINGS, '/v', 'CloseType', '/t', 'REG_DWORD', '/d', '1', '/f'], env);
    runTool('kavrel-reg', ['add', SETTINGS, '/v', 'IsFirstStart', '/t', 'REG_DWORD', '/d', '0', '/f'], env);
    session = await startTarnvik({ machine, program: server.program, headless: false, env });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    const window = await waitFor(() => search(env, ['--onlyvisible', '--name', `^${PRODUCT}$`])[0], 60000, 'the window');
    // The page's own close button, at the right end of its title bar.
    const g = geometry(env, window);
    await sleep(2000);
    x11(env, 'xdotool', ['mousemove', String(g.X + g.WIDTH - 24), String(g.Y + 20), 'click', '1']);
    assert.equal(await Promise.race([session.exited, sleep(20000).then(() => 'still running')]), 0);

    // Ostrel, started by the closing program, has its icon in tint2's tray (it may have
    // come before the tray host and been added again on "TaskbarCreated").
    await waitFor(() => /tray icon 100: action 0 -> 1/.test(session.stderr), 30000, `the icon; ${session.stderr}`);
    const [tray] = processesOf(ostrel);
    assert.ok(tray, 'Ostrel runs');
    assert.deepEqual(tray.argv.slice(1), ['Tarnvik', '103', '102', '199', '0']);
    const icon = await waitFor(() => search(env, ['--onlyvisible', '--name', `^${PRODUCT}$`])
      .find((id) => geometry(env, id).HEIGHT <= 32), 20000, 'the icon window');
    const at = geometry(env, icon);
    const panel = geometry(env, search(env, ['--class', 'tint2'])[0]);
    assert.ok(at.Y >= panel.Y && at.Y < panel.Y + panel.HEIGHT, `the icon is inside the panel: ${JSON.stringify(at)}`);

    // A right click opens the Simplified Chinese menu.
    x11(env, 'xdotool', ['mousemove', String(at.X + at.WIDTH / 2), String(at.Y + at.HEIGHT / 2), 'click', '3']);
    await waitFor(() => /TrackPopupMenu/.test(session.stderr) || search(env, ['--onlyvisible', '--class', 'Ostrel'])
      .some((id) => geometry(env, id).HEIGHT > 40), 10000, 'the menu');
    await sleep(700);
    fs.mkdirSync(OUTPUT_DIR, { recursive: true });
    const screen = path.join(OUTPUT_DIR, 'tray-screen.png');
    x11(env, 'import', ['-window', 'root', screen]);
    x11(env, 'convert', [screen, '-crop', `320x130+0+${panel.Y + panel.HEIGHT - 130}`, '+repage',
      path.join(OUTPUT_DIR, 'tray-menu.png')]);

    // Before the choice: the next Tarnvik should not leave another tray behind.
    runTool('kavrel-reg', ['add', SETTINGS, '/v', 'CloseType', '/t', 'REG_DWORD', '/d', '0', '/f'], env);
    // The first item, "网银检测", by keyboard: no guessing where it is drawn.
    x11(env, 'xdotool', ['key', 'Down', 'Return']);
    await waitFor(() => /TrackPopupMenu: command 32783/.test(session.stderr), 10000, `the choice; ${session.stderr}`);
    const started = await waitFor(() => processesOf(server.program)[0], 20000, 'Tarnvik again');
    assert.deepEqual(started.argv.slice(1), ['scan']);
    await waitFor(() => processesOf(ostrel).length === 0, 10000, 'Ostrel to end');
    await waitFor(() => search(env, ['--onlyvisible', '--name', `^${PRODUCT}$`]).length > 0, 60000, 'the new window');
    process.kill(started.pid, 'SIGKILL');
  } finally {
    for (const p of processesOf(ostrel)) process.kill(p.pid, 'SIGKILL');
    for (const p of processesOf(server.program)) process.kill(p.pid, 'SIGKILL');
    await stopTarnvik(session);
    while (stops.length) stops.pop()();
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(machine, { recursive: true, force: true });
  }
});

test('with a status notifier host the icon is an item whose menu starts Tarnvik', { timeout: 120000, skip }, async () => {
  const home = tempDir('tray-home');
  const machine = tempDir('machine');
  const folder = path.dirname(server.program);
  const ostrelFile = path.join(folder, 'Ostrel');
  fs.copyFileSync(path.join(BIN_DIR, 'Ostrel'), ostrelFile);
  fs.chmodSync(ostrelFile, 0o755);
  const stops = [];
  try {
    const xvfb = await startWithLine('Xvfb', ['-displayfd', '1', '-screen', '0', '1024x600x24', '-nolisten', 'tcp']);
    stops.push(xvfb.stop);
    const bus = await startWithLine('dbus-daemon', ['--session', '--nofork', '--print-address']);
    stops.push(bus.stop);
    const env = {
      ...process.env, DISPLAY: `:${xvfb.line.trim()}`, WAYLAND_DISPLAY: '', NO_AT_BRIDGE: '1', HOME: home,
      DBUS_SESSION_BUS_ADDRESS: bus.line.trim(), KAVREL_MACHINE: machine, KAVREL_DEBUG: 'shell',
      TARNVIK_HEADLESS: '1',
    };
    const watcher = spawn(WATCHER, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    stops.push(() => watcher.kill());
    let registered = '';
    watcher.stdout.setEncoding('utf8');
    watcher.stdout.on('data', (chunk) => { registered += chunk; });
    await waitFor(() => registered.includes('ready\n'), 10000, 'the watcher');

    // English: the menu with every screen.
    const ostrel = spawn(ostrelFile, ['Tarnvik', '103', '102', '199', '3'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    stops.push(() => ostrel.kill('SIGKILL'));
    let trace = '';
    ostrel.stderr.setEncoding('utf8');
    ostrel.stderr.on('data', (chunk) => { trace += chunk; });
    const ended = new Promise((resolve) => ostrel.on('exit', resolve));
    const [, name, item] = await waitFor(() => /^item: (\S+) (\S+)$/m.exec(registered), 20000, 'the item');
    const title = gdbus(env, '--dest', name, '--object-path', item, '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', 'Title');
    assert.match(title, new RegExp(PRODUCT));
    const menuPath = /objectpath '([^']+)'/.exec(gdbus(env, '--dest', name, '--object-path', item, '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu'))[1];
    // The window was asked for its menu once; the host has it before any click.
    const labels = await waitFor(() => {
      const layout = gdbus(env, '--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout',
        '--', '0', '-1', '[]');
      const found = [...layout.matchAll(/\((\d+), \{'label': <'([^']*)'>\}/g)].map((m) => [m[2], m[1]]);
      return found.length > 0 && Object.fromEntries(found);
    }, 10000, 'the menu');
    assert.deepEqual(Object.keys(labels), ['Scan', 'Cert.', 'Link', 'Help', 'Exit']);

    gdbus(env, '--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event', '--',
      labels['Cert.'], 'clicked', '<0>', '0');
    const started = await waitFor(() => processesOf(server.program)[0], 20000, `Tarnvik again; ${trace}`);
    assert.deepEqual(started.argv.slice(1), ['ukey']);
    assert.equal(await Promise.race([ended, sleep(10000).then(() => 'still running')]), 0);
    process.kill(started.pid, 'SIGKILL');
  } finally {
    for (const p of processesOf(server.program)) process.kill(p.pid, 'SIGKILL');
    while (stops.length) stops.pop()();
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(machine, { recursive: true, force: true });
  }
});

// CPU time used so far by a process, in clock ticks.
function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

test('without a display it waits quietly and ends with the session', { timeout: 60000, skip }, async () => {
  const machine = tempDir('machine');
  const folder = path.dirname(server.program);
  const ostrelFile = path.join(folder, 'Ostrel');
  fs.copyFileSync(path.join(BIN_DIR, 'Ostrel'), ostrelFile);
  fs.chmodSync(ostrelFile, 0o755);
  const env = { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', KAVREL_MACHINE: machine };
  const start = () => {
    const proc = spawn(ostrelFile, ['Tarnvik', '103', '102', '199', '0'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const run = { proc, stderr: '' };
    proc.stderr.setEncoding('utf8');
    proc.stderr.on('data', (chunk) => { run.stderr += chunk; });
    run.ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(code ?? signal)));
    return run;
  };
  try {
    for (let round = 0; round < 2; round++) {
      const run = start();
      await waitFor(() => /no notification area; waiting for "TaskbarCreated"/.test(run.stderr), 10000, 'the message');
      // Waiting costs nothing: no busy loop.
      const before = cpuTicks(run.proc.pid);
      await sleep(1500);
      assert.ok(cpuTicks(run.proc.pid) - before < 20, 'Ostrel spins while it waits');
      // The session ends: Ostrel ends cleanly, and the next one starts as the only one.
      run.proc.kill('SIGTERM');
      assert.equal(await Promise.race([run.ended, sleep(10000).then(() => 'still running')]), 0);
    }
  } finally {
    fs.rmSync(machine, { recursive: true, force: true });
  }
});
