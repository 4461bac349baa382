// The code block enhancements: which language a class names, which file holds a language, the
// diagram theme, the language index against the highlighter's files, and enhanceBlock over a
// small fake DOM: each library loaded once, with the page's nonce, only for blocks that need it;
// one copy button per block however often a block is enhanced; the code's text kept.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const test = require("node:test");
const {loadScripts} = require("./load.js");
const {buildLanguageIndex, indexText, indexFile} = require("./language_index.js");

const HIGHLIGHTER = "/%25highlight.js@11.13.0/";
const DIAGRAMS = "/%25mermaid@13.0.0/mermaid.min.js";

// A DOM element with what blocks.js uses of one.
class FakeElement {
  constructor(tag, attributes = {}, children = []) {
    this.nodeType = 1;
    this.nodeName = tag.toUpperCase();
    this.attributes = {...attributes};
    this.children = [];
    this.parentNode = null;
    this.text = "";
    this.listeners = {};
    this.style = {};
    this.connected = true;
    children.forEach((c) => (typeof c === "string" ? (this.text += c) : this.appendChild(c)));
  }
  get isConnected() {
    return this.connected && (this.parentNode === null || this.parentNode.isConnected);
  }
  get className() {
    return this.attributes.class || "";
  }
  set className(v) {
    this.attributes.class = v;
  }
  get classList() {
    return {contains: (c) => this.className.split(" ").includes(c)};
  }
  getAttribute(name) {
    return name in this.attributes ? this.attributes[name] : null;
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  removeAttribute(name) {
    delete this.attributes[name];
  }
  get childElementCount() {
    return this.children.length;
  }
  get firstElementChild() {
    return this.children[0] || null;
  }
  get nextElementSibling() {
    const siblings = this.parentNode ? this.parentNode.children : [];
    return siblings[siblings.indexOf(this) + 1] || null;
  }
  get textContent() {
    return this.text + this.children.map((c) => c.textContent).join("");
  }
  set innerHTML(html) {
    this.html = html;
  }
  appendChild(child) {
    return this.insertBefore(child, null);
  }
  insertBefore(child, ref) {
    child.parentNode = this;
    const at = ref === null ? this.children.length : this.children.indexOf(ref);
    this.children.splice(at, 0, child);
    return child;
  }
  removeChild(child) {
    this.children.splice(this.children.indexOf(child), 1);
    child.parentNode = null;
  }
  addEventListener(type, f) {
    this.listeners[type] = f;
  }
  getElementsByTagName(tag) {
    const out = [];
    const walk = (el) => el.children.forEach((c) => {
      if (c.nodeName === tag.toUpperCase()) {
        out.push(c);
      }
      walk(c);
    });
    walk(this);
    return out;
  }
}

const el = (tag, attributes, ...children) => new FakeElement(tag, attributes, children);
const codeBlock = (language, text) =>
  el("pre", {}, el("code", language ? {class: "language-" + language} : {}, text));

function fakePage(index) {
  const head = el("head", {});
  const fetched = [];
  const errors = [];
  const page = {
    head,
    fetched,
    errors,
    window: {},
    document: {
      head,
      body: el("body", {class: "dark"}),
      currentScript: {nonce: "n0nce"},
      createElement: (tag) => el(tag, {}),
      querySelector: () => null,
      getElementById: () => null,
    },
    fetch: (url) => {
      fetched.push(url);
      return Promise.resolve({ok: true, json: () => Promise.resolve(index)});
    },
  };
  page.context = loadScripts(["blocks.js"], {
    document: page.document,
    window: page.window,
    navigator: {},
    fetch: page.fetch,
    performance,
    // As in the browser, an error in a timer's callback is reported and the page goes on.
    setTimeout: (f, ms) => setTimeout(() => {
      try {
        f();
      } catch (error) {
        errors.push(error.message);
      }
    }, ms),
    MutationObserver: class {
      observe() {}
    },
  });
  return page;
}

// Lets the page's promises and timers run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

// The scripts the page added, as address and nonce.
const added = (page) => page.head.children.map((s) => [s.src, s.nonce]);

// Runs the onload of the script at `src`, as the browser does once it has run.
function loaded(page, src) {
  const script = page.head.children.find((s) => s.src === src);
  assert.ok(script, "no script " + src);
  script.onload();
}

test("the language a class attribute names", () => {
  const cases = [
    ["language-js", "js"],
    ["language-JavaScript", "javascript"],
    ["language-c++", "c++"],
    ["language-python extra", "python"],
    ["language-js\tother", "js"],
    ["language-mermaid", "mermaid"],
    ["language-", ""],
    ["", ""],
    ["x language-js", ""],
    ["lang-js", ""],
    ["Language-js", ""],
  ];
  const {context} = fakePage({});
  for (const [className, language] of cases) {
    assert.equal(context.codeBlocks.codeLanguage(className), language, className);
  }
});

test("the file that holds a language, by the index", () => {
  const index = JSON.parse(fs.readFileSync(indexFile, "utf8"));
  const cases = [
    ["haskell", "haskell"],
    ["hs", "haskell"],
    ["docker", "dockerfile"],
    ["ps1", "powershell"],
    ["tex", "latex"],
    ["js", ""],
    ["python", ""],
    ["nosuchlanguage", ""],
    ["__proto__", ""],
    ["constructor", ""],
    ["toString", ""],
  ];
  const {context} = fakePage({});
  for (const [language, file] of cases) {
    assert.equal(context.codeBlocks.languageFile(index, language), file, language);
  }
});

test("the diagram theme follows the page's", () => {
  const {context} = fakePage({});
  for (const [bodyClass, theme] of [["light", "default"], ["dark", "dark"], ["", "dark"]]) {
    assert.equal(context.codeBlocks.diagramTheme(bodyClass), theme, bodyClass);
  }
});

test("the language index says what the highlighter's files register", () => {
  assert.equal(fs.readFileSync(indexFile, "utf8"), indexText(buildLanguageIndex()),
               "run: node tests/pages/language_index.js --write");
});

test("a block without code, or code without a language, loads nothing", async () => {
  const page = fakePage({});
  const blocks = [el("p", {}, "text ", el("code", {}, "inline")), codeBlock("", "plain\n"),
                  el("h1", {}, "title"), {nodeType: 3}];
  blocks.forEach((b) => page.context.enhanceBlock(b));
  await settle();
  assert.deepEqual(added(page), []);
  assert.deepEqual(page.fetched, []);
  // The code block has its copy button, which holds no text; inline code has none.
  assert.equal(blocks[0].getElementsByTagName("button").length, 0);
  const buttons = blocks[1].getElementsByTagName("button");
  assert.equal(buttons.length, 1);
  assert.equal(buttons[0].className, "copy-code");
  assert.equal(blocks[1].textContent, "plain\n");
});

test("each library is loaded once, with the page's nonce, for the blocks that need it", async () => {
  const page = fakePage({hs: "haskell", haskell: "haskell"});
  const js = [codeBlock("js", "let a = 1;\n"), codeBlock("js", "let b = 2;\n")];
  const list = el("ul", {}, el("li", {}, codeBlock("hs", "main = pure ()\n")),
                  el("li", {}, codeBlock("nosuch", "?\n")));
  const diagram = codeBlock("mermaid", "graph TD\nA-->B\n");
  const blocks = js.concat([list, diagram]);
  blocks.forEach((b) => page.context.enhanceBlock(b));
  blocks.forEach((b) => page.context.enhanceBlock(b));
  await settle();
  assert.deepEqual(added(page), [[HIGHLIGHTER + "highlight.min.js", "n0nce"],
                                 [DIAGRAMS, "n0nce"]]);
  // The highlighter has run: the bundle knows js, the index names a file for hs only.
  const highlighted = [];
  page.window.hljs = {
    getLanguage: (name) => name === "js" || (name === "hs" && page.haskell === true),
    highlight: (text, options) => {
      highlighted.push([text, options.language]);
      return {value: "<span>" + text + "</span>"};
    },
  };
  loaded(page, HIGHLIGHTER + "highlight.min.js");
  await settle();
  assert.deepEqual(page.fetched, [HIGHLIGHTER + "languages.json"]);
  assert.deepEqual(added(page).slice(2), [[HIGHLIGHTER + "languages/haskell.min.js", "n0nce"]]);
  page.haskell = true;
  loaded(page, HIGHLIGHTER + "languages/haskell.min.js");
  await settle();
  assert.deepEqual(highlighted.sort(), [["let a = 1;\n", "js"], ["let b = 2;\n", "js"],
                                        ["main = pure ()\n", "hs"]]);
  assert.equal(js[0].children[0].html, "<span>let a = 1;\n</span>");
  // One copy button per block, after enhancing every block twice.
  for (const b of blocks) {
    for (const pre of b.nodeName === "PRE" ? [b] : b.getElementsByTagName("pre")) {
      assert.equal(pre.getElementsByTagName("button").length, 1);
    }
  }
  assert.equal(page.fetched.length, 1);
  assert.equal(page.head.children.length, 3);
});

test("a block taken out before its turn is done again when enhanced anew", async () => {
  const page = fakePage({});
  page.window.hljs = {
    getLanguage: () => true,
    highlight: (text) => ({value: "<b>" + text + "</b>"}),
  };
  const block = codeBlock("js", "x\n");
  page.context.enhanceBlock(block);
  block.connected = false;
  loaded(page, HIGHLIGHTER + "highlight.min.js");
  await settle();
  assert.equal(block.children[0].html, undefined);
  block.connected = true;
  page.context.enhanceBlock(block);
  await settle();
  assert.equal(block.children[0].html, "<b>x\n</b>");
  assert.equal(block.getElementsByTagName("button").length, 1);
});

test("a block whose highlighting throws leaves the others to be done", async () => {
  const page = fakePage({});
  page.window.hljs = {
    getLanguage: () => true,
    highlight: (text) => {
      if (text === "bad\n") {
        throw new Error("grammar failed");
      }
      return {value: "<i>" + text + "</i>"};
    },
  };
  const blocks = [codeBlock("js", "bad\n"), codeBlock("js", "good\n")];
  blocks.forEach((b) => page.context.enhanceBlock(b));
  loaded(page, HIGHLIGHTER + "highlight.min.js");
  await settle();
  assert.deepEqual(page.errors, ["grammar failed"]);
  assert.equal(blocks[0].children[0].html, undefined);
  assert.equal(blocks[1].children[0].html, "<i>good\n</i>");
});
