// The check panel's data and rows: the fixed checks, the items of the check list, how a
// result shows in its row, the verdict and which groups open after a check.

// The fixed checks, in the order they run: texts for passed and failed, the repair verb,
// whether a failure offers a repair button, and the current status.
var check_info = [
  { type: 'registry', name: '注册表', pass: '正常', fail: '异常', verb: '修复', repair: true, status: false },
  { type: 'host', name: 'HOST文件', pass: '正常', fail: '异常', verb: '修复', repair: true, status: false },
  // The bank's authority certificates (the check list's "cfca" category).
  { type: 'cfca', name: 'CFCA证书', pass: '正常', fail: '异常', verb: '修复', repair: true, status: false },
  { type: 'level', name: 'IE安全级别', pass: '正常', fail: '异常', verb: '修复', repair: true, status: false },
  { type: 'iehomepage', name: '首页锁定', pass: '未锁定', fail: '锁定', verb: '修复', repair: true, status: false },
  { type: 'compatibility', name: '兼容性站点加入', pass: '已加入', fail: '未加入', verb: '加入', repair: true, status: false },
  { type: 'trust', name: '网银可信站点', pass: '已加入', fail: '未加入', verb: '加入', repair: true, status: false },
  // Cleaning the cache is always offered and never counts as a failure.
  { type: 'cache', name: '缓存', pass: '', fail: '', verb: '清除', repair: true, status: true },
  { type: 'connection', name: '网络连接', pass: '正常', fail: '异常', verb: '', repair: false, status: false },
  { type: 'url', name: '网银服务', pass: '正常', fail: '异常', verb: '', repair: false, status: false },
  { type: 'dns', name: 'DNS解析', pass: '正常', fail: '异常', verb: '', repair: false, status: false },
  // The proxy setting is shown, never judged.
  { type: 'proxy', name: 'Http代理服务', pass: '启用', fail: '停用', verb: '', repair: false, status: true }
];

// The items of the check list by index, filled by setItemInfo: name, type, flag, status.
var item_info = [];

var ITEM_STATUS_TEXT = { 0: '已安装', 1: '已禁用', 2: '有升级' };
var ITEM_STATUS_OTHER = '未安装';

// Fixed checks that the verdict ignores, and those whose failure no repair can fix.
var VERDICT_IGNORES = { proxy: true, firewall: true, antivirus: true, ct: true };
var NOT_REPAIRABLE = { connection: true, dns: true, url: true };

var VERDICTS = {
  passed: { text: '您的电脑已达到安全要求，可放心登录网银', colour: '#f5bc4c' },
  failed: { text: '对不起，您的电脑不符合安全要求，请修复', colour: 'red' },
  risk: { text: '有程序无法修复项，仅作为风险提示', colour: 'red' }
};

// An element by id, without reading the id as a selector (flags come from the check list).
function byId(id) {
  return $(document.getElementById(id));
}

function findCheck(type) {
  for (var i = 0; i < check_info.length; i++) {
    if (check_info[i].type === type) return check_info[i];
  }
  return null;
}

function isItemIndex(index) {
  return typeof index === 'number' && index >= 0 && index % 1 === 0;
}

// The items that exist, in index order.
function listItems() {
  var items = [];
  for (var i = 0; i < item_info.length; i++) {
    if (item_info[i]) items.push(item_info[i]);
  }
  return items;
}

function itemName(index) {
  var item = isItemIndex(index) ? item_info[index] : null;
  return item ? item.name : '';
}

// setItemInfo (index, name, value): sets a field of item `index`; a new item starts as
// "upgrade available" until it has been checked.
function setItemInfo(index, name, value) {
  if (!isItemIndex(index) || typeof name !== 'string') return;
  var item = item_info[index];
  if (!item) item = item_info[index] = { index: index, name: '', type: '', flag: '', status: 2 };
  item[name] = value;
}

// Whether an item counts: "ct" items (software that must be absent) never do, a key
// driver only while a key of its type is plugged in.
function itemCounts(item) {
  if (item.flag === 'ct') return false;
  if (item.type === 'key') return isSelectedKeyType(item.flag);
  return true;
}

function actionButton(text, onClick) {
  return $('<button type="button" class="row-button"></button>').text(text).click(onClick);
}

function setLabelIcon(label, passed) {
  label.removeClass('pass fail').addClass(passed ? 'pass' : 'fail');
}

// --- results --------------------------------------------------------------------------------

// The network label under the navigation.
function setNetworkLabel(online) {
  $('#textlianwang').text(online ? '已联网' : '未联网');
  $('#lianwang_img').attr('src', online ? 'images/conn.png' : 'images/disconn.png');
}

