// The index as a tree, and the filter over it: pure functions of the list markup the server
// sends, no DOM. The list holds every path of the served directory in walk order (pre-order,
// names in byte order), the served directory itself first; a folder's entries follow it and come
// before its next sibling, so every subtree is one run of the list and the tree is built in one
// pass. Entries are numbered in list order; the root, entry 0, is the served directory.
// The markup is read in place: an entry is where its target and text lie in it, and strings are
// made only for the entries asked for (a row shown, the filter's lower-case paths).
/* exported indexTree */
var indexTree = (function () {
  "use strict";

  var SLASH = 47;
  var DOT = 46;
  var GT = 62;
  var QUOTE = "\"";
  var LT = "<";
  // The pieces around each entry of the list as the server writes it.
  var LIST_OPEN = "<ul>";
  var LIST_CLOSE = "</ul>";
  var ENTRY_OPEN = "\n\t\t<li><a href=\"";
  var ENTRY_CLOSE = "</a></li>\n\t\t";
  var ENTRY_MIN = ENTRY_OPEN.length + 2 + ENTRY_CLOSE.length;
  // The five characters the server escapes in a link's target and text. "&amp;" comes last, so
  // that an escaped reference ("&amp;lt;") is not undone twice.
  var REFERENCES = [["&lt;", "<"], ["&gt;", ">"], ["&#34;", "\""], ["&#39;", "'"], ["&amp;", "&"]];

  function unescapeMarkup(s) {
    if (s.indexOf("&") < 0) {
      return s;
    }
    for (var i = 0; i < REFERENCES.length; i++) {
      s = s.split(REFERENCES[i][0]).join(REFERENCES[i][1]);
    }
    return s;
  }

  /* The entries of a list in its markup: entry i's target runs from hrefStart[i] to two before
     textStart[i] (the '">' between), its text from textStart[i] to textEnd[i], both escaped. */
  function EntryList(markup, hrefStart, textStart, textEnd) {
    this.markup = markup;
    this.count = textEnd.length;
    this.hrefStart = hrefStart;
    this.textStart = textStart;
    this.textEnd = textEnd;
  }
  EntryList.prototype.path = function (i) {
    return unescapeMarkup(this.markup.slice(this.textStart[i], this.textEnd[i]));
  };
  EntryList.prototype.href = function (i) {
    return unescapeMarkup(this.markup.slice(this.hrefStart[i], this.textStart[i] - 2));
  };

  /* The list markup as the server writes it: "<ul>", then per path "\n\t\t<li><a href=\"",
     target, "\">", text, "</a></li>\n\t\t", then "</ul>", target and text escaped for markup, so
     that a target holds no double quote and a text no "<". Returns an EntryList, or null when
     the text holds no such list. */
  function parseList(markup) {
    var pos = markup.indexOf(LIST_OPEN);
    if (pos < 0) {
      return null;
    }
    pos += LIST_OPEN.length;
    var most = Math.floor((markup.length - pos) / ENTRY_MIN) + 1;
    var hrefStart = new Int32Array(most);
    var textStart = new Int32Array(most);
    var textEnd = new Int32Array(most);
    var n = 0;
    while (markup.startsWith(ENTRY_OPEN, pos)) {
      var href = pos + ENTRY_OPEN.length;
      var quote = markup.indexOf(QUOTE, href);
      var close = quote < 0 ? -1 : markup.indexOf(LT, quote);
      if (close < 0 || markup.charCodeAt(quote + 1) !== GT || !markup.startsWith(ENTRY_CLOSE, close)) {
        return null;
      }
      hrefStart[n] = href;
      textStart[n] = quote + 2;
      textEnd[n] = close;
      n++;
      pos = close + ENTRY_CLOSE.length;
    }
    if (n === 0 || !markup.startsWith(LIST_CLOSE, pos)) {
      return null;
    }
    return new EntryList(markup, hrefStart.subarray(0, n), textStart.subarray(0, n),
                         textEnd.subarray(0, n));
  }

  /* True when entry i lies inside the folder d: its text starts with d's and a "/" follows. The
     escaped texts are compared, which holds for the paths too: references hold no "/", so a "/"
     in a text is a "/" of the path and ends a whole escaped prefix. */
  function isInside(list, i, d) {
    var s = list.markup;
    var at = list.textStart[i];
    var from = list.textStart[d];
    var length = list.textEnd[d] - from;
    if (list.textEnd[i] - at <= length || s.charCodeAt(at + length) !== SLASH) {
      return false;
    }
    for (var k = length - 1; k >= 0; k--) {
      if (s.charCodeAt(at + k) !== s.charCodeAt(from + k)) {
        return false;
      }
    }
    return true;
  }

  function Tree(list) {
    var n = list.count;
    this.list = list;
    this.count = n;
    this.parent = new Int32Array(n);
    this.depth = new Int32Array(n);
    this.size = new Int32Array(n);       // entries below, at every depth
    this.nameStart = new Int32Array(n);  // where the name begins in the markup
    this.order = new Int32Array(n);      // the entries in the order they are shown
    this.rank = new Int32Array(n);       // each entry's place in that order
  }
  Tree.prototype.path = function (v) {
    return this.list.path(v);
  };
  Tree.prototype.href = function (v) {
    return this.list.href(v);
  };
  Tree.prototype.name = function (v) {
    return unescapeMarkup(this.list.markup.slice(this.nameStart[v], this.list.textEnd[v]));
  };
  // A folder is the root or an entry with entries below it; an empty folder cannot be told
  // from a file.
  Tree.prototype.isFolder = function (v) {
    return v === 0 || this.size[v] > 0;
  };
  Tree.prototype.isDotFolder = function (v) {
    return v !== 0 && this.size[v] > 0 && this.list.markup.charCodeAt(this.nameStart[v]) === DOT;
  };

  /* Numbers the entries in the order they are shown, depth first: a folder's entries as listed,
     except that folders whose names begin with "." come after all the others. Every subtree is
     one run of ranks, its folder first. Starting from the list's own order, each folder in
     `moves` (ascending: folders before what they hold) has the runs of its dot folders moved
     behind the runs of its other entries. */
  function rankEntries(tree, moves) {
    var order = tree.order;
    var rank = tree.rank;
    var size = tree.size;
    for (var i = 0; i < tree.count; i++) {
      order[i] = i;
      rank[i] = i;
    }
    for (var m = 0; m < moves.length; m++) {
      var start = rank[moves[m]] + 1;
      var end = start + size[moves[m]];
      var runs = new Int32Array(end - start);
      var filled = 0;
      for (var pass = 0; pass < 2; pass++) {
        for (var r = start; r < end; r += size[order[r]] + 1) {
          if (tree.isDotFolder(order[r]) === (pass === 1)) {
            runs.set(order.subarray(r, r + size[order[r]] + 1), filled);
            filled += size[order[r]] + 1;
          }
        }
      }
      order.set(runs, start);
      for (var k = start; k < end; k++) {
        rank[order[k]] = k;
      }
    }
  }

  /* The tree of an EntryList in walk order. Each entry's folder is the nearest earlier entry
     that holds it; a path whose folder is not among the entries open before it (a list out of
     walk order) goes under the nearest one that holds it, the root at least, and is named by
     the rest of its path. */
  function buildTree(list) {
    var tree = new Tree(list);
    var n = tree.count;
    var lastChild = new Int32Array(n).fill(-1);
    var moves = [];  // folders where an entry follows one whose name begins with "."
    var moving = new Uint8Array(n);
    var open = new Int32Array(n);  // the folders holding the current entry, outermost first
    var depth = 0;
    tree.parent[0] = -1;
    tree.nameStart[0] = list.textStart[0];
    for (var i = 1; i < n; i++) {
      while (depth > 0 && !isInside(list, i, open[depth])) {
        depth--;
      }
      var parent = open[depth];
      tree.parent[i] = parent;
      tree.depth[i] = depth + 1;
      tree.nameStart[i] = parent === 0 ? list.textStart[i] : list.textStart[i] +
          (list.textEnd[parent] - list.textStart[parent]) + 1;
      var before = lastChild[parent];
      if (before >= 0 && !moving[parent] && list.markup.charCodeAt(tree.nameStart[before]) === DOT) {
        moving[parent] = 1;
        moves.push(parent);
      }
      lastChild[parent] = i;
      open[++depth] = i;
    }
    for (var j = n - 1; j > 0; j--) {  // a folder always comes before what it holds
      tree.size[tree.parent[j]] += tree.size[j] + 1;
    }
    moves.sort(function (a, b) {
      return a - b;
    });
    rankEntries(tree, moves);
    return tree;
  }

  // True for a name the server answers with a document page: its last "/"-separated element
  // has a second "."-separated piece of exactly "md".
  function isMarkdown(path) {
    var last = path.slice(path.lastIndexOf("/") + 1);
    var first = last.indexOf(".");
    if (first < 0) {
      return false;
    }
    var second = last.indexOf(".", first + 1);
    return last.slice(first + 1, second < 0 ? last.length : second) === "md";
  }

  function isSpace(ch) {
    return ch.trim() === "";
  }

  // The words of a filter, in lower case: the runs of characters between white space.
  function filterWords(query) {
    var words = [];
    var word = "";
    for (var i = 0; i <= query.length; i++) {
      var ch = i < query.length ? query.charAt(i) : " ";
      if (!isSpace(ch)) {
        word += ch;
      } else if (word) {
        words.push(word.toLowerCase());
        word = "";
      }
    }
    return words;
  }

  // Every entry's path in lower case, by entry.
  function lowerPaths(tree) {
    var out = new Array(tree.count);
    for (var i = 0; i < tree.count; i++) {
      out[i] = tree.path(i).toLowerCase();
    }
    return out;
  }

  function holdsAll(text, words) {
    for (var k = 0; k < words.length; k++) {
      if (text.indexOf(words[k]) < 0) {
        return false;
      }
    }
    return true;
  }

  /* Matches every entry but the root against `words` (from filterWords), `lower` holding the
     paths in lower case. Fills `counts` (n + 1 places) with running totals in shown order:
     counts[r + 1] - counts[r] is 1 when the entry of rank r matches. Returns how many match. */
  function matchEntries(tree, lower, words, counts) {
    var order = tree.order;
    counts[0] = 0;
    counts[1] = 0;
    for (var r = 1; r < tree.count; r++) {
      counts[r + 1] = counts[r] + (holdsAll(lower[order[r]], words) ? 1 : 0);
    }
    return counts[tree.count];
  }

  // How many entries below the entry of rank r match, after matchEntries.
  function matchesBelow(tree, counts, r) {
    return counts[r + 1 + tree.size[tree.order[r]]] - counts[r + 1];
  }

  /* The rows a filter shows, in shown order from rank `from`: the matching entries and the
     folders that hold them (the root always), but not what lies below a folder in `closed` (a
     Set of entries). Appends at most `limit` entries to `out`; returns the rank to go on from,
     tree.count when all are out. */
  function matchRows(tree, counts, closed, from, limit, out) {
    var r = from;
    while (r < tree.count && out.length < limit) {
      var v = tree.order[r];
      if (r > 0 && counts[r + 1 + tree.size[v]] === counts[r]) {
        r += tree.size[v] + 1;  // nothing in this subtree matches
        continue;
      }
      out.push(v);
      r += closed.has(v) ? tree.size[v] + 1 : 1;
    }
    return r;
  }

  // The first matching entry that is not a folder, in shown order, or -1.
  function firstMatch(tree, counts) {
    var r = 1;
    while (r < tree.count) {
      var v = tree.order[r];
      if (counts[r + 1] > counts[r] && !tree.isFolder(v)) {
        return v;
      }
      r += matchesBelow(tree, counts, r) > 0 ? 1 : tree.size[v] + 1;
    }
    return -1;
  }

  return {
    parseList: parseList,
    buildTree: buildTree,
    isMarkdown: isMarkdown,
    filterWords: filterWords,
    lowerPaths: lowerPaths,
    matchEntries: matchEntries,
    matchesBelow: matchesBelow,
    matchRows: matchRows,
    firstMatch: firstMatch
  };
})();
