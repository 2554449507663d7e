// Running Tarnvik for the end-to-end tests: a headless program on a temporary machine
// root, a plain client of its bridge (the protocol the page's shim speaks), and Debian's
// chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { installNativeRecorder } from './recorder.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BIN_DIR = process.env.KAVREL_BIN_DIR || path.join(ROOT, process.env.BUILD_DIR || 'build', 'bin');
export const TARNVIK = path.join(BIN_DIR, 'Tarnvik');
export const OUTPUT_DIR = path.join(ROOT, 'tests', 'e2e', '.output');

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `kavrel-e2e-${prefix}-`));
}

// The Windows form of a host path, as the program sees it (Z: is the host's /).
export function windowsPath(hostPath) {
  return 'Z:' + hostPath.replace(/\//g, '\\');
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What `promise` resolves to, or `fallback` after ms; the timer ends with the wait, so
// that no test file stays alive for a timer nobody waits on.
export function within(promise, ms, fallback) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(fallback), ms);
    promise.then((value) => { clearTimeout(timer); resolve(value); }, (error) => { clearTimeout(timer); reject(error); });
  });
}

// Polls `check` until it returns a truthy value or `ms` pass.
export async function waitFor(check, ms = 10000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A copy of the program in a folder of its own (its Log.log and its neighbours, such as
// a stand-in Ostrel, stay there).
export function copyProgram(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const program = path.join(dir, 'Tarnvik');
  fs.copyFileSync(TARNVIK, program);
  fs.chmodSync(program, 0o755);
  return program;
}

// A shell script that records its arguments (one per line) and its AppPath into
// `<name>.args` and `<name>.env` beside itself.
export function recordingProgram(dir, name) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, '#!/bin/sh\n' +
    'here=$(dirname "$0")\n' +
    `printf '%s\\n' "$@" > "$here/${name}.args.tmp"\n` +
    `printf '%s\\n' "$AppPath" > "$here/${name}.env"\n` +
    `mv "$here/${name}.args.tmp" "$here/${name}.args"\n`);
  fs.chmodSync(file, 0o755);
  return { args: path.join(dir, `${name}.args`), env: path.join(dir, `${name}.env`) };
}

