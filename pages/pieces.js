// The live client's reading of a pushed fragment, free of the page: cutting it into top-level
// pieces, comparing it with the fragment on show, and choosing which pieces an update parses.
// A piece ends at an empty line followed by a start tag, outside every element the piece opened.
// Parsed one by one, the pieces then build the same nodes as the whole fragment. Elements are
// followed by their start and end tags; where that is not certain (an end tag that closes some
// other element than the last one opened, foreign content, an unclosed tag, script text that
// opens a comment) the rest of the fragment is one piece. Written by hand: the browser's own
// parser builds nodes, but says nothing about where in the text a top-level element ends.
/* exported livePieces */
var livePieces = (function () {
  function code(ch) {
    return ch.charCodeAt(0);
  }
  var TAB = code("\t");
  var LINE_FEED = code("\n");
  var FORM_FEED = code("\f");
  var CARRIAGE_RETURN = code("\r");
  var SPACE = code(" ");
  var BANG = code("!");
  var QUOTE = code("\"");
  var APOSTROPHE = code("'");
  var SLASH = code("/");
  var LESS_THAN = code("<");
  var EQUALS = code("=");
  var GREATER_THAN = code(">");
  var QUESTION = code("?");
  var UPPER_A = code("A");
  var UPPER_Z = code("Z");
  var LOWER_A = code("a");
  var LOWER_Z = code("z");
  // Strings are compared this many characters at a time before the last block is walked.
  var BLOCK = 4096;

  var VOID = {area: 1, base: 1, basefont: 1, bgsound: 1, br: 1, col: 1, embed: 1, frame: 1,
              hr: 1, img: 1, input: 1, keygen: 1, link: 1, meta: 1, param: 1, source: 1,
              track: 1, wbr: 1};
  var RAW_TEXT = {script: 1, style: 1, textarea: 1, title: 1, xmp: 1, iframe: 1, noembed: 1,
                  noframes: 1, noscript: 1};
  // Start tags that open no element in the content box, or whose rules are not followed here.
  var NO_SPLIT = {html: 1, head: 1, body: 1, frameset: 1, frame: 1, caption: 1, col: 1,
                  colgroup: 1, tbody: 1, td: 1, tfoot: 1, th: 1, thead: 1, tr: 1};
  var FOREIGN = {svg: 1, math: 1, plaintext: 1, image: 1};
  // Comment marks, spelt out so that this script holds none itself.
  var OPEN_COMMENT = "<" + "!--";
  var CLOSE_COMMENT = "--" + ">";
  var CLOSE_COMMENT_BANG = "--!" + ">";

  function isLetter(c) {
    return (c >= UPPER_A && c <= UPPER_Z) || (c >= LOWER_A && c <= LOWER_Z);
  }
  function isSpace(c) {
    return c === SPACE || c === TAB || c === LINE_FEED || c === FORM_FEED || c === CARRIAGE_RETURN;
  }
  function isSpaceOrSlash(c) {
    return isSpace(c) || c === SLASH;
  }
  function inName(c) {
    return !isSpace(c) && c !== SLASH && c !== GREATER_THAN;
  }
  function inAttributeName(c) {
    return inName(c) && c !== EQUALS;
  }
  function inUnquotedValue(c) {
    return !isSpace(c) && c !== GREATER_THAN;
  }
  // The first index from k on whose character `test` refuses (or the end).
  function skip(s, k, test) {
    var n = s.length;
    while (k < n && test(s.charCodeAt(k))) {
      k++;
    }
    return k;
  }
  // The end of the tag name starting at k.
  function nameEnd(s, k) {
    return skip(s, k, inName);
  }
  // The end of the attribute value starting at k, or -1 for a quote that is never closed.
  function valueEnd(s, k) {
    var q = s.charCodeAt(k);
    if (q === QUOTE || q === APOSTROPHE) {
      var close = s.indexOf(s.charAt(k), k + 1);
      return close < 0 ? -1 : close + 1;
    }
    return skip(s, k, inUnquotedValue);
  }
  // The end of the attribute starting at k, its value included, or -1. The name's first
  // character may be "=".
  function attributeEnd(s, k) {
    k = skip(s, skip(s, k + 1, inAttributeName), isSpace);
    if (s.charCodeAt(k) !== EQUALS) {
      return k;
    }
    return valueEnd(s, skip(s, k + 1, isSpace));
  }
  // The index after the ">" that ends the tag whose attributes start at k, or -1.
  function tagEnd(s, k) {
    while (k >= 0) {
      k = skip(s, k, isSpaceOrSlash);
      if (k >= s.length) {
        return -1;
      }
      if (s.charCodeAt(k) === GREATER_THAN) {
        return k + 1;
      }
      k = attributeEnd(s, k);
    }
    return -1;
  }
  // The index of the end tag "</name" that closes raw text starting at k, or -1.
  function rawTextEnd(s, name, k) {
    for (;;) {
      var lt = s.indexOf("</", k);
      if (lt < 0) {
        return -1;
      }
      var e = lt + 2 + name.length;
      if (s.slice(lt + 2, e).toLowerCase() === name && (e >= s.length || !inName(s.charCodeAt(e)))) {
        return lt;
      }
      k = lt + 2;
    }
  }
  // True when a piece that starts at `start` may end at `at`: an empty line before, a start tag
  // of an element the content box takes after.
  function boundaryAt(s, at, start) {
    if (at - 2 < start || s.charCodeAt(at - 1) !== LINE_FEED || s.charCodeAt(at - 2) !== LINE_FEED ||
        s.charCodeAt(at) !== LESS_THAN || !isLetter(s.charCodeAt(at + 1))) {
      return false;
    }
    var name = s.slice(at + 1, nameEnd(s, at + 1)).toLowerCase();
    return !NO_SPLIT[name] && !FOREIGN[name];
  }

  // The tag tracker: each of these reads the markup that starts with the "<" at `lt` and returns
  // where reading goes on, or -1 when the rest of the fragment is to be one piece. `open` holds
  // the names of the elements the piece has opened and not closed.
  function afterStartTag(s, lt, open) {
    var e = nameEnd(s, lt + 1);
    var tag = s.slice(lt + 1, e).toLowerCase();
    var gt = tagEnd(s, e);
    if (gt < 0 || FOREIGN[tag]) {
      return -1;
    }
    if (RAW_TEXT[tag]) {
      // The raw text runs to its end tag, which is then read as any other.
      var close = rawTextEnd(s, tag, gt);
      if (close < 0 || (tag === "script" && s.slice(gt, close).indexOf(OPEN_COMMENT) >= 0)) {
        return -1;
      }
      gt = close;
    }
    if (!VOID[tag]) {
      open.push(tag);
    }
    return gt;
  }
  function afterEndTag(s, lt, state) {
    var e = nameEnd(s, lt + 2);
    var tag = s.slice(lt + 2, e).toLowerCase();
    var gt = tagEnd(s, e);
    if (gt < 0) {
      return -1;
    }
    if (state.open.length === 0) {
      state.stray = true;  // an end tag outside every element of the piece
    } else if (state.open[state.open.length - 1] === tag) {
      state.open.pop();
    } else {
      return -1;
    }
    return gt;
  }
  function afterComment(s, lt) {
    var body = lt + OPEN_COMMENT.length;
    if (s.startsWith(">", body) || s.startsWith("->", body)) {
      return s.indexOf(">", body) + 1;
    }
    var a = s.indexOf(CLOSE_COMMENT, body);
    var b = s.indexOf(CLOSE_COMMENT_BANG, body);
    if (a < 0 && b < 0) {
      return -1;
    }
    return a >= 0 && (b < 0 || a < b) ? a + CLOSE_COMMENT.length : b + CLOSE_COMMENT_BANG.length;
  }
  // A doctype, processing instruction or "</" without a name: skipped up to ">".
  function afterBogus(s, lt) {
    var gt = s.indexOf(">", lt + 2);
    return gt < 0 ? -1 : gt + 1;
  }
  function afterMarkup(s, lt, state) {
    var c = s.charCodeAt(lt + 1);
    if (isLetter(c)) {
      return afterStartTag(s, lt, state.open);
    }
    if (c === SLASH && isLetter(s.charCodeAt(lt + 2))) {
      return afterEndTag(s, lt, state);
    }
    if (c === BANG && s.startsWith(OPEN_COMMENT, lt)) {
      return afterComment(s, lt);
    }
    if (c === BANG || c === QUESTION || c === SLASH) {
      return afterBogus(s, lt);
    }
    return lt + 1;  // a "<" in text
  }
  /* The piece of `s` that starts at `start`: its end; whether it ends outside every element
     (`clean`); whether it holds an end tag of an element it did not open (`stray`), so that
     parsing it inside a wrapper would close the wrapper. */
  function pieceAt(s, start) {
    var state = {open: [], stray: false};
    var k = start;
    while (k >= 0) {
      var lt = s.indexOf("<", k);
      if (lt < 0 || lt + 1 >= s.length) {
        return {end: s.length, clean: state.open.length === 0, stray: state.stray};
      }
      if (state.open.length === 0 && boundaryAt(s, lt, start)) {
        return {end: lt, clean: true, stray: state.stray};
      }
      k = afterMarkup(s, lt, state);
    }
    return {end: s.length, clean: false, stray: state.stray};
  }
  // The pieces of s from `from` to its end, or to where a piece ends at a place `stop` accepts.
  function piecesOf(s, from, stop) {
    var out = [];
    var p = from;
    while (p < s.length && !(stop && stop(p))) {
      var piece = pieceAt(s, p);
      out.push({src: s.slice(p, piece.end), clean: piece.clean, stray: piece.stray});
      p = piece.end;
    }
    return out;
  }

  // The length of the common start of a and b, compared a block at a time.
  function commonStart(a, b) {
    var n = Math.min(a.length, b.length);
    var k = 0;
    while (k + BLOCK <= n && a.slice(k, k + BLOCK) === b.slice(k, k + BLOCK)) {
      k += BLOCK;
    }
    while (k < n && a.charCodeAt(k) === b.charCodeAt(k)) {
      k++;
    }
    return k;
  }
  // The length of the common end of a and b, at most `limit`.
  function commonEnd(a, b, limit) {
    var k = 0;
    while (k + BLOCK <= limit &&
           a.slice(a.length - k - BLOCK, a.length - k) === b.slice(b.length - k - BLOCK, b.length - k)) {
      k += BLOCK;
    }
    while (k < limit && a.charCodeAt(a.length - 1 - k) === b.charCodeAt(b.length - 1 - k)) {
      k++;
    }
    return k;
  }

  /* Choosing what an update parses. `shown` lists the pieces on show ({src, clean}), whose
     sources joined are the fragment `before`; `html` is the new fragment. */
  // The leading pieces on show that stay: within the common start, and still ending a piece.
  function keptAtStart(shown, before, html) {
    var common = commonStart(before, html);
    var i = 0;
    var pos = 0;
    while (i < shown.length) {
      var end = pos + shown[i].src.length;
      if (end > common || (end < html.length && !(shown[i].clean && boundaryAt(html, end, pos)))) {
        break;
      }
      pos = end;
      i++;
    }
    return {count: i, end: pos};
  }
  // The index of the first trailing piece on show, after `from`, within the common end.
  function keptAtEnd(shown, before, html, from, pos) {
    var sameEnd = commonEnd(before, html, Math.min(before.length, html.length) - pos);
    var j = shown.length;
    var tail = 0;
    while (j > from && tail + shown[j - 1].src.length <= sameEnd) {
      tail += shown[j - 1].src.length;
      j--;
    }
    return {index: j, start: html.length - tail};
  }
  // Shown pieces by source text, each with the indices in order, from `from` to `to`.
  function indexBySource(shown, from, to) {
    var bySource = new Map();
    for (var q = from; q < to; q++) {
      var list = bySource.get(shown[q].src);
      if (list) {
        list.push(q);
      } else {
        bySource.set(shown[q].src, [q]);
      }
    }
    return bySource;
  }
  // The first of `indices` (taken out of it) after `last`, or -1.
  function nextShown(indices, last) {
    while (indices && indices.length && indices[0] <= last) {
      indices.shift();
    }
    return indices && indices.length ? indices.shift() : -1;
  }
  // Whether another piece with this source is left among those taken out; counts it as taken.
  function takeBack(takenOut, takenBack, src) {
    var used = takenBack.get(src) || 0;
    var out = takenOut && takenOut.get(src);
    if (!out || out.length <= used) {
      return false;
    }
    takenBack.set(src, used + 1);
    return true;
  }
  /* The plan of an update: the pieces on show from `from` to `to` give way to `pieces`, each of
     which either keeps the nodes of the shown piece `keep` (a piece parses alike wherever it
     stands; taken in order), takes back (`back`) one of the pieces the last update took out
     (`takenOut`: source text to a list of them), or is to be parsed. New pieces run up to where
     one ends at the start of an unchanged trailing piece; without such a place they run to the
     end and no trailing piece is kept. */
  function planUpdate(shown, before, html, takenOut) {
    var start = keptAtStart(shown, before, html);
    var end = keptAtEnd(shown, before, html, start.count, start.end);
    var k = end.index;
    var at = end.start;
    var to = shown.length;
    var pieces = piecesOf(html, start.end, function (p) {
      while (k < shown.length && at < p) {
        at += shown[k].src.length;
        k++;
      }
      if (at === p && k < shown.length) {
        to = k;
        return true;
      }
      return false;
    });
    var between = indexBySource(shown, start.count, to);
    var last = start.count - 1;
    var takenBack = new Map();
    pieces.forEach(function (piece) {
      piece.keep = nextShown(between.get(piece.src), last);
      last = Math.max(last, piece.keep);
      piece.back = piece.keep < 0 && takeBack(takenOut, takenBack, piece.src);
    });
    return {from: start.count, to: to, pieces: pieces};
  }

  return {pieceAt: pieceAt, piecesOf: piecesOf, tagEnd: tagEnd, boundaryAt: boundaryAt,
          commonStart: commonStart, commonEnd: commonEnd, planUpdate: planUpdate};
})();
if (typeof module === "object") {
  module.exports = livePieces;
}
