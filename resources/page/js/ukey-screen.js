// The USB-key screen: which keys are plugged in and the certificate on them. The key
// table itself lives in keys.js.
var UKEY_FIELDS = ['sn', 'issuer', 'subject', 'date'];
var UKEY_DRIVER_HINT = '请确认驱动是否安装正确！';

var UKeyScreen = {
  // The key check: clears the fields, then asks for every key type whether a key of it
  // is plugged in; native code marks the records of present keys selected and fills their
  // certificate fields. A present key has its driver items checked again.
  checkKeys: function () {
    for (var f = 0; f < UKEY_FIELDS.length; f++) {
      $('#ukey_' + UKEY_FIELDS[f]).text('').attr('title', '').removeClass('failed');
    }
    $('#uk_info_status').text('UKey未插入');
    for (var i = 0; i < key_info.length; i++) {
      if (!key_info[i]) continue;
      key_info[i].selected = false;
      key_info[i].keysn = '';
    }
    for (var k = 0; k < key_info.length; k++) {
      if (!key_info[k]) continue;
      nativeCallAsync(function (present) {
        if (present === true) UKeyScreen.checkKeyItems();
      }, 'is_key_connect', key_info[k].keyid, k);
    }
  },
  // Checks every key item of the check list again and shows the driver row.
  checkKeyItems: function () {
    var items = listItems();
    for (var i = 0; i < items.length; i++) {
      if (items[i].type !== 'key') continue;
      nativeCallAsync((function (index) {
        return function (answer) { applyItemAnswer(answer, index); };
      })(items[i].index), 'do_check', items[i].index);
    }
  },
  // Selects the key type the user chose last (the setting "keytype").
  selectSavedKeyType: function () {
    var saved = nativeCall('load_settings', 'keytype', 'js');
    for (var i = 0; i < key_info.length; i++) {
      if (key_info[i]) key_info[i].selected = key_info[i].type === saved;
    }
  },
  // Field `name` of key record `index` changed: a selected record shows itself.
  recordChanged: function (index, name) {
    var record = key_info[index];
    if (!record || record.selected !== true) return;
    $('#uk_info_status').text(record.name + '已插入');
    nativeCall('save_settings', 'usertype', record.usertype === '2' ? 2 : 1);
    nativeCall('save_settings', 'keytype', record.type);
    if (UKEY_FIELDS.indexOf(name) < 0) return;
    var value = record[name];
    var field = $('#ukey_' + name);
    if (typeof value === 'string' && value !== '') field.text(value).attr('title', value).removeClass('failed');
    else field.text(UKEY_DRIVER_HINT).attr('title', '').addClass('failed');
  }
};

$(function () {
  $('#panel_ukey .uk-recheck').click(function () { isAnyKeyConnect(); });
});
