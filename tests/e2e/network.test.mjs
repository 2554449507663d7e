// The network-setting checks through the bridge against a headless Tarnvik: the hosts
// file, the trusted sites, the Compatibility View list and the zones' security levels,
// checked and repaired with do_check and do_fix on a served check list, the results read
// back from the machine root's files and registry.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { queryValue, runTool, serveCheckList } from './lib/checklist.mjs';
import { callc, startTarnvik, stopTarnvik } from './lib/tarnvik.mjs';

const SETTINGS = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings';
const LIST = `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="host">
    <entry>www.bank.test</entry>
    <entry>ebank.bank.test</entry>
  </config>
  <config type="trust">
    <entry>https://www.bank.test</entry>
    <entry>https://moved.bank.test</entry>
  </config>
  <config type="compatibility">
    <entry>bank.test</entry>
  </config>
  <config type="dns">
    <entry ip="10.9.8.7">resolved.bank.test</entry>
  </config>
</checkitems>
`;
const HOSTS_BEFORE = '# hosts\r\n127.0.0.1 www.bank.test\r\n10.9.8.7 resolved.bank.test\r\n' +
  '10.0.0.1 ebank.bank.test # a comment\r\n\r\n10.0.0.2 keep.bank.test\r\n';
// The comment's line takes the blank line behind it along.
const HOSTS_AFTER = '# hosts\r\n10.9.8.7 resolved.bank.test\r\n10.0.0.2 keep.bank.test\r\n';

describe('network settings through the bridge', { timeout: 240000 }, () => {
  let server;
  let machine;
  let session;
  const hostsFile = () => path.join(machine, 'drive_c', 'Windows', 'System32', 'drivers', 'etc', 'hosts');
  const reg = (args) => runTool('kavrel-reg', args, { KAVREL_MACHINE: machine });
  const named = async (command, name) => JSON.parse(await callc(session, command, name));

  before(async () => {
    server = await serveCheckList(LIST);
    machine = path.join(server.dir, 'machine');
    // The first tool run makes and seeds the machine root.
    reg(['add', `${SETTINGS}\\ZoneMap\\Domains\\bank.test\\moved`, '/v', 'https', '/t', 'REG_DWORD', '/d', '4', '/f']);
    reg(['add', `${SETTINGS}\\Zones\\3`, '/v', 'CurrentLevel', '/t', 'REG_DWORD', '/d', '0x10000', '/f']);
    fs.writeFileSync(hostsFile(), HOSTS_BEFORE);
    session = await startTarnvik({ machine, program: server.program, env: { KAVREL_ELEVATED: '1' } });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
    await callc(session, 'get_config');
  });

  after(async () => {
    if (session) await stopTarnvik(session);
    server?.stop();
  });

  test('host: found, removed with the rest of the file kept, then in order', async () => {
    assert.deepEqual(await named('do_check', 'host'), { type: 'host', result: false });
    assert.equal(fs.readFileSync(hostsFile(), 'latin1'), HOSTS_BEFORE);
    assert.deepEqual(await named('do_fix', 'host'), { type: 'host', result: true });
    assert.equal(fs.readFileSync(hostsFile(), 'latin1'), HOSTS_AFTER);
    assert.deepEqual(await named('do_check', 'host'), { type: 'host', result: true });
    assert.deepEqual(fs.readdirSync(path.dirname(hostsFile())), ['hosts']);
  });

  test('dns: a name of the emulated hosts file resolves to its address', async () => {
    assert.deepEqual(await named('do_check', 'dns'), { type: 'dns', result: true });
  });

  test('trust: checking adds the sites, the one in Restricted sites moved', async () => {
    assert.equal(queryValue(machine, `${SETTINGS}\\ZoneMap\\Domains\\bank.test\\moved`, 'https'), '0x4');
    assert.deepEqual(await named('do_check', 'trust'), { type: 'trust', result: true });
    assert.equal(queryValue(machine, `${SETTINGS}\\ZoneMap\\Domains\\bank.test\\moved`, 'https'), '0x2');
    assert.equal(queryValue(machine, `${SETTINGS}\\ZoneMap\\Domains\\bank.test\\www`, 'https'), '0x2');
    assert.deepEqual(await named('do_fix', 'trust'), { type: 'trust', result: true });
  });

  test('compatibility: checking adds the site to a new list', async () => {
    const key = 'HKCU\\Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData';
    assert.equal(queryValue(machine, key, 'UserFilter'), null);
    assert.deepEqual(await named('do_check', 'compatibility'), { type: 'compatibility', result: true });
    const site = Buffer.from('bank.test', 'utf16le').toString('hex').toUpperCase();
    assert.equal(queryValue(machine, key, 'UserFilter'),
      '411F00005308ADBA01000000300000000100000001000000' + '0C00000000000000481ACE01010000000900' + site);
    assert.deepEqual(await named('do_fix', 'compatibility'), { type: 'compatibility', result: true });
  });

  test('level: a lowered Internet zone fails, is set back by the repair, then passes', async () => {
    assert.deepEqual(await named('do_check', 'level'), { type: 'level', result: false });
    assert.deepEqual(await named('do_fix', 'level'), { type: 'level', result: true });
    assert.equal(queryValue(machine, `${SETTINGS}\\Zones\\3`, 'CurrentLevel'), '0x11500');
    assert.deepEqual(await named('do_check', 'level'), { type: 'level', result: true });
  });
});
