// How the live client cuts a pushed fragment into top-level pieces, compares it with the one on
// show, and chooses what an update parses: tables of fragments and the pieces they give.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");
const pieces = require("../../pages/pieces.js");

// The pieces of a whole fragment, as source texts; a piece that the tags leave open (not clean)
// is marked with a leading "~", one holding an end tag it did not open with a leading "!".
function cut(html) {
  return pieces.piecesOf(html, 0, null).map((p) => (p.clean ? "" : "~") + (p.stray ? "!" : "") + p.src);
}

test("fragments and their pieces", () => {
  const cases = [
    // Blocks the converter writes: each ends at an empty line before the next start tag.
    ["<h1>A</h1>\n\n<p>b</p>\n", ["<h1>A</h1>\n\n", "<p>b</p>\n"]],
    ["", []],
    ["<p>a</p>\n", ["<p>a</p>\n"]],
    // A loose list and an HTML block hold empty lines inside one element: one piece each.
    ["<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n<p>c</p>\n",
      ["<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n", "<p>c</p>\n"]],
    ["<div>\n\n<p>in</p>\n\n</div>\n\n<p>d</p>\n", ["<div>\n\n<p>in</p>\n\n</div>\n\n", "<p>d</p>\n"]],
    // No empty line, or text rather than a tag after it: no end there.
    ["<p>a</p>\n<p>b</p>\n", ["<p>a</p>\n<p>b</p>\n"]],
    ["<p>a</p>\n\ntext\n\n<p>b</p>\n", ["<p>a</p>\n\ntext\n\n", "<p>b</p>\n"]],
    ["<p>a</p>\n\n< p>b</p>\n", ["!<p>a</p>\n\n< p>b</p>\n"]],
    // Start tags that open nothing in the box (or whose rules are not followed) end no piece.
    ["<p>a</p>\n\n<td>b</td>\n\n<p>c</p>\n", ["<p>a</p>\n\n<td>b</td>\n\n", "<p>c</p>\n"]],
    ["<p>a</p>\n\n<body>\n\n<p>c</p>\n", ["~<p>a</p>\n\n<body>\n\n<p>c</p>\n"]],
    // Quotes: a ">" or tag inside an attribute value is text; so is a "<" in text.
    ["<p title=\"<div>\">q</p>\n\n<p>r</p>\n", ["<p title=\"<div>\">q</p>\n\n", "<p>r</p>\n"]],
    ["<p title='a > b' x=1>q</p>\n\n<p>r</p>\n", ["<p title='a > b' x=1>q</p>\n\n", "<p>r</p>\n"]],
    ["<p title = \"x\"\n>q</p>\n\n<p>r</p>\n", ["<p title = \"x\"\n>q</p>\n\n", "<p>r</p>\n"]],
    ["<p =\"x\">q</p>\n\n<p>r</p>\n", ["<p =\"x\">q</p>\n\n", "<p>r</p>\n"]],
    ["<p>a < b</p>\n\n<p>r</p>\n", ["<p>a < b</p>\n\n", "<p>r</p>\n"]],
    ["<img src=x alt=\"a\"/>\n\n<p>r</p>\n", ["<img src=x alt=\"a\"/>\n\n", "<p>r</p>\n"]],
    // A quote never closed, a tag never ended: the rest is one piece.
    ["<p title=\"x>q</p>\n\n<p>r</p>\n", ["~<p title=\"x>q</p>\n\n<p>r</p>\n"]],
    ["<p>a</p>\n\n<p class=x", ["<p>a</p>\n\n", "~<p class=x"]],
    // Comments: tags inside do not count, nor does an empty line; all three closing forms.
    ["<!-- <div> -->\n\n<p>r</p>\n", ["<!-- <div> -->\n\n", "<p>r</p>\n"]],
    ["<div><!-- </div>\n\n<p> --></div>\n\n<p>r</p>\n", ["<div><!-- </div>\n\n<p> --></div>\n\n", "<p>r</p>\n"]],
    ["<!-->\n\n<p>r</p>\n", ["<!-->\n\n", "<p>r</p>\n"]],
    ["<!--->\n\n<p>r</p>\n", ["<!--->\n\n", "<p>r</p>\n"]],
    ["<!-- a --!>\n\n<p>r</p>\n", ["<!-- a --!>\n\n", "<p>r</p>\n"]],
    ["<!-- never closed\n\n<p>r</p>\n", ["~<!-- never closed\n\n<p>r</p>\n"]],
    ["<!DOCTYPE x>\n\n<?pi?>\n\n<p>r</p>\n", ["<!DOCTYPE x>\n\n<?pi?>\n\n", "<p>r</p>\n"]],
    // Raw text runs to its own end tag, whatever it holds.
    ["<script>\nif (a<b) {}\n\n</script>\n\n<p>r</p>\n", ["<script>\nif (a<b) {}\n\n</script>\n\n", "<p>r</p>\n"]],
    ["<style>\np > a {}\n\n<p>\n</STYLE >\n\n<p>r</p>\n", ["<style>\np > a {}\n\n<p>\n</STYLE >\n\n", "<p>r</p>\n"]],
    ["<textarea></textareax>\n\n<p></textarea>\n\n<p>r</p>\n",
      ["<textarea></textareax>\n\n<p></textarea>\n\n", "<p>r</p>\n"]],
    ["<script>\n\n<p>r</p>\n", ["~<script>\n\n<p>r</p>\n"]],
    // Script text that opens a comment changes how the browser ends it: the rest is one piece.
    ["<script>a = \"<!--\";</script>\n\n<p>r</p>\n", ["~<script>a = \"<!--\";</script>\n\n<p>r</p>\n"]],
    // Unclosed and misnested elements: the rest is one piece.
    ["<div>\n\n<p>open</p>\n\n<p>d</p>\n", ["~<div>\n\n<p>open</p>\n\n<p>d</p>\n"]],
    ["<p>a</b>\n\n<p>z</p>\n", ["~<p>a</b>\n\n<p>z</p>\n"]],
    ["<p>misnested <b>1</p></b>\n\n<p>z</p>\n", ["~<p>misnested <b>1</p></b>\n\n<p>z</p>\n"]],
    // An end tag outside every element: the piece ends, but is marked.
    ["</b>\n\n<p>z</p>\n", ["!</b>\n\n", "<p>z</p>\n"]],
    ["</ >x\n\n<p>z</p>\n", ["</ >x\n\n", "<p>z</p>\n"]],
    // Foreign content is never followed.
    ["<svg><p></svg>\n\n<p>z</p>\n", ["~<svg><p></svg>\n\n<p>z</p>\n"]],
    ["<p>a</p>\n\n<svg></svg>\n\n<p>z</p>\n", ["~<p>a</p>\n\n<svg></svg>\n\n<p>z</p>\n"]],
    // Void elements open nothing.
    ["<hr />\n\n<br>\n\n<p>z</p>\n", ["<hr />\n\n", "<br>\n\n", "<p>z</p>\n"]],
    // Code blocks: escaped tags and empty lines inside.
    ["<pre><code>&lt;div&gt;\n\n</code></pre>\n\n<p>r</p>\n", ["<pre><code>&lt;div&gt;\n\n</code></pre>\n\n", "<p>r</p>\n"]],
  ];
  for (const [html, expected] of cases) {
    assert.deepEqual(cut(html), expected, JSON.stringify(html));
    const joined = pieces.piecesOf(html, 0, null).map((p) => p.src).join("");
    assert.equal(joined, html, "the pieces join to the fragment");
  }
});

