// Work on the content box's top-level blocks that waits until a block comes near the view:
// typesetting its maths and, where the page defines `enhanceBlock`, enhancing it. Blocks far
// from the view cost nothing until the reader scrolls toward them; an update's new blocks are
// handed over as they come, and those that stand where the reader looks are done at once.
/* exported nearView */
var nearView = (function () {
  var MATHS = 1;
  var ENHANCED = 2;
  var content = document.getElementById("content");
  var done = new WeakMap();  // element: the work done on it, as flags
  var near = new Set();      // elements near the view, as last reported
  var beforeWork = null;
  // A screen above and below the view counts as near, so scrolling on meets finished blocks.
  var observer = new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) {
      if (entry.isIntersecting) {
        near.add(entry.target);
        work(entry.target);
      } else {
        near.delete(entry.target);
      }
    });
  }, {rootMargin: "100% 0px"});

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
  function eachElement(nodes, f) {
    for (var k = 0; k < nodes.length; k++) {
      if (nodes[k].nodeType === Node.ELEMENT_NODE) {
        f(nodes[k]);
      }
    }
  }
  // Follows these nodes of the box; `nearNow` when they stand where the reader looks, so that
  // their work is done before the next frame shows them.
  function watch(nodes, nearNow) {
    eachElement(nodes, function (el) {
      observer.observe(el);
      if (nearNow) {
        near.add(el);
        work(el);
      }
    });
  }
  function forget(nodes) {
    eachElement(nodes, function (el) {
      observer.unobserve(el);
      near.delete(el);
    });
  }
  function isNear(node) {
    return near.has(node);
  }
  // An element whose maths was typeset before it joined the box.
  function typesetAlready(el) {
    done.set(el, (done.get(el) || 0) | MATHS);
  }
  // The maths library has come: the blocks near the view are typeset now, the others later.
  function mathsArrived() {
    near.forEach(work);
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
  window.addEventListener("beforeprint", finishAll);
  watch(content.children, false);
  return {watch: watch, forget: forget, isNear: isNear, typesetAlready: typesetAlready,
          mathsArrived: mathsArrived, finishAround: finishAround, finishAll: finishAll, onBeforeWork: onBeforeWork};
})();

// The box's blocks are laid out only near the view while the page loads (content-visibility in
// the page's style); once it has shown, the rest is laid out in idle time, a run of blocks at a
// time, so that later updates lay out as a page without skipped blocks does and a new block
// takes exactly the height of the one it replaced.
(function () {
  var STEP = 400;  // blocks laid out per idle turn at most
  var sheet = document.querySelector("style").sheet;
  var skipRule = -1;
  for (var k = 0; k < sheet.cssRules.length && skipRule < 0; k++) {
    if (sheet.cssRules[k].style && sheet.cssRules[k].style.contentVisibility === "auto") {
      skipRule = k;
    }
  }
  if (skipRule < 0) {
    return;
  }
  var shownRule = sheet.insertRule("#content > * {}", sheet.cssRules.length);
  var count = 0;
  var later = window.requestIdleCallback || function (f) {
    return setTimeout(f, 1);
  };
  var content = document.getElementById("content");
  // One run per turn, laid out within the turn (reading a height lays it out), so each stays short.
  function layOut() {
    count += STEP;
    sheet.cssRules[shownRule].selectorText = "#content > :nth-child(-n+" + count + ")";
    sheet.cssRules[shownRule].style.contentVisibility = "visible";
    if (count < content.children.length) {
      void content.offsetHeight;
      later(layOut, {timeout: 200});
      return;
    }
    sheet.deleteRule(shownRule);
    sheet.deleteRule(skipRule);
  }
  window.addEventListener("load", function () {
    requestAnimationFrame(function () {
      later(layOut, {timeout: 200});
    });
  });
})();
