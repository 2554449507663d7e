// A headless Tarnvik against local clients that misbehave on purpose: each gets a 4xx
// or a closed connection, the process's memory stays bounded, and a real callc is still
// answered afterwards. (The time a callc takes under 200 such connections is measured
// by bench/bridge.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import { callc, sleep, startTarnvik, stopTarnvik, tempDir } from './lib/tarnvik.mjs';

const MiB = 1024 * 1024;

// 300 MB of zeros, gzipped (about 291 KB), made once before any connection opens: the
// server would end a connection that stays silent while it is made.
let gzipBomb;
const bomb = () => gzipBomb;

// The process's peak resident size so far, in bytes.
function peakResident(pid) {
  const match = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(match[1]) * 1024;
}

// Opens a connection, lets `send` write to it (it may keep writing until the connection
// ends), and collects the answer until the server closes or `ms` pass.
function exchange(port, send, ms = 10000) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = Buffer.alloc(0);
    let closed = false;
    const done = () => {
      clearTimeout(timer);
      socket.destroy();
      const text = answer.toString('latin1');
      const status = /^HTTP\/1\.1 (\d{3})/.exec(text);
      resolve({ status: status ? Number(status[1]) : 0, closed, bytes: answer.length });
    };
    const timer = setTimeout(done, ms);
    socket.on('data', (chunk) => { if (answer.length < 65536) answer = Buffer.concat([answer, chunk]); });
    socket.on('end', () => { closed = true; done(); });
    socket.on('close', () => { closed = true; done(); });
    socket.on('error', () => { closed = true; });
    socket.on('connect', () => send(socket));
  });
}

// Writes `total` bytes of `piece` for as long as the connection takes them.
function pour(socket, piece, total) {
  let sent = 0;
  const more = () => {
    while (sent < total && !socket.destroyed) {
      sent += piece.length;
      if (!socket.write(piece)) { socket.once('drain', more); return; }
    }
  };
  more();
}

describe('bridge under hostile local clients', { timeout: 300000 }, () => {
  let machine;
  let session;
  before(async () => {
    gzipBomb = zlib.gzipSync(Buffer.alloc(300 * 1000 * 1000, 0));
    machine = tempDir('machine');
    session = await startTarnvik({ machine });
    assert.ok(session.url, `no page line; stderr: ${session.stderr}`);
  });
  after(async () => {
    await stopTarnvik(session);
    fs.rmSync(machine, { recursive: true, force: true });
  });

  const host = () => `Host: 127.0.0.1:${session.port}\r\n`;
  const token = () => `X-Kavrel-Token: ${session.token}\r\n`;
  const big = Buffer.alloc(64 * 1024, 'a');

  const cases = [
    {
      name: 'a 300 MiB chunked body to an unknown path',
      send: (s) => { s.write(`POST /nothing HTTP/1.1\r\n${host()}Transfer-Encoding: chunked\r\n\r\n`); pour(s, Buffer.concat([Buffer.from('10000\r\n'), big, Buffer.from('\r\n')]), 300 * MiB); },
    },
    {
      name: 'a gzip body that inflates to 300 MB',
      send: (s) => {
        const body = bomb();
        s.write(`POST /external/callc HTTP/1.1\r\n${host()}${token()}Content-Encoding: gzip\r\nContent-Length: ${body.length}\r\n\r\n`);
        s.write(body);
      },
      status: 415,
    },
    {
      name: 'a 300 MiB request line without a newline',
      send: (s) => { s.write('GET /'); pour(s, big, 300 * MiB); },
      status: 431,
    },
    {
      name: 'a 300 MiB header without a newline',
      send: (s) => { s.write(`GET / HTTP/1.1\r\n${host()}X-Long: `); pour(s, big, 300 * MiB); },
      status: 431,
    },
    {
      name: '2,600 ranges of a page script',
      send: (s) => {
        const ranges = Array.from({ length: 2600 }, () => '0-').join(',');
        s.write(`GET /JS/jquery-1.8.3.js HTTP/1.1\r\n${host()}Range: bytes=${ranges}\r\n\r\n`);
      },
      status: 416,
      keptAlive: true,  // a well-formed request: its connection may carry the next one
    },
    {
      name: 'a chunked body with the token',
      send: (s) => { s.write(`POST /external/callc HTTP/1.1\r\n${host()}${token()}Transfer-Encoding: chunked\r\n\r\n`); pour(s, Buffer.concat([Buffer.from('10000\r\n'), big, Buffer.from('\r\n')]), 64 * MiB); },
      status: 411,
    },
    {
      name: 'a body over the limit with the token',
      send: (s) => { s.write(`POST /external/callc HTTP/1.1\r\n${host()}${token()}Content-Length: ${300 * MiB}\r\n\r\n`); pour(s, big, 300 * MiB); },
      status: 413,
    },
    {
      name: 'a page script for another host (DNS rebinding)',
      send: (s) => s.write(`GET /JS/jquery-1.8.3.js HTTP/1.1\r\nHost: rebound.example:${session.port}\r\nRange: bytes=0-1\r\n\r\n`),
      status: 403,
    },
    {
      name: 'a bridge call without the token',
      send: (s) => s.write(`POST /external/callc HTTP/1.1\r\n${host()}Content-Length: 2\r\n\r\n{}`),
      status: 403,
    },
    {
      name: 'a PUT of a page file',
      send: (s) => s.write(`PUT /HTML/200 HTTP/1.1\r\n${host()}Content-Length: 0\r\n\r\n`),
      status: 405,
    },
    {
      name: 'a head that never ends',
      send: (s) => { s.write(`GET / HTTP/1.1\r\n${host()}`); const t = setInterval(() => (s.destroyed ? clearInterval(t) : s.write('X: 1\r\n')), 100); },
      status: 408,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const before = peakResident(session.proc.pid);
      const result = await exchange(session.port, c.send, c.keptAlive ? 2000 : 10000);
      assert.equal(result.closed, !c.keptAlive, c.keptAlive ? 'the connection stays open' : 'the connection ends');
      if (c.status) assert.equal(result.status, c.status);
      else assert.ok(result.status >= 400 && result.status < 500, `status ${result.status}`);
      const growth = peakResident(session.proc.pid) - before;
      assert.ok(growth < 16 * MiB, `peak memory grew by ${(growth / MiB).toFixed(1)} MiB`);
      assert.equal(await callc(session, 'load_settings', 'unset', 7), 7);
    });
  }

  test('200 trickling connections leave callc answered', async () => {
    const before = peakResident(session.proc.pid);
    const sockets = await Promise.all(Array.from({ length: 200 }, () => new Promise((resolve) => {
      const s = net.connect(session.port, '127.0.0.1', () => { s.write('GET / HTTP/1.1\r\n'); resolve(s); });
      s.on('error', () => {});
    })));
    const trickle = setInterval(() => sockets.forEach((s) => !s.destroyed && s.write('X: 1\r\n')), 200);
    try {
      await sleep(300);
      for (let i = 0; i < 5; i++) assert.equal(await callc(session, 'load_settings', 'unset', i), i);
    } finally {
      clearInterval(trickle);
      sockets.forEach((s) => s.destroy());
    }
    const growth = peakResident(session.proc.pid) - before;
    assert.ok(growth < 16 * MiB, `peak memory grew by ${(growth / MiB).toFixed(1)} MiB`);
  });
});