test("where a tag's attributes end", () => {
  const cases = [
    ["<p>", 2, 3],
    ["<p a=b c='>' d=\"x\" e>", 2, 21],
    ["<p a = 'x' / >", 2, 14],
    ["<p a='x", 2, -1],
    ["<p a=", 2, -1],
    ["<p", 2, -1],
    ["<p a=b>", 2, 7],
    ["<p a=b/>", 2, 8],
  ];
  for (const [tag, from, end] of cases) assert.equal(pieces.tagEnd(tag, from), end, tag);
});

test("common start and end, across the compared blocks", () => {
  const long = "x".repeat(10000);
  const cases = [
    ["", "", 0, 0],
    ["abc", "abd", 2, 0],
    ["abc", "abc", 3, 3],
    ["abc", "ab", 2, 0],
    ["xbc", "ybc", 0, 2],
    [long + "a" + long, long + "b" + long, 10000, 10000],
    [long, long + "y", 10000, 0],
    ["y" + long, long, 0, 10000],
  ];
  for (const [a, b, start, end] of cases) {
    assert.equal(pieces.commonStart(a, b), start, `${a.length} ${b.length}`);
    const limit = Math.min(a.length, b.length);
    assert.equal(pieces.commonEnd(a, b, limit), end, `${a.length} ${b.length}`);
    assert.equal(pieces.commonEnd(a, b, Math.min(limit, 3)), Math.min(end, 3), "bounded");
  }
});

