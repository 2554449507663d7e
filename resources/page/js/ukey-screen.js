// The USB-key screen: which keys are plugged in and the certificate on them. The key
// table itself lives in keys.js.
var UKeyScreen = {
  // Asks which key types are plugged in; native code marks their records selected.
  checkKeys: function () {
    // FIXME: key detection of the USB-key screen is not built yet; no key is selected.
  },
  // Selects the key type the user chose last (the setting "keytype").
  selectSavedKeyType: function () {
    // FIXME: not built yet; no key type is selected at start.
  },
  // Field `name` of key record `index` changed.
  recordChanged: function (index, name) {
    // FIXME: the key screen shows nothing yet.
  }
};
