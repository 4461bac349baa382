// The index page in the browser: the list the server sends stays in the page text, inside a
// noscript element (one text node, out of layout), and is shown as a tree whose folders open in
// place, with a filter box above it. Rows are made when their folder first opens and kept; a
// closed folder's rows are out of layout. The filter shows its matches in a list of their own,
// made a screenful at a time, so the tree stays as it was. Without script the noscript element
// shows the list itself.
(function () {
  "use strict";
  var holder = document.getElementById("indexList");
  if (!holder || typeof indexTree === "undefined") {
    return;
  }
  var STORE_KEY = "indexOpen";  // the tab's open folders, as a JSON array of their paths
  var ROWS_AT_ONCE = 1000;      // rows made when a folder opens; the rest follow in later tasks
  var CHUNK_ROWS = 100;         // rows laid out or skipped together
  var MATCH_ROWS = 60;          // match rows made at once; more as the reader scrolls to them
  var MORE_ROWS = 200;
  var KEPT_ROWS = 600;          // match rows kept across a keystroke at most
  var ROW_PIXELS = 20;

  var markup = holder.textContent;
  var list = indexTree.parseList(markup);
  if (!list) {
    showPlainList();
    return;
  }
  var tree = indexTree.buildTree(list);
  var total = tree.count - 1;
  var rows = new Array(tree.count);    // the tree's row of each entry, once made
  var groups = new Array(tree.count);  // the list of each folder's entries in the tree
  var chunks = new Array(tree.count);  // the last chunk of rows in each such list
  var unfilled = new Map();            // folder -> rank of its first entry not made yet
  var fillWaiting = false;
  var opened = new Set();
  var lower = null;                    // the paths in lower case, for the filter
  var counts = new Int32Array(tree.count + 1);
  var filtering = false;
  var treeScroll = 0;
  var matches = {nodes: [], rows: [], next: tree.count, closed: new Set()};
  var templates = {};

  var input;
  var countText;
  var treeList;
  var matchList;
  var more;
  var none;
  var moreWatch = null;

  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) {
      e.className = className;
    }
    if (text !== undefined) {
      e.textContent = text;
    }
    return e;
  }

  // A row: its mark (a folder's toggle), the link, and for a folder the number of entries.
  function template(kind) {
    if (!templates[kind]) {
      var li = element("li", "row " + kind);
      li.appendChild(element("span", "mark"));
      li.appendChild(element("a", "name"));
      if (kind === "folder") {
        li.appendChild(element("span", "count"));
      }
      templates[kind] = li;
    }
    return templates[kind];
  }

  function kindOf(v) {
    if (tree.isFolder(v)) {
      return "folder";
    }
    return indexTree.isMarkdown(tree.path(v)) ? "md" : "file";
  }

  function makeRow(v) {
    var kind = kindOf(v);
    var li = template(kind).cloneNode(true);
    var link = li.childNodes[1];
    li.entry = v;
    link.setAttribute("href", tree.href(v));
    link.textContent = tree.name(v);
    if (v !== 0 && tree.parent[v] !== 0) {
      link.title = tree.path(v);
    }
    if (kind === "folder") {
      link.setAttribute("aria-expanded", "false");
      setCount(li, tree.size[v]);
    }
    return li;
  }

  function setCount(li, n) {
    var count = li.childNodes[2];
    var text = String(n);
    if (count.textContent !== text) {
      count.textContent = text;
      count.title = n === 1 ? "1 entry" : text + " entries";
    }
  }

  function setExpanded(li, isOpen) {
    if (li.classList.contains("open") !== isOpen) {
      li.classList.toggle("open", isOpen);
      li.childNodes[1].setAttribute("aria-expanded", isOpen ? "true" : "false");
    }
  }

  /* Makes the rows of folder v from rank `from` on, at most `limit` of them; what is left is
     made in later tasks. Rows go into chunks of CHUNK_ROWS, each laid out only when it is near
     the view (content-visibility), so a folder of thousands costs a screenful when it opens. */
  function fill(v, from, limit) {
    var end = tree.rank[v] + tree.size[v];
    var chunk = chunks[v];
    var r = from;
    for (var made = 0; r <= end && made < limit; made++) {
      if (!chunk || chunk.childNodes.length === CHUNK_ROWS) {
        chunk = element("div", "chunk");
        chunk.setAttribute("role", "none");
        groups[v].appendChild(chunk);
      }
      var c = tree.order[r];
      rows[c] = makeRow(c);
      chunk.appendChild(rows[c]);
      r += tree.size[c] + 1;
    }
    chunks[v] = chunk;
    if (chunk.childNodes.length < CHUNK_ROWS) {
      chunk.style.setProperty("--rows", String(chunk.childNodes.length));
    } else {
      chunk.style.removeProperty("--rows");
    }
    if (r <= end) {
      unfilled.set(v, r);
      fillSoon();
    } else {
      unfilled.delete(v);
    }
  }

  function fillSoon() {
    if (!fillWaiting) {
      fillWaiting = true;
      setTimeout(fillLater, 0);
    }
  }

  function fillLater() {
    fillWaiting = false;
    var first = unfilled.keys().next();
    if (!first.done) {
      fill(first.value, unfilled.get(first.value), ROWS_AT_ONCE);
    }
    if (unfilled.size) {
      fillSoon();
    }
  }

  // The list of folder v's entries in the tree, made (closed) on first use.
  function groupOf(v) {
    if (!groups[v]) {
      var row = rowOf(v);
      groups[v] = element("ul", "group");
      groups[v].hidden = true;
      row.appendChild(groups[v]);
      fill(v, tree.rank[v] + 1, ROWS_AT_ONCE);
    }
    return groups[v];
  }

  // The tree's row of entry v, made with its folder's rows if need be.
  function rowOf(v) {
    if (!rows[v]) {
      var parent = tree.parent[v];
      groupOf(parent);
      if (!rows[v]) {
        fill(parent, unfilled.get(parent), Infinity);
      }
    }
    return rows[v];
  }

  function setOpen(v, isOpen) {
    groupOf(v).hidden = !isOpen;
    setExpanded(rowOf(v), isOpen);
    if (isOpen) {
      opened.add(v);
    } else {
      opened.delete(v);
    }
  }

  function remember() {
    var paths = [];
    opened.forEach(function (v) {
      paths.push(tree.path(v));
    });
    try {
      sessionStorage.setItem(STORE_KEY, JSON.stringify(paths));
    } catch {
      /* storage refused (full, or turned off): the folders are not remembered */
    }
  }

  // The folders open in this tab before, or null when there is no such record.
  function rememberedFolders() {
    try {
      var stored = JSON.parse(sessionStorage.getItem(STORE_KEY));
      return Array.isArray(stored) ? new Set(stored) : null;
    } catch {
      return null;
    }
  }

  function restoreFolders() {
    var paths = rememberedFolders();
    if (!paths) {
      setOpen(0, true);
      return;
    }
    for (var r = 0; r < tree.count; r++) {
      var v = tree.order[r];
      if (tree.isFolder(v) && paths.has(tree.path(v))) {
        setOpen(v, true);
      }
    }
  }

  // ---- the filter

  function showCount() {
    countText.textContent = filtering ? "" : total === 1 ? "1 entry" : total + " entries";
  }

  function matchRow(v) {
    var li = makeRow(v);
    li.style.setProperty("--depth", String(tree.depth[v]));
    return li;
  }

  function updateMatchRow(li, v) {
    if (tree.isFolder(v)) {
      setExpanded(li, !matches.closed.has(v));
      setCount(li, indexTree.matchesBelow(tree, counts, tree.rank[v]));
    }
  }

  /* Shows `nodes` (in shown order) in the match list, keeping the rows of entries shown before:
     both lists are in shown order, so one pass over them finds the rows to drop and to add. */
  function showMatches(nodes) {
    var old = matches;
    var kept = new Array(nodes.length);
    var i = 0;
    for (var j = 0; j < nodes.length; j++) {
      var v = nodes[j];
      while (i < old.nodes.length && tree.rank[old.nodes[i]] < tree.rank[v]) {
        matchList.removeChild(old.rows[i++]);
      }
      if (i < old.nodes.length && old.nodes[i] === v) {
        kept[j] = old.rows[i++];
      } else {
        kept[j] = matchRow(v);
        matchList.insertBefore(kept[j], i < old.nodes.length ? old.rows[i] : null);
      }
      updateMatchRow(kept[j], v);
    }
    while (i < old.nodes.length) {
      matchList.removeChild(old.rows[i++]);
    }
    matches.nodes = nodes;
    matches.rows = kept;
  }

  // Shows the matches from the first on: the rows that fill the view down to where it is
  // scrolled (a row is at least ROW_PIXELS high), no fewer than MATCH_ROWS.
  function renderMatches() {
    var nodes = [];
    var inView = Math.ceil((window.scrollY + window.innerHeight) / ROW_PIXELS);
    var limit = Math.min(Math.max(MATCH_ROWS, inView), KEPT_ROWS);
    matches.next = indexTree.matchRows(tree, counts, matches.closed, 0, limit, nodes);
    showMatches(nodes);
    watchMore();
  }

  function showMoreMatches() {
    if (!filtering || matches.next >= tree.count) {
      return;
    }
    var nodes = [];
    matches.next = indexTree.matchRows(tree, counts, matches.closed, matches.next, MORE_ROWS,
                                       nodes);
    var part = document.createDocumentFragment();
    for (var j = 0; j < nodes.length; j++) {
      var li = matchRow(nodes[j]);
      updateMatchRow(li, nodes[j]);
      part.appendChild(li);
      matches.nodes.push(nodes[j]);
      matches.rows.push(li);
    }
    matchList.appendChild(part);
    watchMore();
  }

  // Watches the end of the match list while rows are left to show; watching anew reports it
  // again when it is still near the view after more rows came.
  function watchMore() {
    if (!moreWatch) {
      return;
    }
    moreWatch.unobserve(more);
    if (filtering && matches.next < tree.count) {
      moreWatch.observe(more);
    }
  }

  function enterFilter() {
    filtering = true;
    treeScroll = window.scrollY;
    treeList.hidden = true;
    matchList.hidden = false;
    if (treeScroll !== 0) {
      window.scrollTo(0, 0);
    }
  }

  function leaveFilter() {
    filtering = false;
    matchList.hidden = true;
    none.hidden = true;
    matches.closed.clear();
    watchMore();
    treeList.hidden = false;
    window.scrollTo(0, treeScroll);
  }

  function applyFilter() {
    var words = indexTree.filterWords(input.value);
    if (words.length === 0) {
      if (filtering) {
        leaveFilter();
      }
      showCount();
      return;
    }
    if (!filtering) {
      enterFilter();
    }
    if (!lower) {
      lower = indexTree.lowerPaths(tree);
    }
    var found = indexTree.matchEntries(tree, lower, words, counts);
    renderMatches();
    none.hidden = found > 0;
    countText.textContent = found + " of " + total;
  }

  function openFirstMatch() {
    var v = filtering ? indexTree.firstMatch(tree, counts) : -1;
    if (v >= 0) {
      var link = element("a");
      link.setAttribute("href", tree.href(v));
      location.assign(link.href);
    }
  }

  // ---- clicks and keys

  // The row whose toggle, name or count `target` is, or null.
  function rowAt(target) {
    var part = target.closest ? target.closest(".mark, .name, .count") : null;
    var li = part && part.parentNode;
    return li && li.entry !== undefined ? li : null;
  }

  function toggle(li) {
    var v = li.entry;
    if (li.parentNode === matchList) {
      if (matches.closed.has(v)) {
        matches.closed.delete(v);
      } else {
        matches.closed.add(v);
      }
      renderMatches();
    } else {
      setOpen(v, !opened.has(v));
      remember();
    }
  }

  function onClick(e) {
    var li = rowAt(e.target);
    if (!li || !tree.isFolder(li.entry)) {
      return;
    }
    // A click with a modifier opens the link as the browser does (a new tab, a window).
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) {
      return;
    }
    e.preventDefault();
    toggle(li);
  }

  function onRowKey(e) {
    var li = rowAt(e.target);
    if (!li || !tree.isFolder(li.entry) || e.ctrlKey || e.metaKey || e.altKey) {
      return;
    }
    var isOpen = li.classList.contains("open");
    if (e.key === " " || (e.key === "ArrowRight" && !isOpen) ||
        (e.key === "ArrowLeft" && isOpen)) {
      e.preventDefault();
      toggle(li);
    }
  }

  function isTyping(target) {
    var tag = target.tagName;
    return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable;
  }

  function onPageKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey || isTyping(e.target)) {
      return;
    }
    if (e.key === "/") {
      e.preventDefault();
      input.focus();
      input.select();
    } else if (e.key === "Escape" && filtering) {
      input.value = "";
      applyFilter();
      input.focus();
    }
  }

  function onFilterKey(e) {
    if (e.key === "Escape") {
      e.preventDefault();
      if (input.value) {
        input.value = "";
        applyFilter();
      } else {
        input.blur();
      }
    } else if (e.key === "Enter") {
      e.preventDefault();
      openFirstMatch();
    } else if (e.key === "ArrowDown") {
      var first = (filtering ? matchList : treeList).querySelector("a");
      if (first) {
        e.preventDefault();
        first.focus();
      }
    }
  }

  // ---- taking over from the list

  // Shows the list as the server sent it, for a list this script cannot read.
  function showPlainList() {
    var filter = document.getElementById("indexFilter");
    if (filter) {
      filter.parentNode.remove();
    }
    var plain = element("div", "plain");
    plain.innerHTML = markup;
    holder.parentNode.insertBefore(plain, holder);
  }

  function buildPage() {
    input = document.getElementById("indexFilter");
    countText = input.parentNode.querySelector(".index-count");
    treeList = element("ul", "index-tree");
    treeList.id = "indexTree";
    rows[0] = makeRow(0);
    treeList.appendChild(rows[0]);
    matchList = element("ul", "index-tree matches");
    matchList.id = "indexMatches";
    matchList.hidden = true;
    more = element("div", "index-more");
    none = element("p", "index-none", "No entry matches.");
    none.hidden = true;
    restoreFolders();
    showCount();

    treeList.addEventListener("click", onClick);
    matchList.addEventListener("click", onClick);
    treeList.addEventListener("keydown", onRowKey);
    matchList.addEventListener("keydown", onRowKey);
    input.addEventListener("input", applyFilter);
    input.addEventListener("keydown", onFilterKey);
    document.addEventListener("keydown", onPageKey);
    if (typeof IntersectionObserver === "function") {
      moreWatch = new IntersectionObserver(function (seen) {
        if (seen[seen.length - 1].isIntersecting) {
          showMoreMatches();
        }
      }, {rootMargin: "0px 0px 400px 0px"});
    }

    var page = document.createDocumentFragment();
    [treeList, matchList, none, more].forEach(function (e) {
      page.appendChild(e);
    });
    holder.parentNode.insertBefore(page, holder);
    // Browsers that know the "scripting" media feature show the bar from the first paint on.
    input.parentNode.classList.add("ready");
    input.disabled = false;
  }

  try {
    buildPage();
  } catch (e) {
    showPlainList();
    throw e;
  }
  // The filter's lower-case paths, made while the page is idle rather than at the first key.
  var lowerAll = function () {
    if (!lower) {
      lower = indexTree.lowerPaths(tree);
    }
  };
  if (window.requestIdleCallback) {
    window.requestIdleCallback(lowerAll);
  } else {
    setTimeout(lowerAll, 0);
  }
})();
