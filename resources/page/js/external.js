// window.external for the page, over the program's local bridge (HTTP on 127.0.0.1).
//
//   callc(name, a1, a2, a3, a4)            runs a command on the window thread; returns its value
//   asyncallc(callback, name, a1 .. a4)    queues it for the serial worker; callback(result)
//   asyncalld(callback, name, a1 .. a4)    runs it on a thread of its own; callback(result)
//   getCom(cls)                            no COM objects here: null
//
// Native code calls page functions through the event stream, or, while the page waits in
// callc, as steps of that callc. Values travel with their VARIANT type ({"vt":3,"v":1}).
// The access token comes in the address fragment (#token=...), is kept in sessionStorage
// and removed from the address.
(function () {
  'use strict';

  var DISP_E_UNKNOWNNAME = 0x80020006;
  var DISP_E_EXCEPTION = 0x80020009;
  var TOKEN_KEY = 'kavrel.bridge.token';

  var token = (function () {
    var match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
    if (match) {
      try { sessionStorage.setItem(TOKEN_KEY, match[1]); } catch (e) { /* storage off: keep it in memory */ }
      history.replaceState(history.state, '', location.pathname + location.search);
      return match[1];
    }
    try { return sessionStorage.getItem(TOKEN_KEY) || ''; } catch (e) { return ''; }
  })();

  // The id of this page load, so that the bridge can tell a reload from the same page.
  var pageId = (function () {
    var bytes = new Uint8Array(8);
    (window.crypto || window.msCrypto).getRandomValues(bytes);
    var s = '';
    for (var i = 0; i < bytes.length; i++) s += (bytes[i] + 256).toString(16).slice(1);
    return s;
  })();

  // Page functions and objects handed to native code, by id.
  var objects = {};
  var nextObject = 1;
  function keep(value) {
    var id = nextObject++;
    objects[id] = value;
    return id;
  }

  function toWire(value) {
    switch (typeof value) {
      case 'undefined': return { vt: 0 };
      case 'boolean': return { vt: 11, v: value ? -1 : 0 };
      case 'number':
        if (!isFinite(value)) return { vt: 0 };
        if (value % 1 === 0 && value >= -2147483648 && value <= 2147483647) return { vt: 3, v: value };
        return { vt: 5, v: value };
      case 'string': return { vt: 8, v: value };
      case 'function': return { vt: 9, v: keep(value) };
      default:
        if (value === null) return { vt: 0 };
        return { vt: 9, v: keep(value) };
    }
  }

  function fromWire(w) {
    if (!w) return undefined;
    switch (w.vt) {
      case 3: case 5: case 19: case 22: return w.v;
      case 8: return w.v;
      case 11: return w.v !== 0;
      case 9: return objects[w.v];
      default: return undefined;
    }
  }

  function argsOf(list, from) {
    var out = [];
    for (var i = from; i < from + 4; i++) out.push(toWire(list[i]));
    return out;
  }

  function headers() {
    return { 'Content-Type': 'application/json', 'X-Kavrel-Token': token };
  }

  // --- page calls from native code -------------------------------------------------------

  // Ids of calls already started: a call can arrive twice (on the stream, and again as a
  // step of a callc the page entered before it read the stream).
  var started = {};
  var startedOrder = [];
  function firstTime(id) {
    if (started[id]) return false;
    started[id] = true;
    startedOrder.push(id);
    if (startedOrder.length > 1000) delete started[startedOrder.shift()];
    return true;
  }

  function measure() {
    var b = document.body;
    if (!b) return '';
    var w = 0, h = 0;
    for (var e = b.firstElementChild; e; e = e.nextElementSibling) {
      var r = e.getBoundingClientRect();
      w = Math.max(w, r.right + window.pageXOffset);
      h = Math.max(h, r.bottom + window.pageYOffset);
    }
    return Math.ceil(w) + ',' + Math.ceil(h);
  }

  // Runs one call; returns {result, hr}.
  function runCall(call) {
    var args = [];
    for (var i = 0; i < call.args.length; i++) args.push(fromWire(call.args[i]));
    try {
      switch (call.kind || 'call') {
        case 'call': {
          var f = window[call.name];
          if (typeof f !== 'function') return { result: { vt: 0 }, hr: DISP_E_UNKNOWNNAME };
          return { result: toWire(f.apply(window, args)) };
        }
        case 'get':
          if (!(call.name in window)) return { result: { vt: 0 }, hr: DISP_E_UNKNOWNNAME };
          return { result: toWire(window[call.name]) };
        case 'set':
          window[call.name] = args[0];
          return { result: { vt: 0 } };
        case 'exec':
          (0, eval)(String(args[0]));
          return { result: { vt: 0 } };
        case 'construct': {
          var C = window[call.name];
          if (typeof C !== 'function') return { result: { vt: 0 }, hr: DISP_E_UNKNOWNNAME };
          return { result: { vt: 9, v: keep(new C()) } };
        }
        case 'measure':
          return { result: { vt: 8, v: measure() } };
        default:
          return { result: { vt: 0 }, hr: DISP_E_UNKNOWNNAME };
      }
    } catch (e) {
      return { result: { vt: 0 }, hr: DISP_E_EXCEPTION };
    }
  }

  // The callback's own "call" runs as callback.call(callback, result): for a function,
  // that is callback(result); an object may bring a "call" method of its own.
  function runCallback(id, result) {
    var f = objects[id];
    delete objects[id];
    if (f && typeof f.call === 'function') {
      try { f.call(f, fromWire(result)); } catch (e) { /* as the script engine: reported nowhere */ }
    }
  }

  // Functions and objects are callbacks; any other value is none.
  function callbackOf(value) {
    return typeof value === 'function' || (typeof value === 'object' && value !== null) ? keep(value) : null;
  }

  // --- synchronous calls -------------------------------------------------------------------

  function postSync(path, body) {
    var x = new XMLHttpRequest();
    x.open('POST', path, false);
    var h = headers();
    for (var k in h) x.setRequestHeader(k, h[k]);
    x.send(JSON.stringify(body));
    if (x.status !== 200) return null;
    return JSON.parse(x.responseText);
  }

  function callc(name, a1, a2, a3, a4) {
    var step;
    try {
      step = postSync('/external/callc', { name: toWire(name), args: argsOf(arguments, 1), page: pageId });
      // Steps: the result, a page function to run now, or "nothing yet".
      while (step) {
        if ('done' in step) return fromWire(step.done);
        if (step.call) {
          var call = step.call;
          if (!firstTime(call.id)) {
            step = postSync('/external/continue', { callc: step.callc });
            continue;
          }
          var answer = runCall(call);
          var reply = { id: call.id, result: answer.result };
          if (answer.hr) reply.hr = answer.hr;
          step = postSync('/external/continue', { callc: step.callc, reply: reply });
          continue;
        }
        step = postSync('/external/continue', { callc: step.callc });
      }
    } catch (e) { /* the bridge is gone: no value */ }
    return undefined;
  }

  // --- asynchronous calls --------------------------------------------------------------------

  var nextSeq = 0;
  function postText(path, text) {
    return fetch(path, { method: 'POST', headers: headers(), body: text, cache: 'no-store' });
  }
  function post(path, body) {
    return postText(path, JSON.stringify(body)).catch(function () { /* the bridge is gone */ });
  }

  // A request that never reached the program (a kept-alive connection closed under it:
  // browsers send no POST twice on their own) is sent again. Only for requests the
  // program takes once: a queued call by its seq (the serial worker would otherwise
  // wait for the missing seq for good), a reply by its call's id.
  var RESEND_DELAYS_MS = [50, 200, 500, 1000, 2000];
  function postUntilDelivered(path, body) {
    var text = JSON.stringify(body);
    function send(attempt) {
      postText(path, text).catch(function () {
        if (attempt < RESEND_DELAYS_MS.length) setTimeout(function () { send(attempt + 1); }, RESEND_DELAYS_MS[attempt]);
      });
    }
    send(0);
  }

  function asyncallc(callback, name, a1, a2, a3, a4) {
    postUntilDelivered('/external/asyncallc', {
      page: pageId,
      seq: nextSeq++,
      callback: callbackOf(callback),
      name: toWire(name),
      args: argsOf(arguments, 2)
    });
  }

  function asyncalld(callback, name, a1, a2, a3, a4) {
    post('/external/asyncalld', {
      callback: callbackOf(callback),
      name: toWire(name),
      args: argsOf(arguments, 2)
    });
  }

  // --- the event stream ----------------------------------------------------------------------

  var bridge = { page: pageId, connected: false };
  var resolveConnected;
  bridge.whenConnected = new Promise(function (resolve) { resolveConnected = resolve; });

  function handleEvent(event) {
    if (event.op === 'call') {
      if (!firstTime(event.id)) return;
      var answer = runCall(event);
      var reply = { id: event.id, result: answer.result };
      if (answer.hr) reply.hr = answer.hr;
      postUntilDelivered('/external/reply', reply);
    } else if (event.op === 'callback') {
      runCallback(event.callback, event.result);
    }
  }

  function handleBlock(block) {
    var lines = block.split('\n');
    var data = '';
    for (var i = 0; i < lines.length; i++) {
      if (lines[i].lastIndexOf('data: ', 0) === 0) data += lines[i].slice(6);
    }
    if (data) handleEvent(JSON.parse(data));
  }

  var failures = 0;
  function openStream() {
    if (!token) return;
    fetch('/external/events?page=' + pageId, { headers: { 'X-Kavrel-Token': token }, cache: 'no-store' })
      .then(function (response) {
        if (!response.ok || !response.body) throw new Error('no stream');
        failures = 0;
        bridge.connected = true;
        resolveConnected();
        var reader = response.body.getReader();
        var decoder = new TextDecoder();
        var buffer = '';
        function pump() {
          return reader.read().then(function (chunk) {
            if (chunk.done) {  // ended by the program (closing, or a newer page took over)
              bridge.connected = false;
              return;
            }
            buffer += decoder.decode(chunk.value, { stream: true });
            var end;
            while ((end = buffer.indexOf('\n\n')) >= 0) {
              var block = buffer.slice(0, end);
              buffer = buffer.slice(end + 2);
              handleBlock(block);
            }
            return pump();
          });
        }
        return pump();
      })
      .catch(function () {
        bridge.connected = false;
        if (++failures <= 5) setTimeout(openStream, 200 * failures);
      });
  }

  // --- window chrome -----------------------------------------------------------------------

  var CLICKABLE = ['ui_close', 'ui_quit', 'ui_maximize', 'ui_restore', 'ui_minimize', 'ui_menu'];
  function within(node, id) {
    for (; node && node.nodeType === 1; node = node.parentNode) if (node.id === id) return true;
    return false;
  }
  function chrome(id, event, target) {
    var body = { id: id, event: event };
    if (target !== undefined) body.target = target;
    post('/external/chrome', body);
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button === 0 && within(e.target, 'ui_title')) chrome('ui_title', 'mousedown', e.target.id || '');
  }, true);
  document.addEventListener('click', function (e) {
    for (var i = 0; i < CLICKABLE.length; i++) {
      if (within(e.target, CLICKABLE[i])) chrome(CLICKABLE[i], 'click');
    }
  });
  // Links cannot be dragged out of the page.
  document.addEventListener('dragstart', function (e) {
    for (var node = e.target; node && node.nodeType === 1; node = node.parentNode) {
      if (node.tagName === 'A') { e.preventDefault(); return; }
    }
  }, true);

  // --- window.external -----------------------------------------------------------------------

  var external = {
    callc: callc,
    asyncallc: asyncallc,
    asyncalld: asyncalld,
    getCom: function () { return null; }
  };
  try { window.external = external; } catch (e) { /* read-only in this engine */ }
  if (window.external !== external) {
    Object.defineProperty(window, 'external', { value: external, configurable: true, writable: true });
  }
  // Lets a jQuery request to the bridge's own routes (/external/server...) carry the token.
  bridge.authorize = function (xhr) { xhr.setRequestHeader('X-Kavrel-Token', token); };
  window.kavrelBridge = bridge;
  openStream();
})();
