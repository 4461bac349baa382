// Maths. The library comes from its CDN; when the browser could not load it from there (offline,
// or blocked), the same files come from this server, checked against the same digests, once the
// content box holds something to typeset: a page without maths asks this server for none of
// them, and a later update that brings maths does. Until the library is there nothing is
// typeset and nothing throws.
var mathsSettings = {
  delimiters: [
    {left: "$$", right: "$$", display: true},
    {left: "$", right: "$", display: true},
    {left: "\\(", right: "\\)", display: false},
    {left: "\\[", right: "\\]", display: true}
  ],
  throwOnError: false
};
function mathsReady() {
  return typeof renderMathInElement === "function";
}
/* exported renderMaths */
// Typesets the maths below `root` (an element or a fragment); false while the library is missing.
function renderMaths(root) {
  if (!mathsReady()) {
    return false;
  }
  renderMathInElement(root, mathsSettings);
  return true;
}
// Once the library is there: the blocks near the view are typeset, the others as the reader
// nears them (nearview.js); the live-update client takes this over.
var typesetDocument = function () {
  nearView.mathsArrived();
};

// What a formula may begin with, by the settings above ("$$" begins with "$"), and the elements
// whose text the library leaves as it is.
var MATHS_OPENERS = ["$", "\\(", "\\["];
var NOT_TYPESET = {script: 1, noscript: 1, style: 1, textarea: 1, pre: 1, code: 1, option: 1};
function textHoldsMaths(text) {
  return MATHS_OPENERS.some(function (opener) {
    return text.indexOf(opener) >= 0;
  });
}
// Whether the library would find something to typeset in `node`: a formula opens in a text of it
// outside code. The whole text is looked at first, so a node without maths costs one reading.
function holdsMaths(node) {
  if (node.nodeType === Node.TEXT_NODE) {
    return textHoldsMaths(node.data);
  }
  if (node.nodeType !== Node.ELEMENT_NODE || NOT_TYPESET[node.nodeName.toLowerCase()] ||
      !textHoldsMaths(node.textContent)) {
    return false;
  }
  for (var child = node.firstChild; child !== null; child = child.nextSibling) {
    if (holdsMaths(child)) {
      return true;
    }
  }
  return false;
}

// A stylesheet that failed to load has no rules to read (reading them throws).
function hasRules(link) {
  try {
    return link.sheet.cssRules.length > 0;
  } catch {
    return false;
  }
}
// The library's files the CDN did not give, each with the tag that asked for it there.
function missingFiles() {
  var missing = [];
  var css = document.querySelector("link[href$='/katex.min.css']");
  if (!hasRules(css)) {
    missing.push({file: "katex.min.css", tag: css});
  }
  var noLibrary = typeof katex === "undefined";
  if (noLibrary) {
    missing.push({file: "katex.min.js", tag: document.querySelector("script[src$='/katex.min.js']")});
  }
  // The extension takes the library when it runs, so it runs again after a library of our own.
  if (noLibrary || !mathsReady()) {
    missing.push({file: "contrib/auto-render.min.js",
                  tag: document.querySelector("script[src$='/auto-render.min.js']")});
  }
  return missing;
}
// Asks this server for the files; the document is typeset once the scripts among them have run.
function loadFiles(missing) {
  var local = "/%25katex@0.13.11/";
  var scripts = 0;
  missing.forEach(function (m) {
    var isCss = m.file.endsWith(".css");
    var el = document.createElement(isCss ? "link" : "script");
    el.integrity = m.tag.integrity;
    el.crossOrigin = "anonymous";
    if (isCss) {
      el.rel = "stylesheet";
      el.href = local + m.file;
    } else {
      // Executed in the order added, the main script before the extension that needs it.
      el.async = false;
      el.nonce = m.tag.nonce;  // the page's policy runs only scripts that carry its nonce
      el.src = local + m.file;
      el.onload = function () {
        if (--scripts === 0) {
          typesetDocument();
        }
      };
      scripts++;
    }
    document.head.appendChild(el);
  });
  if (scripts === 0) {
    typesetDocument();
  }
}
// The files still to ask this server for once maths turns up, or null.
var mathsWaiting = null;
// Runs once the page is parsed, when the CDN's files have loaded or failed.
function loadMaths() {
  var missing = missingFiles();
  if (missing.length > 0 && !holdsMaths(document.getElementById("content"))) {
    mathsWaiting = missing;
    if (mathsReady()) {
      typesetDocument();
    }
    return;
  }
  loadFiles(missing);
}
/* exported mathsWanted */
// Called with the nodes an update added: the files still missing are asked for when they hold
// maths.
function mathsWanted(nodes) {
  if (mathsWaiting !== null && nodes.some(holdsMaths)) {
    var missing = mathsWaiting;
    mathsWaiting = null;
    loadFiles(missing);
  }
}
document.addEventListener("DOMContentLoaded", loadMaths);
