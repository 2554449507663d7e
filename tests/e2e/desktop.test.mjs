// The desktop window under Xvfb: Tarnvik shows its page in the GTK window, with its check
// list served by assistant-server. Screenshots are kept in tests/e2e/.output/: the screen
// (desktop-window.png) and the window after a full check (check-screen.png, the picture
// of docs/check-screen.png).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { installDisabledAddOn, runTool, serveCheckList } from './lib/checklist.mjs';
import { OUTPUT_DIR, startTarnvik, stopTarnvik, tempDir, waitFor, within } from './lib/tarnvik.mjs';

const PRODUCT = '凯夫银行网银助手';

function have(program) {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Xvfb on a display number it picks itself.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let text = '';
  xvfb.stdio[3].setEncoding('utf8');
  xvfb.stdio[3].on('data', (chunk) => { text += chunk; });
  const display = await waitFor(() => /^\d+\n/.test(text) && `:${text.trim()}`, 15000, 'Xvfb');
  return { display, stop: () => xvfb.kill() };
}

const x11 = (display, program, args) => execFileSync(program, args, { env: { ...process.env, DISPLAY: display } });

// The average colour of a rectangle of the screen, 0..1 per channel.
function meanColour(file, { x, y, width, height }) {
  const text = execFileSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage',
    '-format', '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]', 'info:']).toString();
  const [r, g, b] = text.trim().split(/\s+/).map(Number);
  return { r, g, b };
}

const tools = ['Xvfb', 'xdotool', 'import', 'convert', 'dbus-run-session'];
const missing = tools.filter((t) => !have(t));
const skip = missing.length > 0 ? `needs ${missing}` : false;

const SAFE_ADD_ON = '{5B1D3F52-A4C6-4E70-9B2C-3D4E5F607182}';
const SIGN_ADD_ON = '{5B1D3F52-A4C6-4E70-9B2C-3D4E5F607183}';
const SETTINGS_KEY = 'HKCU\\Software\\KavrelDesktop';
const LIST = `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="registry"><entry type="reg_dword" name="Level" value="3">${SETTINGS_KEY}</entry></config>
  <item name="网银安全控件" type="control" flag="safe"><detect dtype="clsid">${SAFE_ADD_ON}</detect></item>
  <item name="网银签名控件" type="control" flag="sign"><detect dtype="clsid">${SIGN_ADD_ON}</detect></item>
  <item name="凯夫盾A型驱动" type="key" flag="ft" keyid="096e0305" cspname="NXYCSP_64_FT"/>
</checkitems>
`;

let server;
before(async () => { if (!skip) server = await serveCheckList(LIST); });
after(() => server?.stop());

