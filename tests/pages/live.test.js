// The live-update client in a stand-in browser: the address it opens for each document name, what
// each push does to the content box and which of its pieces it parses, the maths library taken
// from quenzel when the CDN failed (with the page's nonce), maths typeset near the view (at once
// for the few new blocks of a save, on scrolling for the blocks as loaded), and the one alert when
// the connection ends.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");
const {fakePage} = require("./dom.js");

const SETTINGS = {
  delimiters: [
    {left: "$$", right: "$$", display: true},
    {left: "$", right: "$", display: true},
    {left: "\\(", right: "\\)", display: false},
    {left: "\\[", right: "\\]", display: true},
  ],
  throwOnError: false,
};

// Values made in the page's context, as plain data of this one.
function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

test("the address names the document as one path segment", () => {
  const prefix = "ws://127.0.0.1:8080/ws/";
  const cases = [
    ["a.md", `${prefix}a.md`],
    ["dir/b.md", `${prefix}dir%25b.md`],
    ["my notes/x#y?.md", `${prefix}my%20notes%25x%23y%3F.md`],
    ["</script><x>\"'&+\\\u2028.md", null],
  ];
  for (const [title, address] of cases) {
    const page = fakePage({title});
    assert.equal(page.sockets.length, 1);
    const url = page.sockets[0].url;
    if (address !== null) assert.equal(url, address);
    assert.ok(url.startsWith(prefix));
    assert.equal(decodeURIComponent(url.slice(prefix.length).split("%25").join("%2F")), title);
    assert.equal(typeof page.sockets[0].send, "undefined", "the client sends nothing");
  }
});

test("pushes, the maths library from quenzel, and the end of the connection", () => {
  const page = fakePage({nonce: "n0nce"});
  page.push("<p>new</p>\n\n<p>end $e$</p>\n");
  assert.equal(page.content.innerHTML, "<p>new</p>\n\n<p>end $e$</p>\n");
  // The CDN's files failed and the box holds maths: the same files are asked of quenzel, with the
  // same digests, the scripts with the page's nonce, run in the order added.
  page.libraryArrives();
  assert.deepEqual(page.added.map((el) => ({src: el.src, href: el.href, integrity: el.integrity,
    crossOrigin: el.crossOrigin, async: el.async, nonce: el.nonce})), [
    {src: undefined, href: "/%25katex@0.13.11/katex.min.css", integrity: "css-digest",
      crossOrigin: "anonymous", async: undefined, nonce: undefined},
    {src: "/%25katex@0.13.11/katex.min.js", href: undefined, integrity: "js-digest",
      crossOrigin: "anonymous", async: false, nonce: "n0nce"},
    {src: "/%25katex@0.13.11/contrib/auto-render.min.js", href: undefined, integrity: "auto-digest",
      crossOrigin: "anonymous", async: false, nonce: "n0nce"},
  ]);
  // Nothing is near the view yet, so nothing is typeset; a block scrolled to is, once.
  page.frame();
  assert.deepEqual(page.maths, []);
  const block = page.content.children[0];
  page.scrollTo(block);
  page.scrollTo(block);
  assert.deepEqual(plain(page.maths), [{html: "<p>new</p>\n\n", settings: SETTINGS}]);
  // A new block beside one near the view is typeset before it joins the box.
  page.push("<p>new</p>\n\n<p>newer $x$</p>\n\n<p>end $e$</p>\n");
  assert.equal(page.content.innerHTML, "<p>new</p>\n\n<p>newer $x$</p>\n\n<p>end $e$</p>\n");
  assert.deepEqual(plain(page.maths.slice(1)), [{html: "<p>newer $x$</p>\n\n", settings: SETTINGS}]);
  // A few new blocks are typeset before they join the box wherever they stand (the end block,
  // which gained a separator, and the new last one).
  page.push("<p>new</p>\n\n<p>newer $x$</p>\n\n<p>end $e$</p>\n\n<p>far $y$</p>\n");
  assert.deepEqual(plain(page.maths.slice(2).map((m) => m.html)),
    ["<p>end $e$</p>\n\n", "<p>far $y$</p>\n"]);
  assert.equal(page.added.length, 3, "the library's files were asked for again");
  assert.deepEqual(page.signs, [2, 1, 2], "the change sign hears of every update and what it added");
  page.sockets[0].onclose();
  page.sockets[0].onclose();
  assert.deepEqual(page.alerts, ["Connection closed"]);
  assert.deepEqual(page.logs, ["file updated", "file updated", "file updated", "Connection closed"]);
});

