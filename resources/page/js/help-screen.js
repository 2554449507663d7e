// The help screen: fixed entries and the questions and answers from the server; a
// question's toggle opens or closes its answer.
var HelpScreen = {
  showQuestions: function (entries) {
    if (!$.isArray(entries)) return;
    var list = $('#help_list');
    for (var i = 0; i < entries.length; i++) {
      var entry = entries[i];
      if (!entry || typeof entry.question !== 'string' || typeof entry.answer !== 'string') continue;
      var item = $('<li class="qa"></li>');
      var head = $('<div class="question"></div>').appendTo(item);
      $('<span class="toggle">+</span>').appendTo(head);
      setTextWithBreaks($('<span class="question-text"></span>').appendTo(head), entry.question);
      setTextWithBreaks($('<div class="answer"></div>').hide().appendTo(item), entry.answer);
      head.click(HelpScreen.toggle);
      item.appendTo(list);
    }
  },
  toggle: function () {
    var item = $(this).closest('li.qa');
    var answer = item.children('.answer');
    var opening = !answer.is(':visible');
    answer.toggle(opening);
    item.toggleClass('open', opening).find('.toggle').text(opening ? '−' : '+');
  }
};

$(function () {
  $('#help_app').click(function () { LinksScreen.open('corp_url'); });
  $('#help_weixin').hover(function () { $('#weixin_picture').show(); }, function () { $('#weixin_picture').hide(); });
});
