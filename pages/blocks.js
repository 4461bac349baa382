// Code blocks of the content box, enhanced in place: code in a language the highlighter knows is
// highlighted, diagram blocks are drawn, and every code block gets a copy button. The libraries
// are built into this server and loaded on first use, each once, so a page without such blocks
// loads none of them. The code element keeps exactly the file's text: highlighting only wraps it
// in spans, and the copy button holds no text (the style sheet writes its label). The page sees
// `enhanceBlock` alone.
var codeBlocks = (function () {
  // Where this server serves the libraries it holds.
  var HIGHLIGHTER = "/%25highlight.js@11.13.0/";
  var DIAGRAMS = "/%25mermaid@13.0.0/mermaid.min.js";
  var LANGUAGE_CLASS = "language-";
  var DIAGRAM_LANGUAGE = "mermaid";
  var ELEMENT_NODE = 1;
  // The longest run of highlighting or drawing before the page gets to paint and to take updates.
  // Each run is followed by a layout of the page, which on a 1 MB document costs about as much as
  // the run, so runs are not made shorter than a long task.
  var SLICE_MS = 50;
  var COPIED_MS = 1500;

  // The nonce of the script element that runs this, for the script elements of the libraries.
  var pageNonce = (function () {
    var own = document.currentScript || document.querySelector("script[nonce]");
    return own && own.nonce ? own.nonce : "";
  })();

  function isSpace(c) {
    return c === " " || c === "\t" || c === "\n" || c === "\f" || c === "\r";
  }

  // The language a code element's class attribute names when it begins with "language-": the rest
  // of its first class, in lower case; otherwise "".
  function codeLanguage(className) {
    if (!className.startsWith(LANGUAGE_CLASS)) {
      return "";
    }
    var end = LANGUAGE_CLASS.length;
    while (end < className.length && !isSpace(className.charAt(end))) {
      end++;
    }
    return className.slice(LANGUAGE_CLASS.length, end).toLowerCase();
  }

  // The file of the highlighter's languages/ folder that holds `language` (a name or alias in lower
  // case), by the language index; "" when the index names none.
  function languageFile(index, language) {
    return Object.prototype.hasOwnProperty.call(index, language) ? index[language] : "";
  }

  // The diagram library's theme for the page's: "default" for a light page, "dark" otherwise.
  function diagramTheme(bodyClass) {
    return bodyClass === "light" ? "default" : "dark";
  }

  // ---- Loading the libraries -----------------------------------------------------------------

  var scripts = {};  // by address: a promise of the script having run
  function loadScript(src) {
    if (!scripts[src]) {
      scripts[src] = new Promise(function (resolve, reject) {
        var el = document.createElement("script");
        el.src = src;
        if (pageNonce) {
          el.nonce = pageNonce;
        }
        el.onload = resolve;
        el.onerror = function () {
          reject(new Error("cannot load " + src));
        };
        document.head.appendChild(el);
      });
    }
    return scripts[src];
  }

  var languageIndex = null;
  function loadLanguageIndex() {
    if (!languageIndex) {
      languageIndex = fetch(HIGHLIGHTER + "languages.json").then(function (response) {
        return response.ok ? response.json() : {};
      }).catch(function () {
        return {};
      });
    }
    return languageIndex;
  }

  // The highlighter with `language` registered: from its common bundle, or with the language's own
  // file loaded after it; null when no file holds the language.
  function highlighterFor(language) {
    return loadScript(HIGHLIGHTER + "highlight.min.js").then(function () {
      if (window.hljs.getLanguage(language)) {
        return window.hljs;
      }
      return loadLanguageIndex().then(function (index) {
        var file = languageFile(index, language);
        if (!file) {
          return null;
        }
        return loadScript(HIGHLIGHTER + "languages/" + file + ".min.js").then(function () {
          return window.hljs.getLanguage(language) ? window.hljs : null;
        });
      });
    });
  }

  // ---- Work in slices -------------------------------------------------------------------------

  // Highlighting and drawing wait here once their library is in, and run a slice at a time.
  var queue = [];
  var queueStart = 0;
  // A task that throws is reported as the page's error; the tasks after it still run.
  function runQueue() {
    var until = performance.now() + SLICE_MS;
    try {
      while (queueStart < queue.length && performance.now() < until) {
        var task = queue[queueStart];
        queue[queueStart++] = null;
        task();
      }
    } finally {
      if (queueStart < queue.length) {
        setTimeout(runQueue, 0);
      } else {
        queue = [];
        queueStart = 0;
      }
    }
  }
  function later(task) {
    queue.push(task);
    if (queue.length - queueStart === 1) {
      setTimeout(runQueue, 0);
    }
  }

  // ---- The enhancements ----------------------------------------------------------------------

  // Code elements enhanced or on their way; one taken out of the page before its turn is dropped
  // again, so that enhancing it anew once it is back does the work.
  var enhanced = new WeakSet();

  function highlight(code, language) {
    highlighterFor(language).then(function (hljs) {
      if (!hljs) {
        return;
      }
      later(function () {
        if (!code.isConnected) {
          enhanced.delete(code);
          return;
        }
        var result = hljs.highlight(code.textContent, {language: language, ignoreIllegals: true});
        code.innerHTML = result.value;
      });
    }, function () {});
  }

  function copyBySelection(text) {
    var area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    var done = false;
    try {
      done = document.execCommand("copy");
    } catch {
      done = false;
    }
    document.body.removeChild(area);
    return done;
  }

  function showCopied(button) {
    button.setAttribute("data-copied", "");
    setTimeout(function () {
      button.removeAttribute("data-copied");
    }, COPIED_MS);
  }

  // A button in the code block that copies the code element's text as it is.
  function addCopyButton(pre, code) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = "copy-code";
    button.title = "Copy code";
    button.setAttribute("aria-label", "Copy code");
    button.addEventListener("click", function () {
      var text = code.textContent;
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(text).then(function () {
          showCopied(button);
        }, function () {
          if (copyBySelection(text)) {
            showCopied(button);
          }
        });
      } else if (copyBySelection(text)) {
        showCopied(button);
      }
    });
    pre.appendChild(button);
  }

  // Diagrams on the page, to draw again in the other theme when the reader switches.
  var diagrams = new Set();
  var diagramCount = 0;
  var drawnTheme = "";
  var themeWatch = null;

  function childOfClass(parent, className) {
    for (var child = parent.firstElementChild; child; child = child.nextElementSibling) {
      if (child.classList.contains(className)) {
        return child;
      }
    }
    return null;
  }

  // Shows the diagram of `svg` in the block, the code hidden; or, given an error, the library's
  // error above the code.
  function showDiagram(pre, code, svg, error) {
    var box = childOfClass(pre, "diagram");
    var note = childOfClass(pre, "diagram-error");
    if (error === null) {
      if (note) {
        pre.removeChild(note);
      }
      if (!box) {
        box = document.createElement("div");
        box.className = "diagram";
        pre.insertBefore(box, code);
      }
      box.innerHTML = svg;
      code.hidden = true;
      return;
    }
    if (box) {
      pre.removeChild(box);
    }
    if (!note) {
      note = document.createElement("div");
      note.className = "diagram-error";
      note.setAttribute("role", "alert");
      pre.insertBefore(note, code);
    }
    note.textContent = "Diagram error: " + (error && error.message ? error.message : String(error));
    code.hidden = false;
  }

  // Diagrams run no script of the document ("strict"), and a diagram that does not parse throws
  // instead of drawing an error picture.
  function useTheme() {
    var theme = diagramTheme(document.body.className);
    if (theme !== drawnTheme) {
      window.mermaid.initialize({startOnLoad: false, securityLevel: "strict", theme: theme,
                                 suppressErrorRendering: true});
      drawnTheme = theme;
    }
  }

  function drawDiagram(pre, code) {
    if (!code.isConnected) {
      enhanced.delete(code);
      diagrams.delete(code);
      return;
    }
    useTheme();
    var id = "diagram-" + ++diagramCount;
    var failed = function (error) {
      // The library may leave the element it drew in behind.
      var left = document.getElementById("d" + id);
      if (left) {
        left.remove();
      }
      showDiagram(pre, code, "", error);
    };
    try {
      window.mermaid.render(id, code.textContent).then(function (out) {
        showDiagram(pre, code, out.svg, null);
      }, failed);
    } catch (error) {
      failed(error);
    }
  }

  function redrawDiagrams() {
    if (diagramTheme(document.body.className) === drawnTheme) {
      return;
    }
    diagrams.forEach(function (code) {
      later(function () {
        drawDiagram(code.parentNode, code);
      });
    });
  }

  function diagram(pre, code) {
    diagrams.forEach(function (old) {
      if (!old.isConnected) {
        diagrams.delete(old);
      }
    });
    diagrams.add(code);
    loadScript(DIAGRAMS).then(function () {
      if (!themeWatch) {
        themeWatch = new MutationObserver(redrawDiagrams);
        themeWatch.observe(document.body, {attributes: true, attributeFilter: ["class"]});
      }
      later(function () {
        drawDiagram(pre, code);
      });
    }, function () {});
  }

  // Enhances the code blocks inside `element`, a top-level element of the content box: changes only
  // what is inside it, and does nothing to a block it did before.
  function enhance(element) {
    if (element.nodeType !== ELEMENT_NODE) {
      return;
    }
    var codes = Array.prototype.slice.call(element.getElementsByTagName("code"));
    codes.forEach(function (code) {
      var pre = code.parentNode;
      if (pre.nodeName !== "PRE" || enhanced.has(code)) {
        return;
      }
      enhanced.add(code);
      if (!childOfClass(pre, "copy-code")) {
        addCopyButton(pre, code);
      }
      var language = codeLanguage(code.getAttribute("class") || "");
      if (language === DIAGRAM_LANGUAGE) {
        diagram(pre, code);
      } else if (language && code.childElementCount === 0) {
        highlight(code, language);
      }
    });
  }

  return {codeLanguage: codeLanguage, languageFile: languageFile, diagramTheme: diagramTheme,
          enhance: enhance};
})();

/* exported enhanceBlock */
var enhanceBlock = codeBlocks.enhance;
