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

  var pieces = livePieces;  // cutting, comparing and choosing what to parse (pieces.js)
  // Batches of new blocks up to this size are typeset before they join the box and worked on at
  // once when they stand where the reader looks; larger ones wait until they come near the view.
  var AHEAD = 64;

  /* What the box shows: one record per piece, with its source text and the top-level nodes it
     built. Until the first update the pieces are not known; the first update compares the new
     pieces with the nodes the page was loaded with, as they were before any work on them. */
  var records = null;
  var shown = "";  // the fragment the records hold, their sources joined
  /* The records the last update took out, by source text: a save seen half-written (or empty)
     and then whole takes them back instead of parsing and typesetting them again. */
  var removed = new Map();
  var pristine = new Map();  // before the first update: a block of the box, and its copy as loaded
  var loadedNodes = null;    // the box's nodes as loaded, kept once its top-level text is typeset
  var parser = document.createElement("div");
  var slice = Array.prototype.slice;

  nearView.onBeforeWork(function (el) {
    if (records === null && !pristine.has(el)) {
      pristine.set(el, el.cloneNode(true));
    }
  });

  function record(src, clean, frag) {
    return {src: src, clean: clean, nodes: slice.call(frag.childNodes), frag: frag, parsed: true};
  }
  function moveChildren(from) {
    var frag = document.createDocumentFragment();
    while (from.firstChild) {
      frag.appendChild(from.firstChild);
    }
    return frag;
  }
  function parsed(src, clean) {
    parser.innerHTML = src;
    return record(src, clean, moveChildren(parser));
  }
  function together(p) {
    return p.clean && !p.stray;
  }
  /* Parses many pieces in one go: each closed piece in a div of its own, which holds exactly the
     nodes the piece builds alone (a div is also what the box is). Should the wrappers not come
     out one per piece, every piece is parsed alone. */
  function parseAll(list) {
    var text = [];
    list.forEach(function (p) {
      if (together(p)) {
        text.push("<div>", p.src, "</div>");
      }
    });
    if (text.length < 6) {
      return list.map(function (p) {
        return parsed(p.src, p.clean);
      });
    }
    parser.innerHTML = text.join("");
    var wrappers = slice.call(parser.childNodes);
    parser.textContent = "";
    var whole = wrappers.length === text.length / 3 && wrappers.every(function (w) {
      return w.nodeName === "DIV";
    });
    var w = 0;
    return list.map(function (p) {
      if (!together(p) || !whole) {
        return parsed(p.src, p.clean);
      }
      return record(p.src, true, moveChildren(wrappers[w++]));
    });
  }
  function hasMathsText(node) {
    return node.nodeType === Node.TEXT_NODE &&
        (node.data.indexOf("$") >= 0 || node.data.indexOf("\\") >= 0);
  }
  // Typesets nodes that are not in the box (a fragment), and returns the nodes it then holds.
  function typesetDetached(frag) {
    if (renderMaths(frag)) {
      slice.call(frag.children).forEach(nearView.typesetAlready);
    }
    return slice.call(frag.childNodes);
  }
  // Typesets the box's top-level text of these nodes (which typesetting replaces) by taking the
  // nodes out and back; elements are typeset near the view. Returns the nodes afterwards.
  function typesetLoose(nodes) {
    if (!mathsReady() || !nodes.some(hasMathsText)) {
      return nodes;
    }
    var next = nodes[nodes.length - 1].nextSibling;
    var frag = document.createDocumentFragment();
    nodes.forEach(function (node) {
      frag.appendChild(node);
    });
    var after = typesetDetached(frag);
    content.insertBefore(frag, next);
    return after;
  }
  function keepAside(map, rec) {
    var same = map.get(rec.src);
    if (same) {
      same.push(rec);
    } else {
      map.set(rec.src, [rec]);
    }
  }
  function anyNear(nodes) {
    return nodes.some(nearView.isNear);
  }
  // Takes the records[from, to) out that `fresh` does not hold.
  function takeOut(from, to, fresh) {
    var staying = new Set(fresh);
    removed = new Map();
    for (var q = from; q < to; q++) {
      if (!staying.has(records[q])) {
        records[q].nodes.forEach(function (node) {
          content.removeChild(node);
        });
        keepAside(removed, records[q]);
      }
    }
  }
  /* Whether records[from, to), or the blocks either side of them, stand near the view: asked
     before anything changes, while the page's layout is still clean. */
  function nearRange(from, to) {
    var nodes = [];
    for (var q = from; q < to; q++) {
      nodes.push.apply(nodes, records[q].nodes);
    }
    var next = firstNodeFrom(to);
    var before = from > 0 && records[from - 1].nodes.length ?
        records[from - 1].nodes[records[from - 1].nodes.length - 1] : null;
    nodes.push(next && next.nodeType !== Node.ELEMENT_NODE ? next.nextElementSibling : next);
    nodes.push(before && before.nodeType !== Node.ELEMENT_NODE ? before.previousElementSibling : before);
    return anyNear(nodes.filter(Boolean));
  }
  function firstNodeFrom(q) {
    for (; q < records.length; q++) {
      if (records[q].nodes.length) {
        return records[q].nodes[0];
      }
    }
    return null;
  }
  /* Takes `fresh` in place of records[from, to) and shows them. `fresh` holds new records and,
     in their order, records of that range that stay as they are. Returns the nodes added. */
  function splice(from, to, fresh) {
    var next = firstNodeFrom(to);
    var incoming = fresh.filter(function (rec) {
      return rec.frag;
    });
    var ahead = incoming.length <= AHEAD;
    var nearNow = ahead && nearRange(from, to);
    takeOut(from, to, fresh);
    var added = [];
    var run = document.createDocumentFragment();
    fresh.forEach(function (rec) {
      if (rec.frag) {
        if (rec.parsed && ahead) {
          rec.nodes = typesetDetached(rec.frag);
        }
        rec.parsed = false;
        added.push.apply(added, rec.nodes);
        run.appendChild(rec.frag);
        rec.frag = null;
      } else if (rec.nodes.length && run.firstChild) {
        content.insertBefore(run, rec.nodes[0]);
      }
    });
    content.insertBefore(run, next);
    records = records.slice(0, from).concat(fresh, records.slice(to));
    nearView.added(added, nearNow);
    return added;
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
  // The box's nodes from `first` up to `stop` (not included, null for the end).
  function nodesBetween(first, stop) {
    var out = [];
    for (var node = first; node !== null && node !== stop; node = node.nextSibling) {
      out.push(node);
    }
    return out;
  }
  // The first update: every piece is parsed and compared with the nodes the page loaded with;
  // those that match keep the nodes on show.
  function adopt(html) {
    var live = loadedNodes || slice.call(content.childNodes);
    var old = live.map(function (node) {
      return pristine.get(node) || node;
    });
    var fresh = parseAll(pieces.piecesOf(html, 0, null));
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
    fresh.forEach(function (rec, k) {
      if (k < i || k >= j) {
        rec.frag = null;
      }
    });
    /* What the box holds between the kept nodes, as one record, replaced by the new pieces. */
    var between = nodesBetween(a > 0 ? live[a - 1].nextSibling : content.firstChild,
                               b < live.length ? live[b] : null);
    records = fresh.slice(0, i).concat([{src: "", nodes: between}], fresh.slice(j));
    pristine = new Map();
    loadedNodes = null;
    return splice(i, i + 1, fresh.slice(i, j));
  }
  function inBox(rec) {
    return rec.nodes.every(function (node) {
      return node.parentNode === content;
    });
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
    return splice(0, 0, parseAll(pieces.piecesOf(html, 0, null)));
  }
  // A record the last update took out, back with its nodes as they were.
  function takeBack(src) {
    var back = removed.get(src).shift();
    back.frag = document.createDocumentFragment();
    back.nodes.forEach(function (node) {
      back.frag.appendChild(node);
    });
    return back;
  }
  // Every later update: the pieces that changed are parsed (all in one go) and shown.
  function change(html) {
    var plan = pieces.planUpdate(records, shown, html, removed);
    if (!boxIntact(plan.from, plan.to)) {
      return rebuild(html);
    }
    var fresh = plan.pieces.map(function (piece) {
      if (piece.keep >= 0) {
        return records[piece.keep];
      }
      return piece.back ? takeBack(piece.src) : null;
    });
    var unparsed = plan.pieces.filter(function (piece, t) {
      return fresh[t] === null;
    });
    var news = parseAll(unparsed);
    var u = 0;
    fresh = fresh.map(function (rec) {
      return rec === null ? news[u++] : rec;
    });
    return splice(plan.from, plan.to, fresh);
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
    nearView.settle();
    keepPlace();
    var added = records === null ? adopt(html) : change(html);
    shown = html;
    mathsWanted(added);
    changeSign.updated(added);
  }
  // Once the maths library is there: the box's top-level text now, its blocks near the view.
  typesetDocument = function () {
    if (records === null) {
      var nodes = slice.call(content.childNodes);
      if (nodes.some(hasMathsText)) {
        loadedNodes = loadedNodes || nodes;
        nodes.filter(hasMathsText).forEach(function (node) {
          typesetLoose([node]);
        });
      }
    } else {
      records.forEach(function (rec) {
        rec.nodes = typesetLoose(rec.nodes);
      });
    }
    nearView.mathsArrived();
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
