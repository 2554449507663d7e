// Script bridge speed as the page sees it, in Debian's chromium against a headless
// Tarnvik, each figure beside a raw HTTP round trip to the same server in the same run:
//   callc            a synchronous callc (load_settings) vs a synchronous XHR of a page file
//   page call        asyncallc(call_js) — the worker calls a page function and waits for its
//                    answer, then the callback — vs a fetch of a page file
// Goal: callc within 3 times the raw round trip.
// Run: node bench/page-bridge/bench.mjs  (KAVREL_BIN_DIR selects the programs' folder)
import fs from 'node:fs';

import { launchBrowser, openPage, startTarnvik, stopTarnvik, tempDir } from '../../tests/e2e/lib/tarnvik.mjs';

const ROUNDS = Number(process.env.ROUNDS || 300);
const machine = tempDir('bench');
const session = await startTarnvik({ machine });
const browser = await launchBrowser();
try {
  const page = await openPage(browser, session);
  const result = await page.evaluate(async (rounds) => {
    const external = window.external;
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const time = async (fn) => {
      for (let i = 0; i < 20; i++) await fn();  // warm-up
      const xs = [];
      for (let i = 0; i < rounds; i++) {
        const t = performance.now();
        await fn();
        xs.push(performance.now() - t);
      }
      return median(xs);
    };
    const rawSync = () => {
      const x = new XMLHttpRequest();
      x.open('GET', '/css/index.css', false);
      x.send();
    };
    window.echo = (v) => v;
    const pageCall = () => new Promise((resolve) => external.asyncallc(resolve, 'call_js', 'echo', 1));
    return {
      rawSync: await time(async () => rawSync()),
      callc: await time(async () => external.callc('load_settings', 'bench', 0)),
      rawFetch: await time(() => fetch('/css/index.css', { cache: 'no-store' }).then((r) => r.text())),
      pageCall: await time(pageCall),
    };
  }, ROUNDS);
  const ms = (v) => `${v.toFixed(2)} ms`;
  console.log(`rounds: ${ROUNDS} (medians)`);
  console.log(`raw synchronous XHR   ${ms(result.rawSync)}`);
  console.log(`callc                 ${ms(result.callc)}  (${(result.callc / result.rawSync).toFixed(2)} x raw; goal <= 3)`);
  console.log(`raw fetch             ${ms(result.rawFetch)}`);
  console.log(`page call via worker  ${ms(result.pageCall)}  (${(result.pageCall / result.rawFetch).toFixed(2)} x raw)`);
} finally {
  await browser.close();
  await stopTarnvik(session);
  fs.rmSync(machine, { recursive: true, force: true });
}
