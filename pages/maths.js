// Maths. The library comes from its CDN; when the browser could not load it from there (offline,
// or blocked), the same files come from this server, checked against the same digests. Until the
// library is there nothing is typeset and nothing throws.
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

// A stylesheet that failed to load has no rules to read (reading them throws).
function hasRules(link) {
  try {
    return link.sheet.cssRules.length > 0;
  } catch {
    return false;
  }
}
// Runs once the page is parsed, when the CDN's files have loaded or failed.
function loadMaths() {
  var local = "/%25katex@0.13.11/";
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
document.addEventListener("DOMContentLoaded", loadMaths);
