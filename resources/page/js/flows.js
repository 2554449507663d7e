// The check, repair and install flows. Each queues its steps on StepQueue; a step ends in
// the callback of its last native call.

var CHECK_PAUSE_MS = 300;   // before each check of a full check
var REPAIR_PAUSE_MS = 200;  // before each repair, install or uninstall

var checkAllRunning = false;
var isFirstStart = false;   // read once the check list has loaded

function setCheckButtonsEnabled(enabled) {
  $('#panel_check .recheck, #id_do_fix_all').prop('disabled', !enabled);
}

// The verdict keeps its place while hidden, so the status line and bar do not move.
function setVerdictShown(shown) {
  $('#check_result').css('visibility', shown ? 'visible' : 'hidden');
}

// One check of a full check: `target` is a fixed check or an item, `position` its place
// among the `total` checks.
function checkStep(target, position, total) {
  return function (done) {
    later(CHECK_PAUSE_MS, function () {
      var asked = target.check ? target.check.type : target.item.index;
      nativeCallAsync(stepCallback(done, function (answer) {
        setStatus('正在检测' + (target.check ? target.check.name : target.item.name) + '...');
        if (target.check) applyCheckAnswer(answer, asked);
        else applyItemAnswer(answer, asked);
        setBar(100 * (position + 1) / total);
        done();
      }), 'do_check', asked);
    });
  };
}

// do_check_all: checks every fixed check and every item, then shows the verdict. On the
// first start a failing check is repaired at once. Ignored while a full check runs.
function do_check_all() {
  if (checkAllRunning) return;
  checkAllRunning = true;

  StepQueue.push(function (done) {
    setStatus('正在检测...');
    setVerdictShown(false);
    setCheckButtonsEnabled(false);
    isAnyKeyConnect();
    done();
  });

  var targets = [];
  for (var i = 0; i < check_info.length; i++) targets.push({ check: check_info[i] });
  var items = listItems();
  for (var j = 0; j < items.length; j++) targets.push({ item: items[j] });
  for (var k = 0; k < targets.length; k++) StepQueue.push(checkStep(targets[k], k, targets.length));

  StepQueue.push(function (done) {
    try {
      openFailedGroups();
      setStatus('检测完毕！');
      if (showVerdict() === 'failed' && isFirstStart) do_fix_all();
      isFirstStart = false;
      nativeCall('save_settings', 'IsFirstStart', false);
      setCheckButtonsEnabled(true);
      setVerdictShown(true);
    } finally {
      checkAllRunning = false;  // a full check can always be started again
      done();
    }
  });
}

// Repairs fixed check `type` and checks it again.
function queueRepair(type) {
  var check = findCheck(type);
  if (!check) return;
  StepQueue.push(function (done) {
    later(REPAIR_PAUSE_MS, function () {
      nativeCallAsync(stepCallback(done, function () {
        if (check.verb) setStatus('正在' + check.verb + check.name + '...');
        nativeCallAsync(stepCallback(done, function (answer) {
          applyCheckAnswer(answer, type);
          if (check.status) setStatus(check.name + check.verb + '成功！');
          else setStatus(check.name + check.verb + '失败！', 'red');
          done();
        }), 'do_check', type);
      }), 'do_fix', type);
    });
  });
}

// The index an install or uninstall answer names, else the one that was asked for.
function answeredIndex(answer, asked) {
  var result = parseAnswer(answer);
  return result && isItemIndex(result.index) ? result.index : asked;
}

// Installs item `index` and checks it again.
function queueInstall(index) {
  StepQueue.push(function (done) {
    later(REPAIR_PAUSE_MS, function () {
      var name = itemName(index);
      setStatus('正在安装' + name + '...');
      nativeCallAsync(stepCallback(done, function (answer) {
        var checked = answeredIndex(answer, index);
        nativeCallAsync(stepCallback(done, function (checkAnswer) {
          applyItemAnswer(checkAnswer, checked);
          var item = item_info[checked];
          if (item && item.status === 0) setStatus(name + '安装成功！');
          else setStatus(name + '安装失败！', 'red');
          done();
        }), 'do_check', checked);
      }), 'do_install', index);
    });
  });
}

// Uninstalls item `index` and checks it again.
function queueUninstall(index) {
  StepQueue.push(function (done) {
    later(REPAIR_PAUSE_MS, function () {
      var name = itemName(index);
      nativeCallAsync(stepCallback(done, function (answer) {
        var checked = answeredIndex(answer, index);
        nativeCallAsync(stepCallback(done, function (checkAnswer) {
          applyItemAnswer(checkAnswer, checked);
          var item = item_info[checked];
          if (item && item.status !== 0) setStatus(name + '卸载成功！');
          else setStatus(name + '卸载失败！', 'red');
          done();
        }), 'do_check', checked);
      }), 'do_uninstall', index);
    });
  });
}

// "一键修复": repairs every failed fixed check that has a repair, then installs every item
// that is not installed and counts.
function do_fix_all() {
  var button = $('#id_do_fix_all');
  var wasDisabled = button.prop('disabled');
  button.prop('disabled', true);
  for (var i = 0; i < check_info.length; i++) {
    if (check_info[i].verb && !check_info[i].status) queueRepair(check_info[i].type);
  }
  var items = listItems();
  for (var j = 0; j < items.length; j++) {
    if (items[j].status !== 0 && itemCounts(items[j])) queueInstall(items[j].index);
  }
  button.prop('disabled', wasDisabled);
}
