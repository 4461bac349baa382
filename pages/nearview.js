// Work on the content box's top-level blocks that waits until a block comes near the view:
// typesetting its maths and, where the page defines `enhanceBlock`, enhancing it. Blocks far
// from the view cost nothing until the reader scrolls toward them; an update's new blocks are
// handed over as they come, and those that stand where the reader looks are done at once.
// The blocks near the view are found by halving the box's blocks by their place (the blocks
// follow each other down the page), a few measurements per frame that scrolls: an observer on
// every block costs each frame of a large page more than a save's whole redraw.
/* exported nearView */
var nearView = (function () {
  var MATHS = 1;
  var ENHANCED = 2;
  var content = document.getElementById("content");
  var done = new WeakMap();  // element: the work done on it, as flags
  var beforeWork = null;
  var pending = false;

  function enhancer() {
    return typeof enhanceBlock === "function" ? enhanceBlock : null;
  }
  function work(el) {
    var flags = done.get(el) || 0;
    var typeset = !(flags & MATHS) && mathsReady();
    var enhance = !(flags & ENHANCED) && enhancer() !== null;
    if (!typeset && !enhance) {
      return;
    }
    if (beforeWork) {
      beforeWork(el);
    }
    if (typeset && renderMaths(el)) {
      flags |= MATHS;
    }
    if (enhance) {
      enhancer()(el);
      flags |= ENHANCED;
    }
    done.set(el, flags);
  }
  // A screen above and below the window counts as near, so scrolling on meets finished blocks.
  function reach() {
    return {top: -window.innerHeight, bottom: 2 * window.innerHeight};
  }
  // The box of a block, or of the next one shown when it takes no room (hidden, or raw markup
  // such as a style element), so that the halving below meets places in order.
  function boxAt(blocks, k) {
    for (var j = k; j < blocks.length; j++) {
      var box = blocks[j].getBoundingClientRect();
      if (box.width > 0 || box.height > 0) {
        return box;
      }
    }
    return null;
  }
  // The index of the first block whose bottom is below `top`.
  function firstBelow(blocks, top) {
    var lo = 0;
    var hi = blocks.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      var box = boxAt(blocks, mid);
      if (box !== null && box.bottom <= top) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  function isNear(node) {
    if (node.nodeType !== Node.ELEMENT_NODE || !node.isConnected) {
      return false;
    }
    var box = node.getBoundingClientRect();
    var r = reach();
    return box.bottom > r.top && box.top < r.bottom;
  }
  // Does the work of the blocks near the view now.
  function workNear() {
    pending = false;
    var blocks = content.children;
    var r = reach();
    for (var k = firstBelow(blocks, r.top); k < blocks.length; k++) {
      if (blocks[k].getBoundingClientRect().top >= r.bottom) {
        break;
      }
      work(blocks[k]);
    }
  }
  // Before the next frame.
  function soon() {
    if (!pending) {
      pending = true;
      requestAnimationFrame(workNear);
    }
  }
  function eachElement(nodes, f) {
    for (var k = 0; k < nodes.length; k++) {
      if (nodes[k].nodeType === Node.ELEMENT_NODE) {
        f(nodes[k]);
      }
    }
  }
  // New nodes of the box; `nearNow` when they stand where the reader looks, so that their work
  // is done before the next frame shows them. The others wait for the frame.
  function added(nodes, nearNow) {
    if (nearNow) {
      eachElement(nodes, work);
    }
    soon();
  }
  // An element whose maths was typeset before it joined the box.
  function typesetAlready(el) {
    done.set(el, (done.get(el) || 0) | MATHS);
  }
  // The maths library has come: the blocks near the view are typeset now, the others later.
  function mathsArrived() {
    workNear();
  }
  /* The work of the blocks around `el`, a screen's height each way, done now: a block about to
     be brought into view stays where it was put while the blocks above it are typeset. */
  function finishAround(el) {
    work(el);
    [-1, 1].forEach(function (step) {
      var at = el.getBoundingClientRect();
      var next = step < 0 ? el.previousElementSibling : el.nextElementSibling;
      for (var k = 1; next !== null; k++) {
        work(next);
        var box = next.getBoundingClientRect();
        if (k % 8 === 0 && Math.abs(box.top - at.top) > window.innerHeight) {
          break;
        }
        next = step < 0 ? next.previousElementSibling : next.nextElementSibling;
      }
    });
  }
  // Every block, now: a printed page shows them all.
  function finishAll() {
    eachElement(content.children, work);
  }
  function onBeforeWork(f) {
    beforeWork = f;
  }
  // The first block not wholly above the window, or null.
  function firstInView() {
    var k = firstBelow(content.children, 0);
    return k < content.children.length ? content.children[k] : null;
  }
  window.addEventListener("beforeprint", finishAll);
  window.addEventListener("scroll", soon, {passive: true});
  window.addEventListener("resize", soon, {passive: true});
  soon();
  return {added: added, isNear: isNear, typesetAlready: typesetAlready, mathsArrived: mathsArrived,
          finishAround: finishAround, finishAll: finishAll, onBeforeWork: onBeforeWork,
          firstInView: firstInView};
})();

// The box's blocks are laid out only near the view while the page loads (content-visibility in
// the page's style); once it has shown, in the first idle time (or at the first update, if that
// comes first), the rule goes and the rest is laid out in one go, so that updates lay out as a
// page without skipped blocks does and a new block takes exactly the height of the one it
// replaced. Laying the rest out a run at a time was tried: an update in between, with the rule
// that picks blocks by their place still there, took seconds. The rule names every block, not
// blocks by their position among their siblings (the first few exempted): the browser remembers
// for good that the box's children were styled by position, and restyled every block after the
// one an update replaced on each later save, long after the rule had gone.
// The blocks above the window that were never shown take their real heights instead of the
// estimate then; the browser's own scroll anchoring does not follow that change (a reader who
// had jumped far down found himself hundreds of blocks away), so the block at the top of the
// window is put back where it stood.
nearView.settle = (function () {
  var sheet = document.querySelector("style").sheet;
  var settled = false;
  function settle() {
    if (settled) {
      return;
    }
    settled = true;
    var anchor = window.scrollY > 0 ? nearView.firstInView() : null;
    var before = anchor === null ? 0 : anchor.getBoundingClientRect().top;
    for (var k = sheet.cssRules.length - 1; k >= 0; k--) {
      if (sheet.cssRules[k].style && sheet.cssRules[k].style.contentVisibility === "auto") {
        sheet.deleteRule(k);
      }
    }
    if (anchor !== null && anchor.isConnected) {
      var moved = anchor.getBoundingClientRect().top - before;
      if (moved !== 0) {
        window.scrollBy(0, moved);
      }
    }
  }
  var later = window.requestIdleCallback || function (f) {
    return setTimeout(f, 1);
  };
  window.addEventListener("load", function () {
    requestAnimationFrame(function () {
      later(settle, {timeout: 1000});
    });
  });
  window.addEventListener("beforeprint", settle);
  return settle;
})();