// Starts Tarnvik and waits for its "page:" line (or its end). Returns the session:
// { proc, url, port, token, stdoutLines, modalLines, exited, exitCode }.
export async function startTarnvik({ machine, program = TARNVIK, args = [], env = {}, headless = true,
                                     wrapper = null, timeoutMs = 20000 } = {}) {
  const fullEnv = { ...process.env, KAVREL_MACHINE: machine, ...env };
  if (headless) fullEnv.TARNVIK_HEADLESS = '1';
  else delete fullEnv.TARNVIK_HEADLESS;
  const command = wrapper ? wrapper[0] : program;
  const commandArgs = wrapper ? [...wrapper.slice(1), program, ...args] : args;
  // A process group of its own, so that a stop by signal also ends what a wrapper (such
  // as dbus-run-session) started: a survivor holding the output pipes would keep the
  // test file running for ever.
  const proc = spawn(command, commandArgs, { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const session = { proc, stdoutLines: [], modalLines: [], stderr: '', exitCode: undefined };
  session.exited = new Promise((resolve) => proc.on('exit', (code, signal) => {
    session.exitCode = code ?? signal;
    resolve(session.exitCode);
  }));
  const pages = [];
  let wake = () => {};
  lineReader(proc.stdout, (line) => {
    session.stdoutLines.push(line);
    if (line.startsWith('page: ')) { pages.push(line.slice(6)); wake(); }
  });
  lineReader(proc.stderr, (line) => {
    session.stderr += line + '\n';
    if (line.startsWith('modal: ')) session.modalLines.push(JSON.parse(line.slice(7)));
  });
  // Every further "page:" line: a program this one started with the same output (restart).
  session.nextPage = async (ms = timeoutMs) => waitFor(() => pages.length > session.pagesSeen && pages[session.pagesSeen++], ms, 'a page line');
  session.pagesSeen = 0;
  const first = await within(Promise.race([
    new Promise((resolve) => { wake = () => resolve(true); if (pages.length) resolve(true); }),
    session.exited.then(() => false),
  ]), timeoutMs, false);
  if (first) Object.assign(session, parsePageUrl(pages[session.pagesSeen++]));
  return session;
}

// A desktop start names its page without the bridge's token: token is null then.
export function parsePageUrl(url) {
  const match = /^http:\/\/127\.0\.0\.1:(\d+)(\/[^#]*)(?:#token=([0-9a-f]+))?$/.exec(url);
  if (!match) throw new Error(`unexpected page address ${url}`);
  return { url, port: Number(match[1]), path: match[2], token: match[3] ?? null };
}

function lineReader(stream, onLine) {
  let buffer = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      onLine(buffer.slice(0, end).replace(/\r$/, ''));
      buffer = buffer.slice(end + 1);
    }
  });
}

// Ends a session that is still running: through the bridge first, by signal after.
export async function stopTarnvik(session) {
  if (!session || session.exitCode !== undefined) return;
  if (session.token) await callc(session, 'quit').catch(() => {});
  const ended = await within(session.exited.then(() => true), 5000, false);
  if (!ended) {
    try {
      process.kill(-session.proc.pid, 'SIGKILL');
    } catch { /* the group has ended meanwhile */ }
    await session.exited;
  }
}

// --- the bridge as a plain client ---------------------------------------------------------

// JavaScript values in the wire form of script values (as the page's shim maps them).
export function toWire(value) {
  if (value && typeof value === 'object' && 'vt' in value) return value;  // already typed
  switch (typeof value) {
    case 'undefined': return { vt: 0 };
    case 'boolean': return { vt: 11, v: value ? -1 : 0 };
    case 'number':
      return Number.isInteger(value) && value >= -2147483648 && value <= 2147483647
        ? { vt: 3, v: value } : { vt: 5, v: value };
    case 'string': return { vt: 8, v: value };
    default:
      if (value === null) return { vt: 0 };
      throw new Error(`no wire form for ${value}`);
  }
}

// One HTTP request to the program; resolves { status, body }.
export function request(session, method, urlPath, { body, headers = {}, token = session.token } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body));
    const allHeaders = { Host: `127.0.0.1:${session.port}`, ...headers };
    if (token !== null) allHeaders['X-Kavrel-Token'] = token;
    if (data !== undefined) {
      allHeaders['Content-Type'] = 'application/json';
      allHeaders['Content-Length'] = Buffer.byteLength(data);
    }
    const req = http.request({ host: '127.0.0.1', port: session.port, method, path: urlPath, headers: allHeaders,
                               agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

// callc through the step exchange; resolves the command's value in its wire form. This
// client has no page functions: a page call step is answered as a missing function.
export async function callcWire(session, name, ...args) {
  const wireArgs = [0, 1, 2, 3].map((i) => toWire(args[i]));
  let res = await request(session, 'POST', '/external/callc', { body: { name: toWire(name), args: wireArgs } });
  for (;;) {
    if (res.status !== 200) throw Object.assign(new Error(`callc answered ${res.status}`), { status: res.status });
    const step = JSON.parse(res.body);
    if ('done' in step) return step.done;
    const body = { callc: step.callc };
    if (step.call) body.reply = { id: step.call.id, result: { vt: 0 }, hr: 0x80020006 | 0 };
    res = await request(session, 'POST', '/external/continue', { body });
  }
}

export async function callc(session, name, ...args) {
  const wire = await callcWire(session, name, ...args);
  return fromWire(wire);
}

export function fromWire(w) {
  switch (w.vt) {
    case 0: return undefined;
    case 11: return w.v !== 0;
    default: return w.v;
  }
}

// --- the browser ---------------------------------------------------------------------------

export const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Debian's chromium with a fresh profile.
export async function launchBrowser() {
  const profile = tempDir('chromium');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the program's page and waits until its bridge's event stream is connected.
// Without a check-list server the program ends when the page asks for its check list, so
// the page's get_config is answered with an empty list and its full check at start is
// left out (lib/recorder.mjs); every other command of the page goes to the program.
export async function openPage(browser, session) {
  const page = await browser.context.newPage();
  await page.addInitScript(installNativeRecorder, { items: [], sync: { 'load_settings AutoCheckUpdate': 0 } });
  await page.goto(session.url);
  await page.waitForFunction(() => window.kavrelBridge && window.kavrelBridge.connected);
  return page;
}
