// The page of a headless Tarnvik in chromium, with a recorder of its native calls and,
// where a test needs answers that the program cannot give on this computer, stand-in
// answers for exactly the commands named in the test's setup.
import { installNativeRecorder } from './recorder.mjs';
import { tempDir, waitFor } from './tarnvik.mjs';

// Opens the program's page with the recorder and waits until its bridge is connected.
export async function openCheckPage(browser, session, setup = {}) {
  const page = await browser.context.newPage();
  await page.addInitScript(installNativeRecorder, setup);
  await page.goto(session.url);
  await page.waitForFunction(() => window.kavrelBridge && window.kavrelBridge.connected);
  return page;
}

// Has the program call page function `name` with up to three arguments, as native code
// does from a thread of its own (call_js on asyncalld: the call reaches the page over the
// event stream). Resolves once the program has the function's answer.
export async function programCallsPage(page, name, ...args) {
  const [a, b, c] = args;
  await page.evaluate(([name, a, b, c]) => new Promise((resolve) => {
    window.external.asyncalld(() => resolve(), 'call_js', name, c, b, a);
  }), [name, a, b, c]);
}

// Waits until the check list has loaded and no full check or step is running any more.
export async function waitForIdle(page, ms = 60000) {
  await page.waitForFunction(() => window.nativeCalls.some((c) => c.name === 'get_config' && 'answer' in c)
    && !window.checkAllRunning && !window.StepQueue.busy(), null, { timeout: ms, polling: 50 });
}

// The asynchronous commands the page issued, as [name, argument] pairs.
export async function asyncCalls(page, names = null) {
  const calls = await page.evaluate(() => window.nativeCalls.filter((c) => c.mode === 'async')
    .map((c) => [c.name, c.arg]));
  return names ? calls.filter(([name]) => names.includes(name)) : calls;
}

// What a check row shows: its status text and colour, its icon, its buttons.
export async function row(page, prefix, { label = '_img' } = {}) {
  return page.evaluate(([prefix, label]) => {
    const text = (id) => document.getElementById(id)?.textContent ?? null;
    const status = document.getElementById(prefix + '_status');
    const icon = document.getElementById(prefix + label);
    const buttons = (id) => Array.from(document.getElementById(id)?.querySelectorAll('button') ?? [])
      .map((b) => b.textContent);
    return {
      status: text(prefix + '_status'),
      red: status ? getComputedStyle(status).color === 'rgb(255, 0, 0)' : null,
      icon: icon ? (icon.classList.contains('pass') ? 'true' : icon.classList.contains('fail') ? 'false' : 'none') : null,
      iconImage: icon ? getComputedStyle(icon).backgroundImage.replace(/^.*\/images\/([^")]+).*$/, '$1') : null,
      fix: buttons(prefix + '_fix'),
      uninstall: buttons(prefix + '_uninstall'),
    };
  }, [prefix, label]);
}

// The check panel's summary: status line, verdict, bar, open groups, buttons.
export async function summary(page) {
  return page.evaluate(() => {
    const result = document.getElementById('check_result');
    const status = document.getElementById('check_text');
    return {
      status: status.textContent,
      statusColour: getComputedStyle(status).color,
      verdict: result.textContent,
      verdictColour: getComputedStyle(result).color,
      verdictShown: getComputedStyle(result).visibility !== 'hidden',
      bar: document.getElementById('progressbar').getBoundingClientRect().width,
      openGroups: [1, 2, 3, 4].filter((g) => getComputedStyle(document.getElementById('check_one' + g)).display !== 'none'),
      driverRowShown: getComputedStyle(document.getElementById('driver')).display !== 'none',
      driverCount: document.getElementById('driver_count').textContent,
      recheckEnabled: !document.querySelector('#panel_check .recheck').disabled,
      fixAllEnabled: !document.getElementById('id_do_fix_all').disabled,
    };
  });
}

export const RED = 'rgb(255, 0, 0)';
export const AMBER = 'rgb(245, 188, 76)';  // #f5bc4c

export const VERDICT = {
  passed: '您的电脑已达到安全要求，可放心登录网银',
  failed: '对不起，您的电脑不符合安全要求，请修复',
  risk: '有程序无法修复项，仅作为风险提示',
};

// The fixed checks in the order the page runs them.
export const FIXED_CHECKS = ['registry', 'host', 'cfca', 'level', 'iehomepage', 'compatibility', 'trust', 'cache',
  'connection', 'url', 'dns', 'proxy'];

// Every fixed check passing (cache and proxy count as passed whatever they answer).
export function allFixedPassing(overrides = {}) {
  return Object.fromEntries(FIXED_CHECKS.map((type) => [type, type in overrides ? overrides[type] : true]));
}

export { tempDir, waitFor };
