// A recorder of the page's native calls, installed into the page before its own scripts
// (page.addInitScript), with stand-in answers for exactly the commands a test names.

// Runs in the page before its own scripts. The page calls native commands through its
// globals nativeCall (synchronous) and nativeCallAsync (asynchronous); this catches their
// definitions and puts a recorder in front of them. Every command goes to the program
// unless the setup answers it:
//   items:    [{ name, type, flag, status, installTo, uninstallTo }] — get_config reports
//             these items to the page (setItemInfo, as the program does for a check
//             list), and do_check / do_install / do_uninstall of an item index answer
//             from them (an install sets status to installTo, an uninstall to uninstallTo);
//   selectedKeys: key record indexes marked plugged in while the list loads (setKeyInfo
//             "selected", as the program's key detection does), and for which
//             is_key_connect answers true (marking them again) while others answer false;
//   fixed:    { type: boolean } — do_check answers for those fixed checks;
//   fixes:    { type: boolean } — do_fix of those types answers and sets the check's
//             later do_check answer;
//   sync:     { "name": value, "name argument": value } — synchronous commands answered
//             with a value (by name and first argument, else by name).
export function installNativeRecorder(setup) {
  const fixed = { ...(setup.fixed || {}) };
  const items = setup.items ? setup.items.map((item) => ({ ...item })) : null;
  const calls = [];
  window.nativeCalls = calls;        // [{ name, arg, mode, answer }] in issue order
  window.barAfterCheck = [];         // bar width (px) after each do_check answer was shown
  let realAsync;
  let realSync;

  const later = (callback, value) => setTimeout(() => callback(value), 0);
  const json = (value) => JSON.stringify(value);

  function standIn(name, arg, arg2) {
    if (name === 'is_key_connect' && setup.selectedKeys) {
      const present = setup.selectedKeys.includes(arg2);
      if (present) window.setKeyInfo(arg2, 'selected', true);
      return { value: present };
    }
    if (name === 'get_config' && items) {
      items.forEach((item, index) => {
        window.setItemInfo(index, 'name', item.name);
        window.setItemInfo(index, 'type', item.type);
        window.setItemInfo(index, 'flag', item.flag);
      });
      for (const k of setup.selectedKeys || []) window.setKeyInfo(k, 'selected', true);
      return { value: undefined };
    }
    if (name === 'do_check' && typeof arg === 'string' && arg in fixed) {
      return { value: json({ type: arg, result: fixed[arg] }) };
    }
    if (setup.fixes && name === 'do_fix' && arg in setup.fixes) {
      fixed[arg] = setup.fixes[arg];
      return { value: json({ type: arg }) };
    }
    if (items && typeof arg === 'number' && items[arg]) {
      const item = items[arg];
      if (name === 'do_check') return { value: json({ index: arg, result: item.status }) };
      if (name === 'do_install') {
        if ('installTo' in item) item.status = item.installTo;
        return { value: json({ index: arg }) };
      }
      if (name === 'do_uninstall') {
        if ('uninstallTo' in item) item.status = item.uninstallTo;
        return { value: json({ index: arg }) };
      }
    }
    return null;
  }

  function recordingAsync(callback, name, a1, a2, a3, a4) {
    const call = { name, arg: a1, mode: 'async' };
    calls.push(call);
    const done = (value) => {
      call.answer = value;
      callback(value);
      if (name === 'do_check') {
        window.barAfterCheck.push(parseFloat(document.getElementById('progressbar').style.width) || 0);
      }
    };
    const answer = standIn(name, a1, a2);
    if (answer) later(done, answer.value);
    else realAsync(done, name, a1, a2, a3, a4);
  }

  function recordingSync(name, a1, a2, a3, a4) {
    const call = { name, arg: a1, mode: 'sync' };
    calls.push(call);
    const sync = setup.sync || {};
    const key = `${name} ${a1}` in sync ? `${name} ${a1}` : name;
    call.answer = key in sync ? sync[key] : realSync(name, a1, a2, a3, a4);
    return call.answer;
  }

  Object.defineProperty(window, 'nativeCallAsync', {
    configurable: true, get: () => recordingAsync, set: (f) => { realAsync = f; },
  });
  Object.defineProperty(window, 'nativeCall', {
    configurable: true, get: () => recordingSync, set: (f) => { realSync = f; },
  });
}