test("without maths in the box no maths file is asked for, until an update brings some", () => {
  const page = fakePage({loaded: "<p>plain \\ text</p>\n", nonce: "n0nce"});
  page.listeners.DOMContentLoaded();
  assert.deepEqual(page.added, [], "a page without maths asked for the library");
  page.push("<p>plain \\ text</p>\n\n<p>still plain, 5 \\) 6 \\] 7</p>\n");
  assert.deepEqual(page.added, []);
  // Each way a formula opens, in a new block, asks for the files (once).
  for (const formula of ["$x$", "\\(x\\)", "\\[x\\]", "$$x$$"]) {
    const again = fakePage({loaded: "<p>plain</p>\n"});
    again.listeners.DOMContentLoaded();
    again.push(`<p>plain</p>\n\n<p>then ${formula}</p>\n`);
    assert.deepEqual(again.added.map((el) => el.src || el.href), ["/%25katex@0.13.11/katex.min.css",
      "/%25katex@0.13.11/katex.min.js", "/%25katex@0.13.11/contrib/auto-render.min.js"], formula);
    again.push(`<p>plain</p>\n\n<p>then ${formula} and $y$</p>\n`);
    assert.equal(again.added.length, 3, `${formula}: asked for twice`);
  }
  // A page loaded with maths asks at once.
  const maths = fakePage({loaded: "<p>$a$</p>\n"});
  maths.listeners.DOMContentLoaded();
  assert.equal(maths.added.length, 3);
});

// A live update parses only the top-level pieces that changed: a piece ends at an empty line
// before a start tag, outside every element it opened, so a loose list, a table or an HTML block
// with empty lines stays one piece; what the tags leave uncertain runs to the end as one piece.
test("each push parses only the pieces that changed, and the box shows the push", () => {
  const list = "<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n";
  const tricky = "<!-- <div> -->\n\n<p title=\"<div>\">q</p>\n\n<pre><code>&lt;div&gt;\n\n</code></pre>\n\n" +
    "<script>\nif (a<b) {}\n\n</script>\n\n<p>r</p>\n";
  const steps = [
    // The first push: every piece, compared with what the page was loaded with.
    [`<p>as loaded</p>\n\n<p>b</p>\n\n${list}<p>c</p>\n`,
      ["<p>as loaded</p>\n\n", "<p>b</p>\n\n", list, "<p>c</p>\n"]],
    [`<h1>A</h1>\n\n<p>B</p>\n\n${list}<p>c</p>\n`, ["<h1>A</h1>\n\n", "<p>B</p>\n\n"]],
    [`<h1>A</h1>\n\n<p>B</p>\n\n${list}<p>c</p>\n\n<p>d</p>\n`, ["<p>c</p>\n\n", "<p>d</p>\n"]],
    [`<p>B</p>\n\n${list}<p>c</p>\n\n<p>d</p>\n`, []],
    [`<p>B2</p>\n\n${list}<p>c</p>\n\n<p>d2</p>\n`, ["<p>B2</p>\n\n", "<p>d2</p>\n"]],
    // The last block as it was before the push above: taken back, not parsed.
    ["<div>\n\n<p>in</p>\n\n</div>\n\n<p>d</p>\n", ["<div>\n\n<p>in</p>\n\n</div>\n\n"]],
    ["<p>B</p>\n\n<div>\n\n<p>open</p>\n\n<p>d</p>\n", ["<p>B</p>\n\n", "<div>\n\n<p>open</p>\n\n<p>d</p>\n"]],
    ["<p>a</b>\n\n<p>z</p>\n", ["<p>a</b>\n\n<p>z</p>\n"]],
    [tricky, ["<!-- <div> -->\n\n", "<p title=\"<div>\">q</p>\n\n", "<pre><code>&lt;div&gt;\n\n</code></pre>\n\n",
      "<script>\nif (a<b) {}\n\n</script>\n\n", "<p>r</p>\n"]],
    ["", []],
    // The same text again after an empty push: the pieces taken out come back unparsed.
    [tricky, []],
  ];
  const page = fakePage({loaded: "<p>as loaded</p>\n\n"});
  const loaded = page.content.children[0];
  steps.forEach(([html, parsed], k) => {
    assert.deepEqual(page.push(html), parsed, `push ${k}`);
    assert.equal(page.content.innerHTML, html, `push ${k}: the box shows the push`);
    if (k === 0) assert.equal(page.content.children[0], loaded, "the block as loaded is kept");
  });
});

test("the first push compares with the blocks as loaded, before any work on them", () => {
  const page = fakePage({loaded: "<p>$a$</p>\n\n"});
  page.libraryArrives();
  const block = page.content.children[0];
  // Typesetting changes the block; the stand-in shows that as a change of its text.
  page.context.renderMathInElement = (el) => {
    el.html = "<p>typeset</p>\n\n";
  };
  page.scrollTo(block);
  assert.equal(block.html, "<p>typeset</p>\n\n");
  assert.deepEqual(page.push("<p>$a$</p>\n\n<p>b</p>\n"), ["<p>$a$</p>\n\n", "<p>b</p>\n"]);
  assert.equal(page.content.children[0], block, "the typeset block is kept as it is");
  assert.equal(page.content.childNodes.length, 2);
});