// Shows the result of fixed check `type`; unknown types change nothing.
function applyCheckResult(type, passed) {
  var check = findCheck(type);
  if (!check) return;
  check.status = check.type === 'cache' ? true : passed === true;
  setLabelIcon(byId(type + '_img'), check.status || check.type === 'proxy');
  byId(type + '_status').text(check.status ? check.pass : check.fail).toggleClass('failed', !check.status);
  var cell = byId(type + '_fix').empty();
  if ((check.repair && !check.status) || check.type === 'cache') {
    cell.append(actionButton('修复', function () { queueRepair(type); }));
  }
  if (check.type === 'connection') setNetworkLabel(check.status);
  showVerdict();
}

// Shows an item's row: `prefix` names its elements (the item's flag, or "driver").
function showItemRow(prefix, item) {
  var installed = item.status === 0;
  var label = byId(prefix + '_name').text(item.name);
  setLabelIcon(label, installed);
  byId(prefix + '_status').text(ITEM_STATUS_TEXT.hasOwnProperty(item.status) ? ITEM_STATUS_TEXT[item.status]
                                                                                 : ITEM_STATUS_OTHER)
    .toggleClass('failed', !installed);
  var index = item.index;
  var fix = byId(prefix + '_fix').empty();
  var uninstall = byId(prefix + '_uninstall').empty();
  if (installed) uninstall.append(actionButton('卸载', function () { queueUninstall(index); }));
  else fix.append(actionButton('安装', function () { queueInstall(index); }));
}

function showDriverRow(item) {
  showItemRow('driver', item);
  $('#driver_count').text(3);
  $('#driver').show();
}

function hideDriverRow() {
  $('#driver_count').text(2);
  $('#driver').hide();
}

// Stores and shows item `index`'s status.
function applyItemResult(index, status) {
  var item = isItemIndex(index) ? item_info[index] : null;
  if (!item) return;
  item.status = typeof status === 'number' ? status : 3;
  if (item.flag !== 'ct') {
    if (item.type === 'key') {
      if (isSelectedKeyType(item.flag)) showDriverRow(item);
    } else {
      showItemRow(item.flag, item);
    }
  }
  showVerdict();
}

// A do_check answer about a fixed check. Without a usable answer the asked check counts
// as failed: a check that could not run has not passed.
function applyCheckAnswer(answer, askedType) {
  var result = parseAnswer(answer);
  if (result && typeof result.type === 'string') applyCheckResult(result.type, result.result);
  else applyCheckResult(askedType, false);
}

// A do_check answer about an item; without a usable answer the item counts as missing.
function applyItemAnswer(answer, askedIndex) {
  var result = parseAnswer(answer);
  if (result && isItemIndex(result.index)) applyItemResult(result.index, result.result);
  else applyItemResult(askedIndex, 3);
}

// --- verdict and groups ----------------------------------------------------------------------

// 'passed', 'failed' or 'risk' (a failure that no repair can fix).
function computeVerdict() {
  var failed = false;
  var risk = false;
  for (var i = 0; i < check_info.length; i++) {
    var check = check_info[i];
    if (VERDICT_IGNORES[check.type] || check.status) continue;
    if (NOT_REPAIRABLE[check.type]) risk = true;
    else failed = true;
  }
  if (failed) return 'failed';
  if (risk) return 'risk';
  var items = listItems();
  for (var j = 0; j < items.length; j++) {
    if (itemCounts(items[j]) && items[j].status !== 0) return 'failed';
  }
  return 'passed';
}

// Writes the verdict into check_result (shown or hidden as it is) and returns it.
function showVerdict() {
  var verdict = computeVerdict();
  $('#check_result').text(VERDICTS[verdict].text).css('color', VERDICTS[verdict].colour);
  return verdict;
}

function setGroupOpen(group, open) {
  $('#check_one' + group).toggle(open);
  $('.group-head[data-group="' + group + '"]').toggleClass('opened', open);
}

function toggleGroup(group) {
  setGroupOpen(group, !$('#check_one' + group).is(':visible'));
}

// After a check: open the groups that hold a failure, close the others.
function openFailedGroups() {
  function failed(type) {
    var check = findCheck(type);
    return check !== null && !check.status;
  }
  var items = listItems();
  var itemFailed = false;
  for (var i = 0; i < items.length; i++) {
    if (itemCounts(items[i]) && items[i].status !== 0) itemFailed = true;
  }
  setGroupOpen(1, failed('registry') || failed('host') || failed('cfca'));
  setGroupOpen(2, failed('connection') || failed('dns') || failed('url'));
  setGroupOpen(3, failed('level') || failed('trust') || failed('compatibility') || failed('iehomepage'));
  setGroupOpen(4, itemFailed);
}
