// The index tree's pure parts: the list markup as the server writes it read back, the tree built
// from the paths in walk order (folders, names, sizes, the order shown with dot folders last),
// which names are Markdown documents, and the filter: its words, the entries it matches and the
// rows it shows.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");
const {loadScripts} = require("./load.js");

const {indexTree} = loadScripts(["index_tree.js"], {});

function escapeMarkup(s) {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&#34;").replace(/'/g, "&#39;");
}

// The list as the server writes it, each target being the path with spaces encoded.
function listMarkup(paths) {
  let out = "<ul>";
  for (const p of paths) {
    const e = escapeMarkup(p);
    out += "\n\t\t<li><a href=\"" + escapeMarkup(p.replace(/ /g, "%20")) + "\">" + e +
      "</a></li>\n\t\t";
  }
  return out + "</ul>";
}

function treeOf(paths) {
  const list = indexTree.parseList(listMarkup(paths));
  assert.ok(list, "the list parses");
  return indexTree.buildTree(list);
}

// The tree in the order shown, one line per entry: indentation by depth, the name, and for a
// folder the number of entries below it in brackets.
function outline(tree) {
  const lines = [];
  for (let r = 0; r < tree.count; r++) {
    const v = tree.order[r];
    const folder = tree.isFolder(v) ? " [" + tree.size[v] + "]" : "";
    lines.push("  ".repeat(tree.depth[v]) + tree.name(v) + folder);
  }
  return lines;
}

test("the list markup read back: paths and link targets unescaped", () => {
  const paths = ["./", "a.md", "dir with space", "dir with space/x<y&z\"q'>.txt", "&amp;.md"];
  const list = indexTree.parseList("\n\n" + listMarkup(paths) + "\n\n");
  assert.equal(list.count, paths.length);
  assert.deepEqual(paths.map((_, i) => list.path(i)), paths);
  assert.deepEqual(paths.map((_, i) => list.href(i)), paths.map((p) => p.replace(/ /g, "%20")));
});

test("markup that is not such a list reads as none", () => {
  const one = "\n\t\t<li><a href=\"a.md\">a.md</a></li>\n\t\t";
  const cases = [
    "",
    "<p>no list</p>",
    "<ul></ul>",
    "<ul>" + one,
    "<ul>" + one + "<li>stray</li></ul>",
    "<ul>\n\t\t<li><a href=\"a.md\">a.md</a> <b>x</b></li>\n\t\t</ul>",
    "<ul>\n\t\t<li><a href=\"a.md\" title=\"t\">a.md</a></li>\n\t\t</ul>",
    "<ul>\n\t\t<li><a href=\"a.md\">a.md</a></li>\n</ul>",
  ];
  for (const markup of cases) {
    assert.equal(indexTree.parseList(markup), null, JSON.stringify(markup));
  }
  assert.equal(indexTree.parseList("<ul>" + one + "</ul>").count, 1);
});

test("the tree from the paths in walk order", () => {
  const cases = [
    {
      name: "nested folders",
      paths: ["./", "a.md", "docs", "docs/b.md", "docs/sub", "docs/sub/c.md", "z.txt"],
      shown: ["./ [6]", "  a.md", "  docs [3]", "    b.md", "    sub [1]", "      c.md",
              "  z.txt"],
    },
    {
      // "a-b.txt" and "a.md" begin with "a" but are not inside the folder "a".
      name: "names that begin with a folder's name",
      paths: ["./", "a", "a/z.txt", "a-b.txt", "a.md", "ab", "ab/c"],
      shown: ["./ [6]", "  a [1]", "    z.txt", "  a-b.txt", "  a.md", "  ab [1]", "    c"],
    },
    {
      name: "dot folders after the others, dot files where they are listed",
      paths: ["./", ".conf", ".conf/x", ".git", ".git/HEAD", ".git/refs", ".git/refs/main",
              ".hidden.txt", "README.md", "docs", "docs/.vuepress", "docs/.vuepress/c.js",
              "docs/a.md", "docs/b.md"],
      shown: ["./ [13]", "  .hidden.txt", "  README.md", "  docs [4]", "    a.md", "    b.md",
              "    .vuepress [1]", "      c.js", "  .conf [1]", "    x", "  .git [3]", "    HEAD",
              "    refs [1]", "      main"],
    },
    {
      // An empty folder has no entries to tell it by: it is shown as an entry like a file.
      name: "an empty folder, a dot folder with nothing in it",
      paths: ["./", ".empty", "empty", "f"],
      shown: ["./ [3]", "  .empty", "  empty", "  f"],
    },
    {
      name: "markup characters in names",
      paths: ["./", "a&b", "a&b/x<y>.md", "a&b/\"q'.md", "a&bc"],
      shown: ["./ [4]", "  a&b [2]", "    x<y>.md", "    \"q'.md", "  a&bc"],
    },
    {
      name: "a list out of walk order",
      paths: ["./", "docs/b.md", "docs", "x", "x/y/z"],
      shown: ["./ [4]", "  docs/b.md", "  docs", "  x [1]", "    y/z"],
    },
    {
      name: "the served directory alone",
      paths: ["./"],
      shown: ["./ [0]"],
    },
  ];
  for (const c of cases) {
    const tree = treeOf(c.paths);
    assert.deepEqual(outline(tree), c.shown, c.name);
    for (let r = 0; r < tree.count; r++) {
      assert.equal(tree.rank[tree.order[r]], r, c.name + ": rank and order agree");
    }
  }
});

