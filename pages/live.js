// Live updates: the server pushes the document's whole new HTML over a WebSocket on every save.
// Only the top-level blocks that differ from what the page shows are parsed and replaced; the
// others keep their nodes, their typeset maths and the reader's selection, and the scroll
// position stays. The content box ends up as replacing all of its HTML would leave it.
(function () {
  var name = "{{.Title}}";
  /* The address names the document as one path segment: each "/" of the name is written as
     %25, which the server reads back as a separator. */
  var address = "ws://" + location.host + "/ws/" +
      encodeURIComponent(name).split("%2F").join("%25");
  var content = document.getElementById("content");

  /* The fragment is cut into pieces: a piece ends at an empty line followed by a start tag,
     outside every element the piece opened. Parsed one by one, the pieces then build the same
     nodes as the whole fragment. Elements are followed by their start and end tags; where that
     is not certain (an end tag that closes some other element than the last one opened, foreign
     content, an unclosed tag, script text that opens a comment) the rest of the fragment is one piece. */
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

  function isLetter(c) {
    return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
  }
  function isSpace(c) {
    return c === 32 || c === 9 || c === 10 || c === 12 || c === 13;
  }
  // The end of the tag name starting at k.
  function nameEnd(s, k) {
    var n = s.length;
    while (k < n) {
      var c = s.charCodeAt(k);
      if (isSpace(c) || c === 47 || c === 62) {
        break;
      }
      k++;
    }
    return k;
  }
  // The index after the ">" that ends the tag whose attributes start at k, or -1.
  // eslint-disable-next-line complexity -- one pass over the attributes; to be split up
  function tagEnd(s, k) {
    var n = s.length;
    for (;;) {
      while (k < n && (isSpace(s.charCodeAt(k)) || s.charCodeAt(k) === 47)) {
        k++;
      }
      if (k >= n) {
        return -1;
      }
      if (s.charCodeAt(k) === 62) {
        return k + 1;
      }
      k++;  // an attribute name's first character may be "="
      while (k < n) {
        var c = s.charCodeAt(k);
        if (isSpace(c) || c === 47 || c === 62 || c === 61) {
          break;
        }
        k++;
      }
      while (k < n && isSpace(s.charCodeAt(k))) {
        k++;
      }
      if (k < n && s.charCodeAt(k) === 61) {
        k++;
        while (k < n && isSpace(s.charCodeAt(k))) {
          k++;
        }
        var q = s.charCodeAt(k);
        if (q === 34 || q === 39) {
          var close = s.indexOf(s.charAt(k), k + 1);
          if (close < 0) {
            return -1;
          }
          k = close + 1;
        } else {
          while (k < n && !isSpace(s.charCodeAt(k)) && s.charCodeAt(k) !== 62) {
            k++;
          }
        }
      }
    }
  }
  // The index of the end tag "</name" that closes raw text starting at k, or -1.
  function rawTextEnd(s, name, k) {
    for (;;) {
      var lt = s.indexOf("</", k);
      if (lt < 0) {
        return -1;
      }
      var e = lt + 2 + name.length;
      if (s.slice(lt + 2, e).toLowerCase() === name &&
          (e >= s.length || isSpace(s.charCodeAt(e)) || s.charCodeAt(e) === 47 ||
           s.charCodeAt(e) === 62)) {
        return lt;
      }
      k = lt + 2;
    }
  }
  // True when a piece that starts at `start` may end at `at`: an empty line before, a start tag
  // of an element the content box takes after.
  function boundaryAt(s, at, start) {
    if (at - 2 < start || s.charCodeAt(at - 1) !== 10 || s.charCodeAt(at - 2) !== 10 ||
        s.charCodeAt(at) !== 60 || !isLetter(s.charCodeAt(at + 1))) {
      return false;
    }
    var name = s.slice(at + 1, nameEnd(s, at + 1)).toLowerCase();
    return !NO_SPLIT[name] && !FOREIGN[name];
  }
  // The piece of `s` that starts at `start`: its end, and whether it ends outside every element.
  // eslint-disable-next-line complexity -- one pass over the tags; to be split up
  function pieceAt(s, start) {
    var n = s.length;
    var rest = {end: n, clean: false};
    var open = [];
    var stray = false;  // an end tag outside every element of the piece
    var k = start;
    for (;;) {
      var lt = s.indexOf("<", k);
      if (lt < 0 || lt + 1 >= n) {
        return {end: n, clean: open.length === 0, stray: stray};
      }
      if (open.length === 0 && boundaryAt(s, lt, start)) {
        return {end: lt, clean: true, stray: stray};
      }
      var c = s.charCodeAt(lt + 1);
      var gt;
      if (isLetter(c)) {
        var e = nameEnd(s, lt + 1);
        var tag = s.slice(lt + 1, e).toLowerCase();
        gt = tagEnd(s, e);
        if (gt < 0 || FOREIGN[tag]) {
          return rest;
        }
        if (RAW_TEXT[tag]) {
          var close = rawTextEnd(s, tag, gt);
          if (close < 0 || (tag === "script" && s.slice(gt, close).indexOf(OPEN_COMMENT) >= 0)) {
            return rest;
          }
          gt = close;
          open.push(tag);
        } else if (!VOID[tag]) {
          open.push(tag);
        }
      } else if (c === 47 && isLetter(s.charCodeAt(lt + 2))) {
        var ne = nameEnd(s, lt + 2);
        var endTag = s.slice(lt + 2, ne).toLowerCase();
        gt = tagEnd(s, ne);
        if (gt < 0) {
          return rest;
        }
        if (open.length === 0) {
          stray = true;
        } else if (open[open.length - 1] !== endTag) {
          return rest;
        } else {
          open.pop();
        }
      } else if (c === 33 && s.startsWith(OPEN_COMMENT, lt)) {
        if (s.startsWith(">", lt + 4) || s.startsWith("->", lt + 4)) {
          gt = s.indexOf(">", lt) + 1;
        } else {
          var a = s.indexOf(CLOSE_COMMENT, lt + 4);
          var b = s.indexOf("--!>", lt + 4);
          if (a < 0 && b < 0) {
            return rest;
          }
          gt = a >= 0 && (b < 0 || a < b) ? a + 3 : b + 4;
        }
      } else if (c === 33 || c === 63 || c === 47) {
        // A doctype, processing instruction or "</" without a name: skipped up to ">".
        gt = s.indexOf(">", lt + 2);
        if (gt < 0) {
          return rest;
        }
        gt++;
      } else {
        gt = lt + 1;  // a "<" in text
      }
      k = gt;
    }
  }

  /* What the box shows: one record per piece, with its source text and the top-level nodes it
     built. Until the first update the pieces are not known; the nodes the page was loaded with
     are then kept as first parsed (`pristine`), since typesetting maths changes them. */
  var records = null;
  var shown = "";  // the fragment the records hold, their sources joined
  /* The records the last update took out, by source text: a save seen half-written (or empty)
     and then whole takes them back instead of parsing and typesetting them again. */
  var removed = new Map();
  var pristine = null;
  var loadedNodes = null;
  var parser = document.createElement("div");

  function parsed(src, clean) {
    parser.innerHTML = src;
    var frag = document.createDocumentFragment();
    while (parser.firstChild) {
      frag.appendChild(parser.firstChild);
    }
    return {src: src, clean: clean, nodes: Array.prototype.slice.call(frag.childNodes), frag: frag};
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
  /* Parses many pieces in one go: each closed piece in a div of its own, which holds exactly the
     nodes the piece builds alone (a div is also what the box is). Should the wrappers not come
     out one per piece, every piece is parsed alone. */
  function parseAll(pieces) {
    var together = [];
    var text = [];
    pieces.forEach(function (p, k) {
      if (p.clean && !p.stray) {
        together.push(k);
        text.push("<div>", p.src, "</div>");
      }
    });
    if (together.length < 2) {
      return pieces.map(function (p) {
        return parsed(p.src, p.clean);
      });
    }
    var out = pieces.map(function (p) {
      return p.clean && !p.stray ? null : parsed(p.src, p.clean);
    });
    parser.innerHTML = text.join("");
    var wrappers = Array.prototype.slice.call(parser.childNodes);
    parser.textContent = "";
    var whole = wrappers.length === together.length && wrappers.every(function (w) {
      return w.nodeName === "DIV";
    });
    together.forEach(function (k, w) {
      if (!whole) {
        out[k] = parsed(pieces[k].src, pieces[k].clean);
        return;
      }
      var frag = document.createDocumentFragment();
      while (wrappers[w].firstChild) {
        frag.appendChild(wrappers[w].firstChild);
      }
      out[k] = {src: pieces[k].src, clean: true,
                nodes: Array.prototype.slice.call(frag.childNodes), frag: frag};
    });
    return out;
  }
  // Typesets a record that is not in the box yet, and takes the nodes it then has.
  function typesetDetached(record) {
    if (renderMaths(record.frag)) {
      record.nodes = Array.prototype.slice.call(record.frag.childNodes);
    }
  }
  function hasMathsText(node) {
    return node.nodeType === 3 && (node.data.indexOf("$") >= 0 || node.data.indexOf("\\") >= 0);
  }
  // Typesets a record that is in the box: elements in place; top-level text (which typesetting
  // replaces) by taking the record's nodes out and back.
  function typesetInPlace(record) {
    if (!mathsReady() || record.nodes.length === 0) {
      return;
    }
    if (record.nodes.some(hasMathsText)) {
      var next = record.nodes[record.nodes.length - 1].nextSibling;
      record.frag = document.createDocumentFragment();
      record.nodes.forEach(function (node) {
        record.frag.appendChild(node);
      });
      typesetDetached(record);
      content.insertBefore(record.frag, next);
      record.frag = null;
    } else {
      record.nodes.forEach(function (node) {
        if (node.nodeType === 1) {
          renderMaths(node);
        }
      });
    }
  }
  function keepAside(map, record) {
    var same = map.get(record.src);
    if (same) {
      same.push(record);
    } else {
      map.set(record.src, [record]);
    }
  }
  // Takes `fresh` in place of records[from, to) and shows them. `fresh` holds new records and,
  // in their order, records of that range that stay as they are.
  function splice(from, to, fresh) {
    var next = null;
    for (var q = to; q < records.length && next === null; q++) {
      next = records[q].nodes.length ? records[q].nodes[0] : null;
    }
    var staying = new Set(fresh);
    removed = new Map();
    for (q = from; q < to; q++) {
      if (!staying.has(records[q])) {
        records[q].nodes.forEach(function (node) {
          content.removeChild(node);
        });
        keepAside(removed, records[q]);
      }
    }
    var run = document.createDocumentFragment();
    fresh.forEach(function (record) {
      if (record.frag) {
        if (!record.typeset) {
          typesetDetached(record);
        }
        record.typeset = false;
        run.appendChild(record.frag);
        record.frag = null;
      } else if (record.nodes.length && run.firstChild) {
        content.insertBefore(run, record.nodes[0]);
      }
    });
    content.insertBefore(run, next);
    records = records.slice(0, from).concat(fresh, records.slice(to));
  }
  function inBox(record) {
    return record.nodes.every(function (node) {
      return node.parentNode === content;
    });
  }
  function sameNodes(nodes, old, at, live) {
    if (at < 0 || at + nodes.length > old.length) {
      return false;
    }
    for (var t = 0; t < nodes.length; t++) {
      if (!nodes[t].isEqualNode(old[at + t]) || live[at + t].parentNode !== content) {
        return false;
      }
    }
    return true;
  }
  // The first update: every piece is parsed and compared with the nodes the page loaded with;
  // those that match keep the nodes on show.
  function adopt(html) {
    var old = pristine ? Array.prototype.slice.call(pristine.childNodes) : null;
    var live = loadedNodes || Array.prototype.slice.call(content.childNodes);
    old = old || live;
    var fresh = parseAll(piecesOf(html, 0, null));
    var a = 0;
    var i = 0;
    while (i < fresh.length && sameNodes(fresh[i].nodes, old, a, live)) {
      fresh[i].nodes = live.slice(a, a + fresh[i].nodes.length);
      a += fresh[i].nodes.length;
      i++;
    }
    var b = old.length;
    var j = fresh.length;
    while (j > i && sameNodes(fresh[j - 1].nodes, old, b - fresh[j - 1].nodes.length, live) &&
           b - fresh[j - 1].nodes.length >= a) {
      b -= fresh[j - 1].nodes.length;
      fresh[j - 1].nodes = live.slice(b, b + fresh[j - 1].nodes.length);
      j--;
    }
    fresh.forEach(function (record, k) {
      if (k < i || k >= j) {
        record.frag = null;
      }
    });
    /* The box as one record of the nodes between the kept ones, replaced by the new pieces. */
    records = fresh.slice(0, i).concat([{src: "", nodes: live.slice(a, b)}], fresh.slice(j));
    splice(i, i + 1, fresh.slice(i, j));
    pristine = null;
    loadedNodes = null;
  }
  // The length of the common start of a and b, compared a block at a time.
  function commonStart(a, b) {
    var n = Math.min(a.length, b.length);
    var k = 0;
    while (k + 4096 <= n && a.slice(k, k + 4096) === b.slice(k, k + 4096)) {
      k += 4096;
    }
    while (k < n && a.charCodeAt(k) === b.charCodeAt(k)) {
      k++;
    }
    return k;
  }
  // The length of the common end of a and b, at most `limit`.
  function commonEnd(a, b, limit) {
    var k = 0;
    while (k + 4096 <= limit &&
           a.slice(a.length - k - 4096, a.length - k) === b.slice(b.length - k - 4096, b.length - k)) {
      k += 4096;
    }
    while (k < limit && a.charCodeAt(a.length - 1 - k) === b.charCodeAt(b.length - 1 - k)) {
      k++;
    }
    return k;
  }
  // False when something else has changed the box's top-level nodes.
  function boxIntact(from, to) {
    var count = 0;
    for (var q = 0; q < records.length; q++) {
      count += records[q].nodes.length;
    }
    return content.childNodes.length === count && records.slice(from, to).every(inBox);
  }
  // Shows the fragment whole, as new pieces.
  function rebuild(html) {
    content.textContent = "";
    records = [];
    splice(0, 0, parseAll(piecesOf(html, 0, null)));
    shown = html;
  }
  /* A push of a file caught empty or half-written shortens the page, and the browser pulls the
     scroll position up to the new end; the reader's place is put back once a later push makes
     the page long enough again, unless the reader has moved since. */
  var readerPlace = null;
  ["wheel", "keydown", "mousedown", "touchstart"].forEach(function (type) {
    window.addEventListener(type, function () {
      readerPlace = null;
    }, {capture: true, passive: true});
  });
  var placeBefore = null;
  // Called before each update; the next frame compares with the place before the first of them.
  function keepPlace() {
    if (placeBefore !== null) {
      return;
    }
    placeBefore = window.scrollY;
    requestAnimationFrame(function () {
      var before = placeBefore;
      placeBefore = null;
      var page = document.scrollingElement || document.documentElement;
      var end = page.scrollHeight - page.clientHeight;
      if (readerPlace !== null) {
        if (end >= readerPlace) {
          window.scrollTo(window.scrollX, readerPlace);
          readerPlace = null;
        }
      } else if (window.scrollY < before && window.scrollY >= end - 1) {
        readerPlace = before;
      }
    });
  }
  function update(html) {
    keepPlace();
    if (records === null) {
      adopt(html);
      shown = html;
      return;
    }
    var n = html.length;
    // Unchanged leading pieces: within the common start, and still ending a piece there.
    var common = commonStart(shown, html);
    var i = 0;
    var pos = 0;
    while (i < records.length) {
      var end = pos + records[i].src.length;
      if (end > common || (end < n && !(records[i].clean && boundaryAt(html, end, pos)))) {
        break;
      }
      pos = end;
      i++;
    }
    // Unchanged trailing pieces: within the common end after those.
    var sameEnd = commonEnd(shown, html, Math.min(shown.length, n) - pos);
    var j = records.length;
    var tail = 0;
    while (j > i && tail + records[j - 1].src.length <= sameEnd) {
      tail += records[j - 1].src.length;
      j--;
    }
    var e = n - tail;
    // New pieces up to where one ends at the start of an unchanged trailing piece; without
    // such a place they run to the end and no trailing piece is kept.
    var k = j;
    var at = e;
    var kept = records.length;
    var pieces = piecesOf(html, pos, function (p) {
      while (k < records.length && at < p) {
        at += records[k].src.length;
        k++;
      }
      if (at === p && k < records.length) {
        kept = k;
        return true;
      }
      return false;
    });
    // Between those, a new piece that has the text of a piece shown there keeps that piece's
    // nodes, taken in order: a piece parses alike wherever it stands.
    var between = new Map();
    for (var q = i; q < kept; q++) {
      var list = between.get(records[q].src);
      if (list) {
        list.push(q);
      } else {
        between.set(records[q].src, [q]);
      }
    }
    if (!boxIntact(i, kept)) {
      rebuild(html);
      return;
    }
    var last = i - 1;
    var fresh = pieces.map(function (piece) {
      var same = between.get(piece.src);
      while (same && same.length && same[0] <= last) {
        same.shift();
      }
      if (same && same.length) {
        last = same.shift();
        return records[last];
      }
      var before = removed.get(piece.src);
      if (before && before.length) {
        var back = before.shift();
        back.frag = document.createDocumentFragment();
        back.nodes.forEach(function (node) {
          back.frag.appendChild(node);
        });
        back.typeset = true;
        return back;
      }
      return null;
    });
    // The others are parsed, all in one go.
    var unparsed = [];
    pieces.forEach(function (piece, t) {
      if (fresh[t] === null) {
        unparsed.push(t);
      }
    });
    parseAll(unparsed.map(function (t) {
      return pieces[t];
    })).forEach(function (record, u) {
      fresh[unparsed[u]] = record;
    });
    splice(i, kept, fresh);
    shown = html;
  }
  // Typesetting the whole page: before the first update, first keeping the box as parsed.
  typesetDocument = function () {
    if (records === null) {
      if (pristine === null && mathsReady()) {
        pristine = content.cloneNode(true);
        loadedNodes = Array.prototype.slice.call(content.childNodes);
      }
      renderMaths(document.body);
    } else {
      records.forEach(typesetInPlace);
      removed = new Map();  // typeset before the library was there: not to be taken back
    }
  };

  var closed = false;
  function connectionClosed() {
    if (closed) {
      return;
    }
    closed = true;
    console.log("Connection closed");
    alert("Connection closed");
  }
  var socket;
  try {
    socket = new WebSocket(address);
  } catch {
    // The browser refused to open the address at all.
    connectionClosed();
    return;
  }
  socket.onmessage = function (event) {
    console.log("file updated");
    update(event.data);
  };
  // Also fires after a connection that could not be opened.
  socket.onclose = connectionClosed;
})();
