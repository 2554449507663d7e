// The settings box ("设置" in the title bar): start with the session, check at start,
// leave the tray icon when closed.
var SettingsBox = {
  // Reads the stored settings and applies the start-with-the-session choice.
  load: function () {
    // FIXME: the settings box is not built yet; nothing is read or applied.
  },
  // Shows the box over the page.
  open: function () {
    // FIXME: the settings box is not built yet.
  }
};
