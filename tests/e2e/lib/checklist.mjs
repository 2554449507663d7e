// A check list served the way the bank serves it: packed with kavrel-pack for a fresh key
// pair and served over HTTPS by assistant-server, with a program folder whose
// deployment.ini points Tarnvik at that server.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { BIN_DIR, copyProgram, tempDir, waitFor, windowsPath } from './tarnvik.mjs';

export const tool = (name) => path.join(BIN_DIR, name);

export function runTool(name, args, env = {}) {
  return execFileSync(tool(name), args, { env: { ...process.env, ...env }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// Starts assistant-server with `xml` as its check list. Resolves
// { dir, https, ca, program, setList(xml), stop() }: `program` is a copy of Tarnvik set up for
// this server; setList packs another list (the server reads it at every request).
// With `tokenKey`, the deployment and the server share it for the page's signed
// requests, and the server keeps their reports in `reportDir`; `files` are extra files
// (name -> content) below the server's /files/.
export async function serveCheckList(xml, { tokenKey = null, reportDir = null, files: extraFiles = {} } = {}) {
  const dir = tempDir('checklist');
  const files = path.join(dir, 'files');
  fs.mkdirSync(files);
  for (const [name, content] of Object.entries(extraFiles)) {
    fs.mkdirSync(path.dirname(path.join(files, name)), { recursive: true });
    fs.writeFileSync(path.join(files, name), content);
  }
  const key = path.join(dir, 'key.der');
  const publicKey = path.join(dir, 'key.pem');
  // 2,048 bits keep the tests quick.
  runTool('kavrel-pack', ['keygen', '--bits', '2048', key, publicKey]);
  const body = path.join(dir, 'checklist.body');
  const setList = (text) => {
    fs.writeFileSync(path.join(dir, 'checklist.xml'), text);
    runTool('kavrel-pack', ['pack', publicKey, path.join(dir, 'checklist.xml'), body]);
  };
  setList(xml);

  const pageArgs = [];
  if (tokenKey) {
    fs.writeFileSync(path.join(dir, 'token.key'), tokenKey + '\n');
    pageArgs.push('--token-key-file', path.join(dir, 'token.key'));
  }
  if (reportDir) pageArgs.push('--report-dir', reportDir);
  const proc = spawn(tool('assistant-server'), ['--root', files, '--checklist', body, ...pageArgs, '--exit-on-stdin-eof'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (c) => { out += c; });
  await waitFor(() => out.includes('ready\n'), 20000, 'assistant-server');
  const https = /^https: (\S+)$/m.exec(out)[1];
  const ca = /^ca: (.+)$/m.exec(out)[1];

  const program = copyProgram(path.join(dir, 'program'));
  fs.writeFileSync(path.join(dir, 'program', 'deployment.ini'),
    `[deployment]\nrsa_private_key=${key}\nserver_base=${https}Assistant_Manage_Pelcor/\nca_bundle=${ca}\n` +
    (tokenKey ? `token_key=${tokenKey}\n` : ''));

  return {
    dir, https, ca, program, setList,
    stop() {
      proc.stdin.end();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A browser add-on registered for the 32-bit program (its file exists) and switched off
// by the user: a check list item of kind "clsid" finds it disabled.
export function installDisabledAddOn(machine, guid, dir) {
  const env = { KAVREL_MACHINE: machine };
  const file = path.join(dir, `${guid}.dll`);
  fs.writeFileSync(file, 'add-on');
  runTool('kavrel-reg', ['add', `HKCR\\CLSID\\${guid}\\InprocServer32`, '/ve', '/d', windowsPath(file), '/f', '/reg:32'], env);
  runTool('kavrel-reg', ['add', `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\${guid}`,
    '/v', 'Flags', '/t', 'REG_DWORD', '/d', '1', '/f'], env);
}

// The value of a registry value as kavrel-reg shows it, or null when it is missing.
export function queryValue(machine, key, name) {
  try {
    const out = runTool('kavrel-reg', ['query', key, '/v', name], { KAVREL_MACHINE: machine });
    const match = new RegExp(`${name}\\s+REG_\\w+\\s+(\\S+)`).exec(out);
    return match ? match[1] : null;
  } catch {
    return null;
  }
}
