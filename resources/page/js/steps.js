// The one queue that every check, repair and install goes through. A step is a function
// that receives `done`; the next step starts only after `done` was called, which a step
// does in the callback of its last native call. So at most one of them runs at a time, in
// the order they were queued.
window.StepQueue = (function () {
  var pending = [];
  var running = false;

  function runNext() {
    var step = pending.shift();
    if (!step) {
      running = false;
      return;
    }
    running = true;
    var finished = false;
    var done = function () {
      if (finished) return;
      finished = true;
      // Not from inside the finishing step: keeps the stack flat over long runs.
      setTimeout(runNext, 0);
    };
    try {
      step(done);
    } catch (e) {
      done();  // a broken step must not stop the queue
    }
  }

  return {
    push: function (step) {
      pending.push(step);
      if (!running) runNext();
    },
    // True while a step runs or waits.
    busy: function () {
      return running || pending.length > 0;
    }
  };
})();

// A callback inside a step: when `handle` throws, the step still ends, so a broken answer
// cannot stop the queue.
window.stepCallback = function (done, handle) {
  return function (answer) {
    try {
      handle(answer);
    } catch (e) {
      done();
    }
  };
};

// Runs `then` after `ms` milliseconds (the pauses between steps).
window.later = function (ms, then) {
  setTimeout(then, ms);
};
