// The status line and the progress bar of the check panel, and setProgress, through which
// native code reports downloads of items and of the program's own update.

var PROGRESS_WIDTH = 310;  // pixels of a full bar

// Shows `text` in the status line, in `colour` or the line's own colour.
function setStatus(text, colour) {
  $('#check_text').text(text).css('color', colour || '');
}

// Sets the bar to `percent` (0 to 100) of its full width.
function setBar(percent) {
  $('#progressbar').css('width', Math.round(percent * PROGRESS_WIDTH / 100) + 'px');
}

// setProgress (percent, index, ok): without an index only the bar moves; index -1 (any
// negative index) is the program's update; any other index is the item being downloaded.
function setProgress(percent, index, ok) {
  percent = Number(percent);
  if (isNaN(percent)) percent = 0;
  percent = Math.max(0, Math.min(100, percent));
  if (index === undefined || index === null) {
    setBar(percent);
    return;
  }
  if (index < 0) {
    if (ok) {
      setBar(percent);
      if (percent >= 100) setStatus('更新完成', '#f5bc4c');
      else setStatus('正在更新duva...');
    } else {
      setBar(100);
      setStatus('更新失败', 'red');
    }
    return;
  }
  if (ok) {
    var name = itemName(index);
    setBar(percent);
    setStatus((percent >= 100 ? '正在安装' : '正在下载') + name + '...');
  } else {
    setStatus('下载失败！', 'red');
  }
}

// Shown when the user quits while a repair or install is still changing the computer:
// the window closes by itself once it has finished.
function showQuitting() {
  setStatus('正在完成修复，完成后将自动退出...', '#f5bc4c');
  $('button').attr('disabled', true);
}
