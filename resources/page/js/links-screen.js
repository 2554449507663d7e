// The quick-link screen: each button opens a web address the check list names.
var LinksScreen = {
  open: function (dataName) {
    openWebAddress(nativeCall('get_data', dataName));
  }
};

// The notice area of the quick-link screen (present, but not shown): the server's
// notices and their picture.
var NoticeArea = {
  showNotices: function (contents) {
    if (!$.isArray(contents)) return;
    var list = $('#notice_list');
    for (var i = 0; i < contents.length; i++) {
      var entry = contents[i];
      if (!entry || typeof entry.title !== 'string') continue;
      var link = $('<a href="javascript:void(0)"></a>').text(entry.title).attr('title', entry.title);
      link.click((function (url) {
        return function () { openWebAddress(url); };
      })(entry.url));
      $('<li></li>').append(link).appendTo(list);
    }
  },
  showPicture: function (url) {
    if (!isWebAddress(url)) return;
    ServerClient.picture(url, function (address) { $('#notice_picture').attr('src', address); });
  }
};

$(function () {
  $('#panel_links [data-link]').click(function () { LinksScreen.open($(this).attr('data-link')); });
  $('#notice_more').click(function () { LinksScreen.open('question_url'); });
});
