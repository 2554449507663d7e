// Signed requests to the bank's assistant server. The program relays them (the bridge's
// /external/server/<endpoint>) and gives the page its token key, which stays in this
// script's memory only. Every request carries "token" and "plain": plain is the
// endpoint's identifier followed by the time in milliseconds, token its HMAC-SHA1 with
// the key in lower-case hexadecimal. A request that fails or times out is dropped.
var ServerClient = (function () {
  var ENDPOINTS = {
    dapswitch:   { method: 'GET',  identifier: 'displayarea', timeout: 200 },
    displayarea: { method: 'GET',  identifier: 'displayarea', timeout: 200 },
    dappic:      { method: 'GET',  identifier: 'displayarea', timeout: 200 },
    getHInfo:    { method: 'GET',  identifier: 'getHinfo',    timeout: 2000 },
    getip:       { method: 'GET',  identifier: 'zemb',        timeout: 2000 },
    behaviorlog: { method: 'POST', identifier: 'zemb',        timeout: 200 },
    deviceinfo:  { method: 'POST', identifier: 'zemb',        timeout: 2000 },
    collect:     { method: 'POST', identifier: 'zemb',        timeout: 2000 }
  };

  var PICTURE_TIMEOUT = 2000;  // milliseconds

  var key = null;       // the token key once the program has given it
  var failed = false;   // the program has none to give: every request is dropped
  var waiting = [];     // requests made before the key came

  function authorize(xhr) {
    var bridge = window.kavrelBridge;
    if (bridge && bridge.authorize) bridge.authorize(xhr);
  }

  function loadKey() {
    $.ajax({
      url: '/external/server', type: 'GET', dataType: 'text', cache: false, beforeSend: authorize,
      success: function (text) {
        var settings = parseAnswer(text);
        if (settings && typeof settings.token_key === 'string' && settings.token_key !== '') {
          key = settings.token_key;
          var run = waiting;
          waiting = [];
          for (var i = 0; i < run.length; i++) run[i]();
        } else {
          giveUp();
        }
      },
      error: giveUp
    });
  }

  function giveUp() {
    failed = true;
    waiting = [];
  }

  function whenKeyed(work) {
    if (key !== null) work();
    else if (!failed) waiting.push(work);
  }

  // A signature for the identifier: { plain, token }.
  function sign(identifier) {
    var plain = identifier + String(new Date().getTime());
    return { plain: plain, token: CryptoJS.HmacSHA1(plain, key).toString(CryptoJS.enc.Hex) };
  }

  // Sends `endpoint` with `signature` (or a fresh one) and, for POST, `data`; onAnswer
  // gets the answer's JSON object, and is not called for anything else.
  function send(endpoint, signature, data, onAnswer) {
    var route = ENDPOINTS[endpoint];
    if (!route) return;
    whenKeyed(function () {
      var signed = signature || sign(route.identifier);
      var fields = { token: signed.token, plain: signed.plain };
      if (route.method === 'GET') fields._ = String(new Date().getTime());
      else fields.data = typeof data === 'string' ? data : '';
      $.ajax({
        url: '/external/server/' + endpoint, type: route.method, data: fields, dataType: 'text',
        timeout: route.timeout, cache: false, beforeSend: authorize,
        success: function (text) {
          var answer = parseAnswer(text);
          if (answer && onAnswer) onAnswer(answer);
        }
      });
    });
  }

  return {
    start: loadKey,
    // A signature for several requests that share one token (getip, then a report).
    signFor: function (endpoint, use) {
      whenKeyed(function () { use(sign(ENDPOINTS[endpoint].identifier)); });
    },
    get: function (endpoint, onAnswer, signature) { send(endpoint, signature, null, onAnswer); },
    post: function (endpoint, data, signature) { send(endpoint, signature, data, null); },
    // A picture the server named, fetched through the program (which takes only the
    // server's own addresses and only images); onPicture gets an address of its bytes
    // that the page may show.
    picture: function (url, onPicture) {
      var xhr = new XMLHttpRequest();
      xhr.open('GET', '/external/server/picture?url=' + encodeURIComponent(url));
      xhr.responseType = 'blob';
      xhr.timeout = PICTURE_TIMEOUT;
      authorize(xhr);
      xhr.onload = function () {
        if (xhr.status === 200 && xhr.response) onPicture(URL.createObjectURL(xhr.response));
      };
      xhr.send();
    }
  };
})();