// A run of pushes, as the client takes them: the pieces on show after each, and the pieces it
// had to parse (not kept from the ones on show, not taken back from the ones the last push took
// out). The first push parses every piece.
function run(pushes) {
  let shown = null;
  let before = "";
  let takenOut = new Map();
  const parsedPerPush = [];
  for (const html of pushes) {
    if (shown === null) {
      shown = pieces.piecesOf(html, 0, null);
      parsedPerPush.push(shown.map((p) => p.src));
      before = html;
      continue;
    }
    const plan = pieces.planUpdate(shown, before, html, takenOut);
    parsedPerPush.push(plan.pieces.filter((p) => p.keep < 0 && !p.back).map((p) => p.src));
    const kept = new Set(plan.pieces.map((p) => p.keep));
    takenOut = new Map();
    for (let q = plan.from; q < plan.to; q++) {
      if (!kept.has(q)) takenOut.set(shown[q].src, [...(takenOut.get(shown[q].src) || []), q]);
    }
    shown = shown.slice(0, plan.from).concat(plan.pieces, shown.slice(plan.to));
    assert.equal(shown.map((p) => p.src).join(""), html, "the pieces on show join to the push");
    before = html;
  }
  return parsedPerPush;
}

test("an update parses only the pieces that changed", () => {
  const list = "<ul>\n<li><p>x</p></li>\n\n<li><p>y</p></li>\n</ul>\n\n";
  const tricky = "<!-- <div> -->\n\n<p title=\"<div>\">q</p>\n\n<pre><code>&lt;div&gt;\n\n</code></pre>\n\n" +
    "<script>\nif (a<b) {}\n\n</script>\n\n<p>r</p>\n";
  const steps = [
    [`<h1>A</h1>\n\n<p>b</p>\n\n${list}<p>c</p>\n`, ["<h1>A</h1>\n\n", "<p>b</p>\n\n", list, "<p>c</p>\n"]],
    [`<h1>A</h1>\n\n<p>B</p>\n\n${list}<p>c</p>\n`, ["<p>B</p>\n\n"]],
    // The last block gains a separator: it and the new one.
    [`<h1>A</h1>\n\n<p>B</p>\n\n${list}<p>c</p>\n\n<p>d</p>\n`, ["<p>c</p>\n\n", "<p>d</p>\n"]],
    // The first block removed: nothing to parse.
    [`<p>B</p>\n\n${list}<p>c</p>\n\n<p>d</p>\n`, []],
    // Two places changed: the pieces between them keep their nodes.
    [`<p>B2</p>\n\n${list}<p>c</p>\n\n<p>d2</p>\n`, ["<p>B2</p>\n\n", "<p>d2</p>\n"]],
    // The last block as it was before the update above: taken back, not parsed.
    ["<div>\n\n<p>in</p>\n\n</div>\n\n<p>d</p>\n", ["<div>\n\n<p>in</p>\n\n</div>\n\n"]],
    // An element left open: the rest is one piece, the unchanged last block included.
    ["<p>B</p>\n\n<div>\n\n<p>open</p>\n\n<p>d</p>\n", ["<p>B</p>\n\n", "<div>\n\n<p>open</p>\n\n<p>d</p>\n"]],
    ["<p>a</b>\n\n<p>z</p>\n", ["<p>a</b>\n\n<p>z</p>\n"]],
    // Tags inside comments, attribute values and raw text do not count.
    [tricky, ["<!-- <div> -->\n\n", "<p title=\"<div>\">q</p>\n\n", "<pre><code>&lt;div&gt;\n\n</code></pre>\n\n",
      "<script>\nif (a<b) {}\n\n</script>\n\n", "<p>r</p>\n"]],
    ["", []],
    // The same text again after an empty push: the pieces taken out come back unparsed.
    [tricky, []],
    // A block added in front: a comment is no start tag, so it joins the piece before it.
    ["<p>r</p>\n\n<!-- <div> -->\n\n<p title=\"<div>\">q</p>\n\n<pre><code>&lt;div&gt;\n\n</code></pre>\n\n" +
      "<script>\nif (a<b) {}\n\n</script>\n\n<p>r</p>\n", ["<p>r</p>\n\n<!-- <div> -->\n\n"]],
    // Two equal pieces added: the one shown is kept once, the other parsed.
    ["<p>x</p>\n\n<p>x</p>\n", ["<p>x</p>\n\n", "<p>x</p>\n"]],
    ["<p>x</p>\n\n<p>x</p>\n\n<p>x</p>\n", ["<p>x</p>\n\n"]],
  ];
  assert.deepEqual(run(steps.map((s) => s[0])), steps.map((s) => s[1]));
});
