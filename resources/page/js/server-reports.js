// What the page exchanges with the bank's assistant server itself: help texts, notices,
// the notice picture, the start and stop report and the device report.
var ServerReports = (function () {
  var externalAddress = '0.0.0.0';  // the address getip last answered

  function learnAddress(answer) {
    if (typeof answer.ip === 'string' && answer.ip !== '') externalAddress = answer.ip;
  }

  function behaviorReport(eventName, signature) {
    ServerClient.post('behaviorlog', JSON.stringify({
      event_name: eventName, event_data: '', device: externalAddress
    }), signature);
  }

  // getip, then the report with the address it gave, one signature for both.
  function reportWithAddress(eventName) {
    ServerClient.signFor('getip', function (signature) {
      ServerClient.get('getip', function (answer) {
        learnAddress(answer);
        behaviorReport(eventName, signature);
      }, signature);
    });
  }

  // The usage report: the device report without the digests, with the external address.
  function collectReport() {
    ServerClient.get('getip', function (answer) {
      learnAddress(answer);
      var report = parseAnswer(nativeCall('Get_DeviceInfo', false));
      if (!report) return;
      report.externalip = externalAddress;
      ServerClient.post('collect', JSON.stringify(report));
    });
  }

  return {
    // Page load: the key for the signatures.
    start: function () { ServerClient.start(); },
    // After the check list has loaded: help, notices, notice picture, start report.
    configLoaded: function () {
      ServerClient.get('getHInfo', function (answer) { HelpScreen.showQuestions(answer.QAdata); });
      ServerClient.get('dapswitch', function (answer) {
        if (answer.dapswitch !== 1) return;
        ServerClient.get('displayarea', function (list) { NoticeArea.showNotices(list.contents); });
      });
      ServerClient.get('dappic', function (answer) { NoticeArea.showPicture(answer.bgpic); });
      reportWithAddress('start_app');
    },
    // The device report (the text of Get_DeviceInfo) goes to the server; in parallel
    // the usage report.
    sendDeviceReport: function (report) {
      ServerClient.post('deviceinfo', typeof report === 'string' ? report : '');
      collectReport();
    },
    // The user closes the program ("ui_quit"): the stop report. The program ends at
    // once, so nothing waits for it: the address getip gave at start goes with it when
    // there is one, else getip is asked first.
    quitting: function () {
      if (externalAddress !== '0.0.0.0') behaviorReport('stop_app');
      else reportWithAddress('stop_app');
    }
  };
})();
