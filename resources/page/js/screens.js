// The page's frame: navigation between the four screens, the check panel's groups and
// buttons, the title bar's own buttons, and no scrolling by mouse wheel.

var SCREENS = { scan: 0, ukey: 1, quicklink: 2, help: 3 };

function showScreen(position) {
  $('#nav li').removeClass('active').eq(position).addClass('active');
  $('#panels .panel').hide().eq(position).show();
}

// The first screen, by the program's start argument; anything else keeps the check panel.
function showFirstScreen(argument) {
  if (typeof argument === 'string' && SCREENS.hasOwnProperty(argument)) {
    $('#nav li').eq(SCREENS[argument]).click();
  }
}

function bindScreens() {
  $('#nav li').each(function (position) {
    $(this).click(function () { showScreen(position); });
  });

  $('.group-head').click(function () { toggleGroup($(this).attr('data-group')); });
  $('#panel_check .recheck').click(function () { do_check_all(); });
  $('#id_do_fix_all').click(function () { do_fix_all(); });
  $('[data-repair]').click(function () { queueRepair($(this).attr('data-repair')); });

  $('#checkupdate').click(function () { nativeCall('check_update', 1); });
  $('#ui_menu').click(function () { SettingsBox.open(); });
  $('#ui_quit').click(function () { ServerReports.quitting(); });
  // Links are actions handled above; their "javascript:" addresses are never followed
  // (the page's content policy would refuse them and report an error).
  $(document).on('click', 'a[href^="javascript:"]', function (e) { e.preventDefault(); });

  // The page itself never scrolls by wheel; only areas made for it do.
  var noWheel = function (e) {
    if (!$(e.target).closest('.scroll-area').length) e.preventDefault();
  };
  document.addEventListener('wheel', noWheel, { passive: false });
  document.addEventListener('mousewheel', noWheel, { passive: false });
}