function windowGeometry(display, windowId) {
  return Object.fromEntries(x11(display, 'xdotool', ['getwindowgeometry', '--shell', windowId])
    .toString().trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

// Quits through the page's own close button at the right end of its title bar.
function clickClose(display, windowId) {
  const g = windowGeometry(display, windowId);
  x11(display, 'xdotool', ['mousemove', String(g.X + 800 - 24), String(g.Y + 20), 'click', '1']);
}

// Starts Tarnvik with its window on a fresh Xvfb screen; resolves { screen, session, windowId, geometry }.
async function startOnScreen(machine) {
  const screen = await startXvfb();
  // The traces of start-up, the commands and the checks tell where a check that never
  // ends stopped.
  const session = await startTarnvik({
    machine, program: server.program, headless: false, wrapper: ['dbus-run-session', '--'],
    env: { DISPLAY: screen.display, NO_AT_BRIDGE: '1', WAYLAND_DISPLAY: '', KAVREL_DEBUG: process.env.KAVREL_DEBUG || 'app,config,engine,system,user' },
  });
  assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
  // The bridge's token stays out of what a desktop start prints.
  assert.equal(session.token, null, session.url);
  // The window carries the product's name as its title.
  const windowId = await waitFor(() => {
    try {
      return x11(screen.display, 'xdotool', ['search', '--onlyvisible', '--name', `^${PRODUCT}$`]).toString().trim().split('\n')[0];
    } catch {
      return '';
    }
  }, 30000, 'the window');
  return { screen, session, windowId, geometry: windowGeometry(screen.display, windowId) };
}

test('the desktop window shows the page', { timeout: 120000, skip }, async () => {
  const machine = tempDir('machine');
  let screen;
  let session;
  try {
    let geometry;
    let windowId;
    ({ screen, session, windowId, geometry } = await startOnScreen(machine));
    // Fitted to the page's 800 x 580 frame and centred on the screen.
    assert.deepEqual([geometry.WIDTH, geometry.HEIGHT], [800, 580]);
    assert.deepEqual([geometry.X, geometry.Y], [(1280 - 800) / 2, (800 - 580) / 2]);

    // Once the page is drawn, its title bar is the page's blue, not a blank view.
    fs.mkdirSync(OUTPUT_DIR, { recursive: true });
    const shot = path.join(OUTPUT_DIR, 'desktop-window.png');
    const titleBar = { x: geometry.X + 150, y: geometry.Y + 5, width: 300, height: 20 };
    await waitFor(() => {
      x11(screen.display, 'import', ['-window', 'root', shot]);
      const c = meanColour(shot, titleBar);
      return c.b - c.r > 0.3;
    }, 30000, 'the page to be drawn');

    clickClose(screen.display, windowId);
    assert.equal(await within(session.exited, 15000, 'still running'), 0);
  } finally {
    await stopTarnvik(session);
    screen?.stop();
    fs.rmSync(machine, { recursive: true, force: true });
  }
});

test('the check screen after a full check', { timeout: 200000, skip }, async () => {
  const machine = tempDir('machine');
  // A computer whose registry setting is in order, with one add-on installed and one
  // switched off, that has had its first check already (no repair at start).
  const env = { KAVREL_MACHINE: machine };
  runTool('kavrel-reg', ['add', SETTINGS_KEY, '/v', 'Level', '/t', 'REG_DWORD', '/d', '3', '/f'], env);
  runTool('kavrel-reg', ['add', 'HKCU\\Software\\Kavrel\\Tarnvik\\Settings', '/v', 'IsFirstStart', '/t', 'REG_DWORD',
    '/d', '0', '/f'], env);
  installDisabledAddOn(machine, SAFE_ADD_ON, machine);
  runTool('kavrel-reg', ['delete', `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\${SAFE_ADD_ON}`,
    '/f'], env);
  installDisabledAddOn(machine, SIGN_ADD_ON, machine);
  let screen;
  let session;
  try {
    let windowId;
    ({ screen, session, windowId } = await startOnScreen(machine));
    fs.mkdirSync(OUTPUT_DIR, { recursive: true });
    const shot = path.join(OUTPUT_DIR, 'check-screen-full.png');
    let geometry;
    // The full check has run when its bar is full (the bar's right end, 310 pixels in,
    // is the bar's blue) and the verdict, hidden while it runs, is written again in red
    // or amber over the dark summary.
    await waitFor(() => {
      geometry = windowGeometry(screen.display, windowId);
      if (geometry.WIDTH !== 800 || geometry.HEIGHT !== 580) return false;
      x11(screen.display, 'import', ['-window', 'root', shot]);
      const bar = meanColour(shot, { x: geometry.X + 198 + 302, y: geometry.Y + 105, width: 6, height: 6 });
      const verdict = meanColour(shot, { x: geometry.X + 198, y: geometry.Y + 126, width: 300, height: 20 });
      return bar.b > 0.7 && bar.r < 0.5 && verdict.r > 0.2;
    }, 120000, 'the full check').catch((error) => {
      // What the program said, for a check that never ended.
      const log = path.join(path.dirname(server.program), 'Log.log');
      error.message += `\nstderr:\n${session.stderr.slice(-12000)}\nlog:\n${fs.existsSync(log) ? fs.readFileSync(log, 'latin1').slice(-4000) : ''}`;
      throw error;
    });
    execFileSync('convert', [shot, '-crop', `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`, '+repage',
      '-strip', path.join(OUTPUT_DIR, 'check-screen.png')]);
    clickClose(screen.display, windowId);
    await within(session.exited, 15000);
  } finally {
    await stopTarnvik(session);
    screen?.stop();
    fs.rmSync(machine, { recursive: true, force: true });
  }
});
