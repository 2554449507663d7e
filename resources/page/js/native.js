// The page's two ways of running a native command through window.external. Both always
// hand over five values, so that arguments the caller leaves out arrive as empty values.
// The rest of the page calls them by their global names.

// Runs the command on the window thread and returns its value.
window.nativeCall = function (name, a1, a2, a3, a4) {
  return window.external.callc(name, a1, a2, a3, a4);
};

// Queues the command for the program's serial worker; callback(value) runs once it is done.
window.nativeCallAsync = function (callback, name, a1, a2, a3, a4) {
  window.external.asyncallc(callback, name, a1, a2, a3, a4);
};

// The object in a command's JSON answer, or null when the answer is not JSON text of an
// object (no answer at all, or a broken one).
window.parseAnswer = function (answer) {
  if (typeof answer !== 'string' || answer === '') return null;
  try {
    var value = $.secureEvalJSON(answer);
    return value !== null && typeof value === 'object' ? value : null;
  } catch (e) {
    return null;
  }
};
