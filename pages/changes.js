// Where a save changed: when an update adds or replaces blocks that lie wholly above or below
// what the reader sees, a sign at that edge of the window says so, and clicking it brings the
// first such block into view. Changed blocks are marked for a moment as they come into view; a
// sign goes once the reader has seen its blocks, or after an update that changes nothing out of
// view. Nothing here scrolls unless the reader clicks.
/* exported changeSign */
var changeSign = (function () {
  var MARK_MS = 1600;  // how long a changed block stays marked once in view
  var pending = [];    // changed blocks not seen yet, in document order
  var signs = {};
  var refreshing = false;

  function elements(nodes) {
    return nodes.filter(function (node) {
      return node.nodeType === Node.ELEMENT_NODE;
    });
  }
  // Above or below the window, or null when some of it shows.
  function side(el) {
    var box = el.getBoundingClientRect();
    if (box.bottom <= 0) {
      return "above";
    }
    return box.top >= window.innerHeight ? "below" : null;
  }
  function firstAt(where) {
    for (var k = 0; k < pending.length; k++) {
      if (side(pending[k]) === where) {
        return pending[k];
      }
    }
    return null;
  }
  function bringIntoView(where) {
    var el = firstAt(where);
    if (el !== null) {
      nearView.finishAround(el);
      el.scrollIntoView({block: el.offsetHeight > window.innerHeight ? "start" : "center"});
      refresh();
    }
  }
  function sign(where) {
    if (!signs[where]) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "change-sign change-sign-" + where;
      button.hidden = true;
      button.addEventListener("click", function () {
        bringIntoView(where);
      });
      document.body.appendChild(button);
      signs[where] = button;
    }
    return signs[where];
  }
  function show(where, count) {
    if (count === 0 && !signs[where]) {
      return;
    }
    var button = sign(where);
    var arrow = where === "above" ? " \u2191" : " \u2193";
    var text = (count > 1 ? count + " changes " : "changed ") + where + arrow;
    // Written only when it changes: a write lays the page out once more in this frame.
    if (count > 0 && button.textContent !== text) {
      button.textContent = text;
    }
    if (button.hidden !== (count === 0)) {
      button.hidden = count === 0;
    }
  }
  // A bar beside the block in the page's margin, fading away; the box itself is not touched.
  function mark(el) {
    var box = el.getBoundingClientRect();
    var bar = document.createElement("div");
    bar.className = "change-mark";
    bar.style.top = (box.top + window.scrollY) + "px";
    bar.style.left = (box.left + window.scrollX - 8) + "px";
    bar.style.height = box.height + "px";
    document.body.appendChild(bar);
    setTimeout(function () {
      bar.remove();
    }, MARK_MS);
  }
  // Marks the pending blocks now in view, drops them and those gone from the page, and shows
  // what is left at each edge.
  function refresh() {
    var count = {above: 0, below: 0};
    pending = pending.filter(function (el) {
      if (!el.isConnected) {
        return false;
      }
      var where = side(el);
      if (where === null) {
        mark(el);
        return false;
      }
      count[where]++;
      return true;
    });
    show("above", count.above);
    show("below", count.below);
  }
  function onScroll() {
    if (refreshing || pending.length === 0) {
      return;
    }
    refreshing = true;
    requestAnimationFrame(function () {
      refreshing = false;
      refresh();
    });
  }
  window.addEventListener("scroll", onScroll, {passive: true});
  window.addEventListener("resize", onScroll, {passive: true});
  // After each update, with the nodes it added: placed once the next frame has laid them out.
  function updated(nodes) {
    var added = elements(nodes);
    requestAnimationFrame(function () {
      var away = added.filter(function (el) {
        return el.isConnected && side(el) !== null;
      });
      if (away.length === 0) {
        pending = [];
      } else {
        var known = new Set(pending);
        pending = pending.concat(away.filter(function (el) {
          return !known.has(el);
        }));
        pending.sort(function (a, b) {
          return a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
        });
      }
      refresh();
    });
  }
  return {updated: updated};
})();
