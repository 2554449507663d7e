// Start-up: once the page is ready and connected to the program, show the system facts,
// load the check list and start the full check.

var IE_VERSIONS = { 4: 'IE4', 5: 'IE5', 6: 'IE6', 7: 'IE7', 8: 'IE8', 9: 'IE9', 10: 'IE10', 11: 'IE11' };

// "11.0.9600.16428" → "IE11"; texts without a known major version are shown as they are.
function ieVersionText(text) {
  if (typeof text !== 'string') return '';
  var match = /^\d+/.exec(text);
  return match && IE_VERSIONS.hasOwnProperty(Number(match[0])) ? IE_VERSIONS[Number(match[0])] : text;
}

// The first of these names that the system's name contains, in this order.
var SYSTEM_NAMES = [
  ['Windows 8', 'Windows 8'],
  ['Windows 7', 'Windows 7'],
  ['Windows Vista', 'Windows Vista'],
  ['Windows Server 2008', 'Windows 2008'],
  ['Windows Server 2003', 'Windows 2003'],
  ['Windows XP', 'Windows XP'],
  ['Windows 2000', 'Windows 2000'],
  ['Windows 10', 'Windows 10']
];

function systemNameText(text) {
  if (typeof text !== 'string') return '';
  for (var i = 0; i < SYSTEM_NAMES.length; i++) {
    if (text.indexOf(SYSTEM_NAMES[i][0]) >= 0) return SYSTEM_NAMES[i][1];
  }
  return text;
}

// The check list has loaded (get_config called setItemInfo for every item).
function configLoaded() {
  setStatus('配置文件下载完毕');
  ServerReports.configLoaded();
  setCheckButtonsEnabled(true);
  isFirstStart = nativeCall('load_settings', 'IsFirstStart', true) ? true : false;
  UKeyScreen.selectSavedKeyType();
  nativeCall('check_update', false);
  setStatus('开始检测...');
  if (nativeCall('load_settings', 'AutoCheckUpdate', 1) === 1) do_check_all();
}

function startUp() {
  ServerReports.start();
  showFirstScreen(nativeCall('do_extra_startup'));
  $('#ie').text(ieVersionText(nativeCall('get_version', 'ieversion')));
  $('#sys').text(systemNameText(nativeCall('get_version', 'sysversion')));

  StepQueue.push(function (done) {
    nativeCallAsync(stepCallback(done, function (answer) {
      var result = parseAnswer(answer);
      setNetworkLabel(result !== null && result.result === true);
      done();
    }), 'do_check', 'connection');
  });

  setStatus('正在下载配置文件...');
  nativeCallAsync(function (report) { ServerReports.sendDeviceReport(report); }, 'Get_DeviceInfo', true);
  SettingsBox.load();
  nativeCallAsync(function () { configLoaded(); }, 'get_config');
}

$(bindScreens);

// Start once the page has loaded (the window fits itself to it then) and the bridge's
// event stream, which brings the native answers, is open.
window.addEventListener('load', function () {
  var bridge = window.kavrelBridge;
  if (bridge && bridge.whenConnected) bridge.whenConnected.then(startUp);
  else startUp();
});
