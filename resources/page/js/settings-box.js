// The settings box ("设置" in the title bar): start with the session, check at start,
// leave the tray icon when closed. Each check box stands for one stored setting.
var SETTINGS_BOXES = [
  { box: 'BootUp', setting: 'boot_start', byDefault: 0 },
  { box: 'sense', setting: 'AutoCheckUpdate', byDefault: 1 },
  { box: 'CloseType', setting: 'CloseType', byDefault: 0 }
];

var SettingsBox = {
  // Reads the stored settings into the boxes and applies the start-with-the-session choice.
  load: function () {
    for (var i = 0; i < SETTINGS_BOXES.length; i++) {
      var s = SETTINGS_BOXES[i];
      $('#' + s.box).prop('checked', nativeCall('load_settings', s.setting, s.byDefault) === 1);
    }
    SettingsBox.applyBootStart();
  },
  applyBootStart: function () {
    nativeCall('start_with_boot', nativeCall('load_settings', 'boot_start', 0) === 1);
  },
  // Shows the box over the page.
  open: function () {
    SettingsBox.load();
    $('#settings_shade, #settings_box').show();
  },
  // "确定": stores every box, applies the start choice, closes.
  confirm: function () {
    for (var i = 0; i < SETTINGS_BOXES.length; i++) {
      var s = SETTINGS_BOXES[i];
      nativeCall('save_settings', s.setting, $('#' + s.box).prop('checked') ? 1 : 0);
    }
    SettingsBox.applyBootStart();
    nativeCall('save_settings', 'update_time', 1);  // the box has no interval of its own
    SettingsBox.close();
  },
  close: function () {
    $('#settings_shade, #settings_box').hide();
  }
};

$(function () {
  $('#settings_ok').click(function () { SettingsBox.confirm(); });
  $('#settings_close').click(function () { SettingsBox.close(); });
});
