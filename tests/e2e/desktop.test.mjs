// The desktop window under Xvfb: Tarnvik shows its page in the GTK window, and a
// screenshot of the screen is kept in tests/e2e/.output/desktop-window.png.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { OUTPUT_DIR, callc, sleep, startTarnvik, stopTarnvik, tempDir, waitFor } from './lib/tarnvik.mjs';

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

test('the desktop window shows the page', { timeout: 120000, skip: missing.length > 0 ? `needs ${missing}` : false }, async () => {
  const machine = tempDir('machine');
  const screen = await startXvfb();
  let session;
  try {
    session = await startTarnvik({
      machine, headless: false, wrapper: ['dbus-run-session', '--'],
      env: { DISPLAY: screen.display, NO_AT_BRIDGE: '1', WAYLAND_DISPLAY: '' },
    });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);

    // The window carries the product's name as its title.
    const windowId = await waitFor(() => {
      try {
        return x11(screen.display, 'xdotool', ['search', '--onlyvisible', '--name', `^${PRODUCT}$`]).toString().trim().split('\n')[0];
      } catch {
        return '';
      }
    }, 30000, 'the window');
    const geometry = Object.fromEntries(x11(screen.display, 'xdotool', ['getwindowgeometry', '--shell', windowId])
      .toString().trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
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

    await callc(session, 'quit').catch(() => {});
    assert.equal(await Promise.race([session.exited, sleep(15000).then(() => 'still running')]), 0);
  } finally {
    await stopTarnvik(session);
    screen.stop();
    fs.rmSync(machine, { recursive: true, force: true });
  }
});
