// Texts from outside the page (the bank's server) are only ever inserted as text.

// Fills the element with the text, its line breaks as <br> elements.
function setTextWithBreaks(element, text) {
  var node = $(element).empty()[0];
  var lines = String(text).split(/\r\n|\r|\n/);
  for (var i = 0; i < lines.length; i++) {
    if (i > 0) node.appendChild(document.createElement('br'));
    node.appendChild(document.createTextNode(lines[i]));
  }
  return $(node);
}

// Whether a text from outside is an http or https address, the only kind the page uses.
function isWebAddress(url) {
  return typeof url === 'string' && /^https?:\/\//i.test(url);
}

// Opens a web address in the user's browser; anything but http and https is ignored.
function openWebAddress(url) {
  if (isWebAddress(url)) nativeCall('open_ie', url);
}
