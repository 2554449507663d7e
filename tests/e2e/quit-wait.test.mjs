// Quitting while a repair is replacing a file: the window stays, the page says why, and
// the program ends once the new file is whole in place.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { runTool, serveCheckList } from './lib/checklist.mjs';
import { launchBrowser, openPage, sleep, startTarnvik, stopTarnvik, waitFor, windowsPath, within } from './lib/tarnvik.mjs';

const NEW_BYTES = crypto.randomBytes(1024 * 1024);
const sha1 = (bytes) => crypto.createHash('sha1').update(bytes).digest('hex');

let server;
let browser;
const target = () => path.join(server.dir, 'program-files', 'kavrel-big.dll');
before(async () => {
  server = await serveCheckList('<checkitems/>');
  fs.writeFileSync(path.join(server.dir, 'files', 'big.dll'), NEW_BYTES);
  // 1 MiB at 256 KiB/s: the download takes about four seconds.
  server.setList(`<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="file">
    <entry remote="${server.https}files/big.dll?rate=262144" sha1="${sha1(NEW_BYTES)}">${windowsPath(target())}</entry>
  </config>
</checkitems>
`);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  server?.stop();
});

test('quit waits for a running file repair', { timeout: 120000 }, async () => {
  const machine = path.join(server.dir, 'machine');
  const env = { KAVREL_MACHINE: machine };
  // Not a first start: no repair begins by itself.
  runTool('kavrel-reg', ['add', 'HKCU\\Software\\Kavrel\\Tarnvik\\Settings', '/v', 'IsFirstStart', '/t', 'REG_DWORD',
    '/d', '0', '/f'], env);
  const session = await startTarnvik({ machine, program: server.program, env: { KAVREL_DEBUG: process.env.QW_DEBUG || '' } });
  assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
  fs.mkdirSync(path.dirname(target()), { recursive: true });
  fs.writeFileSync(target(), 'old');
  let page;
  try {
    page = await openPage(browser, session);
    await page.evaluate(() => {
      window.external.callc('get_config');
      window.external.asyncallc(() => {}, 'do_fix', 'file');
    });
    await sleep(1000);
    const quitAt = Date.now();
    await page.evaluate(() => window.external.callc('quit'));
    // The page says that the program ends once the repair is done.
    await waitFor(() => page.evaluate(() => document.getElementById('check_text').textContent)
      .then((text) => text.includes('完成后将自动退出')), 10000, 'the quitting notice');
    assert.equal(session.exitCode, undefined, 'still running while the file downloads');
    assert.equal(await within(session.exited, 60000, 'still running'), 0);
    assert.ok(Date.now() - quitAt > 1000, 'the program waited');
    assert.equal(sha1(fs.readFileSync(target())), sha1(NEW_BYTES), 'the new file is whole in place');
  } catch (error) {
    error.message += `\nstderr:\n${session.stderr.slice(-6000)}`;
    throw error;
  } finally {
    await page?.close().catch(() => {});
    await stopTarnvik(session);
  }
});
