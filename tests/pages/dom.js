// A small stand-in for the browser, enough for the document page's scripts in node: parsing a
// piece of HTML gives one element node holding that text (pieces parsed together, each in a div,
// give one wrapper each), so a test sees which pieces a live update parsed and what the content
// box holds afterwards. Every node stands far below the window unless a test places it; the
// WebSocket, animation frames, scrolling and the maths library are recorded for the test to
// drive.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const {loadScripts} = require("./load.js");

const ELEMENT = 1;
const TEXT = 3;

class FakeNode {
  constructor(html) {
    this.nodeType = ELEMENT;
    this.nodeName = "P";
    this.html = html;
    this.parentNode = null;
    this.top = 100000;  // far below the window
  }
  getBoundingClientRect() {
    return {top: this.top, bottom: this.top + 20, width: 100, height: 20};
  }
  get isConnected() {
    return this.parentNode !== null;
  }
  // A block parsed from a piece: its text is the piece's, in one text node.
  get textContent() {
    return this.html;
  }
  get firstChild() {
    return {nodeType: TEXT, data: this.html, nextSibling: null};
  }
  sibling(step, test) {
    if (!this.parentNode) return null;
    const list = this.parentNode.childNodes;
    for (let k = list.indexOf(this) + step; k >= 0 && k < list.length; k += step) {
      if (test(list[k])) return list[k];
    }
    return null;
  }
  get nextSibling() {
    return this.sibling(1, () => true);
  }
  get previousElementSibling() {
    return this.sibling(-1, (n) => n.nodeType === ELEMENT);
  }
  get nextElementSibling() {
    return this.sibling(1, (n) => n.nodeType === ELEMENT);
  }
  isEqualNode(other) {
    return other.html === this.html;
  }
  cloneNode() {
    return new FakeNode(this.html);
  }
}

class FakeParent extends FakeNode {
  constructor(page) {
    super("");
    this.page = page;
    this.nodeName = "DIV";
    this.childNodes = [];
  }
  get firstChild() {
    return this.childNodes[0] || null;
  }
  get children() {
    return this.childNodes.filter((n) => n.nodeType === ELEMENT);
  }
  removeChild(node) {
    const at = this.childNodes.indexOf(node);
    if (at < 0) throw new Error("not a child");
    this.childNodes.splice(at, 1);
    node.parentNode = null;
    return node;
  }
  insertBefore(node, ref) {
    const list = node instanceof FakeFragment ? node.childNodes.slice() : [node];
    for (const c of list) if (c.parentNode) c.parentNode.removeChild(c);
    const at = ref === null ? this.childNodes.length : this.childNodes.indexOf(ref);
    if (at < 0) throw new Error("no such reference node");
    this.childNodes.splice(at, 0, ...list);
    for (const c of list) c.parentNode = this;
    return node;
  }
  appendChild(node) {
    return this.insertBefore(node, null);
  }
  get textContent() {
    return this.childNodes.map((c) => c.textContent).join("");
  }
  set textContent(value) {
    for (const c of this.childNodes.slice()) this.removeChild(c);
  }
  get innerHTML() {
    return this.childNodes.map((c) => c.html).join("");
  }
  set innerHTML(value) {
    this.textContent = "";
    if (value.startsWith("<div>") && value.endsWith("</div>")) {
      for (const piece of value.slice(5, -6).split("</div><div>")) {
        this.page.parses.push(piece);
        const wrapper = new FakeParent(this.page);
        wrapper.appendChild(new FakeNode(piece));
        this.appendChild(wrapper);
      }
      return;
    }
    this.page.parses.push(value);
    this.appendChild(new FakeNode(value));
  }
  cloneNode() {
    const c = new FakeParent(this.page);
    for (const n of this.childNodes) c.appendChild(n.cloneNode());
    return c;
  }
}

class FakeFragment extends FakeParent {}

// The document page's scripts with `title` filled in, run against a fresh stand-in; `loaded` is
// the content box's HTML as the page came (one block), `nonce` the one its script elements carry.
function fakePage({title = "a.md", loaded = "<p>as loaded</p>\n", nonce = ""} = {}) {
  const page = {parses: [], logs: [], alerts: [], sockets: [], added: [],
    maths: [], listeners: {}, windowListeners: {}, frames: [], signs: []};
  // Runs the animation frames asked for so far.
  page.frame = () => {
    for (const f of page.frames.splice(0)) f();
  };
  // Puts a block in the window, as scrolling there would, and lets the frame run.
  page.scrollTo = (el) => {
    el.top = 100;
    page.windowListeners.scroll();
    page.frame();
  };
  const content = new FakeParent(page);
  content.appendChild(new FakeNode(loaded));
  page.content = content;
  const cdnTags = {
    "link[href$='/katex.min.css']": {sheet: {get cssRules() { throw new Error("no rules"); }},
      integrity: "css-digest"},
    "script[src$='/katex.min.js']": {integrity: "js-digest", nonce},
    "script[src$='/auto-render.min.js']": {integrity: "auto-digest", nonce},
    "style": {sheet: {cssRules: []}},
  };
  const document = {
    documentElement: {scrollHeight: 100000, clientHeight: 800},
    body: {className: "dark"},
    head: {appendChild: (el) => page.added.push(el)},
    getElementById: (id) => (id === "content" ? content : null),
    addEventListener: (type, f) => { page.listeners[type] = f; },
    createElement: (tag) => (tag === "div" ? new FakeParent(page) : {tag}),
    createDocumentFragment: () => new FakeFragment(page),
    querySelector: (selector) => cdnTags[selector] || null,
  };
  const globals = {
    document,
    location: {host: "127.0.0.1:8080"},
    scrollX: 0,
    scrollY: 0,
    Node: {ELEMENT_NODE: ELEMENT, TEXT_NODE: TEXT},
    innerHeight: 800,
    requestAnimationFrame: (f) => page.frames.push(f),
    scrollTo: () => {},
    alert: (m) => page.alerts.push(m),
    console: {log: (m) => page.logs.push(m)},
    WebSocket: class { constructor(url) { this.url = url; page.sockets.push(this); } },
    localStorage: {getItem: () => null, setItem: () => {}},
    changeSign: {updated: (nodes) => page.signs.push(nodes.length)},
  };
  globals.window = globals;
  globals.addEventListener = (type, f) => { page.windowListeners[type] = f; };
  const scripts = ["maths.js", "nearview.js", "pieces.js", "live.js"].map((name) => {
    const text = fs.readFileSync(path.join(__dirname, "..", "..", "pages", name), "utf8");
    return name === "live.js" ? text.replace("\"{{.Title}}\"", JSON.stringify(title)) : text;
  });
  page.context = loadScripts(scripts, globals);
  // The library arriving: typesetting is recorded, and each element typeset is marked.
  page.libraryArrives = () => {
    page.context.renderMathInElement = (el, settings) => {
      page.maths.push({html: el.childNodes ? el.childNodes.map((n) => n.html).join("") : el.html, settings});
    };
    page.listeners.DOMContentLoaded();
    for (const el of page.added) if (el.onload) el.onload();
  };
  page.push = (html) => {
    page.parses.length = 0;
    page.sockets[0].onmessage({data: html});
    return page.parses.slice();
  };
  return page;
}

module.exports = {fakePage};
