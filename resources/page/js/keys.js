// The USB-key table: one record per key type. Native code fills it while the check list
// loads (name, type, keyid and cspname of the list's k-th key item go into record k) and
// marks a record selected while a key of that type is plugged in. The check panel reads
// which types are selected; the USB-key screen shows the records.

function newKeyRecord(type, name, cspname) {
  return {
    type: type, name: name, cspname: cspname, keyid: '',
    sn: '', issuer: '', subject: '', date: '', usertype: '1',
    selected: false, keysn: '', status: 3
  };
}

// The key types the page knows before the check list names them, in the list's order.
var key_info = [
  newKeyRecord('ft', '飞天', 'NXYCSP_64_FT'),
  newKeyRecord('wdc', '文鼎创', 'NXYCSP_64_WD'),
  newKeyRecord('ht', '握奇', 'NXYCSP_64_WQ')
];

function isKeyIndex(index) {
  return typeof index === 'number' && index >= 0 && index % 1 === 0;
}

// setKeyInfo (index, name, value): sets a field of record `index`, creating the record
// when it is missing. A key name reported for an existing record is cut before "驱动"
// (the check list names the driver, the page shows the key).
function setKeyInfo(index, name, value) {
  if (!isKeyIndex(index) || typeof name !== 'string') return;
  var record = key_info[index];
  if (!record) {
    record = key_info[index] = newKeyRecord('', '', '');
  } else if (name === 'name' && typeof value === 'string' && value.indexOf('驱动') >= 0) {
    value = value.substring(0, value.indexOf('驱动'));
  }
  record[name] = value;
  UKeyScreen.recordChanged(index, name);
}

// getKeyInfo (index, name): the field, or undefined without such a record.
function getKeyInfo(index, name) {
  var record = isKeyIndex(index) ? key_info[index] : undefined;
  return record ? record[name] : undefined;
}

// True when a key of type `type` is plugged in.
function isSelectedKeyType(type) {
  for (var i = 0; i < key_info.length; i++) {
    var record = key_info[i];
    if (record && record.selected === true && record.type === type) return true;
  }
  return false;
}

// isAnyKeyConnect: looks for plugged-in keys again. The driver row of the check panel is
// hidden until a selected key's driver item has been checked again.
function isAnyKeyConnect() {
  hideDriverRow();
  UKeyScreen.checkKeys();
}