test("a tree thousands of folders deep", () => {
  const paths = ["./"];
  for (let p = "a"; paths.length <= 3000; p += "/a") {
    paths.push(p);
  }
  const tree = treeOf(paths);
  const last = tree.count - 1;
  assert.equal(tree.depth[last], 3000);
  assert.equal(tree.size[0], 3000);
  assert.equal(tree.parent[last], last - 1);
  assert.equal(tree.name(last), "a");
});

test("Markdown documents by their last name's second dot-piece", () => {
  const cases = [
    ["a.md", true], ["a.md.bak", true], [".md", true], ["docs/v1.2/notes.md", true],
    ["notes.final.md", false], ["a.MD", false], ["README", false], ["v1.md/notes", false],
    ["guide.markdown", false], ["a..md", false], ["md", false],
  ];
  for (const [name, expected] of cases) {
    assert.equal(indexTree.isMarkdown(name), expected, name);
  }
});

test("the words of a filter", () => {
  const cases = [
    ["", []],
    ["   ", []],
    ["Guide", ["guide"]],
    ["  docs   MD ", ["docs", "md"]],
    ["a\tb\nc\u00a0d\u3000e", ["a", "b", "c", "d", "e"]],
    ["ÄRGER Été", ["ärger", "été"]],
  ];
  for (const [query, words] of cases) {
    assert.deepEqual([...indexTree.filterWords(query)], words, JSON.stringify(query));
  }
});

const SAMPLE = ["./", ".git", ".git/config", ".git/HEAD", ".gitignore", "README.md", "docs",
  "docs/Guide.md", "docs/sub", "docs/sub/notes.md", "docs/sub/pic.png", "src", "src/main.c",
  "A&B.md"];

function filter(tree, query, closed = new Set()) {
  const counts = new Int32Array(tree.count + 1);
  const found = indexTree.matchEntries(tree, indexTree.lowerPaths(tree),
                                       indexTree.filterWords(query), counts);
  const rows = [];
  indexTree.matchRows(tree, counts, closed, 0, Infinity, rows);
  const matched = [];
  for (let r = 0; r < tree.count; r++) {
    if (counts[r + 1] > counts[r]) {
      matched.push(tree.path(tree.order[r]));
    }
  }
  const first = indexTree.firstMatch(tree, counts);
  return {found, matched, rows: rows.map((v) => tree.path(v)), counts,
          first: first < 0 ? null : tree.path(first)};
}

test("the filter: every word in the path, any case, any order", () => {
  const tree = treeOf(SAMPLE);
  const cases = [
    {query: "md", matched: ["README.md", "docs/Guide.md", "docs/sub/notes.md", "A&B.md"],
     rows: ["./", "README.md", "docs", "docs/Guide.md", "docs/sub", "docs/sub/notes.md",
            "A&B.md"],
     first: "README.md"},
    {query: "GUIDE docs", matched: ["docs/Guide.md"], rows: ["./", "docs", "docs/Guide.md"],
     first: "docs/Guide.md"},
    {query: "docs guide", matched: ["docs/Guide.md"], rows: ["./", "docs", "docs/Guide.md"],
     first: "docs/Guide.md"},
    // A folder's name is in the paths of everything below it.
    {query: "sub", matched: ["docs/sub", "docs/sub/notes.md", "docs/sub/pic.png"],
     rows: ["./", "docs", "docs/sub", "docs/sub/notes.md", "docs/sub/pic.png"],
     first: "docs/sub/notes.md"},
    // Dot folders come last among the matches too.
    {query: "i", matched: [".gitignore", "docs/Guide.md", "docs/sub/pic.png", "src/main.c",
                           ".git", ".git/config", ".git/HEAD"],
     rows: ["./", ".gitignore", "docs", "docs/Guide.md", "docs/sub", "docs/sub/pic.png", "src",
            "src/main.c", ".git", ".git/config", ".git/HEAD"],
     first: ".gitignore"},
    // The paths, not their markup, are matched.
    {query: "&", matched: ["A&B.md"], rows: ["./", "A&B.md"], first: "A&B.md"},
    {query: "amp", matched: [], rows: ["./"], first: null},
    {query: "zzz", matched: [], rows: ["./"], first: null},
    // The served directory itself is no entry to find.
    {query: "./", matched: [], rows: ["./"], first: null},
  ];
  for (const c of cases) {
    const got = filter(tree, c.query);
    assert.deepEqual(got.matched, c.matched, c.query + ": matched");
    assert.equal(got.found, c.matched.length, c.query + ": count");
    assert.deepEqual(got.rows, c.rows, c.query + ": rows");
    assert.equal(got.first, c.first, c.query + ": first match");
  }
});

test("filter rows: a closed folder hides its matches, rows come in parts", () => {
  const tree = treeOf(SAMPLE);
  const docs = SAMPLE.indexOf("docs");
  const closed = filter(tree, "md", new Set([docs]));
  assert.deepEqual(closed.rows, ["./", "README.md", "docs", "A&B.md"]);
  const {counts} = filter(tree, "md");
  assert.equal(indexTree.matchesBelow(tree, counts, tree.rank[docs]), 2);
  assert.equal(indexTree.matchesBelow(tree, counts, 0), 4);
  // Taken two at a time from where the last part ended, the rows are the same.
  const parts = [];
  for (let from = 0; from < tree.count;) {
    const part = [];
    from = indexTree.matchRows(tree, counts, new Set(), from, 2, part);
    assert.ok(part.length <= 2);
    parts.push(...part.map((v) => tree.path(v)));
  }
  assert.deepEqual(parts, filter(tree, "md").rows);
});
