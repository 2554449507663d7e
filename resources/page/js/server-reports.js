// What the page exchanges with the bank's assistant server itself: help texts, notices,
// the notice picture, the start and stop report and the device report.
var ServerReports = {
  // After the check list has loaded: help, notices, notice picture, start report.
  configLoaded: function () {
    // FIXME: the server requests of the help and notice screens are not built yet.
  },
  // The device report (the text of Get_DeviceInfo) goes to the server.
  sendDeviceReport: function (report) {
    // FIXME: not built yet; the report is not sent.
  },
  // The user closes the program ("ui_quit"): the stop report.
  quitting: function () {
    // FIXME: not built yet; no stop report is sent.
  }
};
