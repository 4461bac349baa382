// The highlighter's language index (third_party/highlight.js/languages.json): for each name and
// alias of a language that is not in the highlighter's common bundle, the file of
// third_party/highlight.js/languages/ that holds it, as "NAME" for "languages/NAME.min.js". Built
// by running the bundle and every language file in node, so it says exactly what the files
// register. `node tests/pages/language_index.js --write` writes the file anew.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const libraryDir = path.join(__dirname, "..", "..", "third_party", "highlight.js");
const indexFile = path.join(libraryDir, "languages.json");
const MIN_JS = ".min.js";

// The index as the library's files give it: an object with its keys in sorted order.
function buildLanguageIndex() {
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(libraryDir, "highlight.min.js"), "utf8"), context);
  const hljs = context.hljs;
  const common = new Set(hljs.listLanguages());
  const commonKeys = new Set();
  for (const name of common) {
    for (const key of [name].concat(hljs.getLanguage(name).aliases || [])) {
      commonKeys.add(key.toLowerCase());
    }
  }
  const entries = [];
  for (const file of fs.readdirSync(path.join(libraryDir, "languages")).sort()) {
    if (!file.endsWith(MIN_JS)) {
      continue;
    }
    const before = new Set(hljs.listLanguages());
    vm.runInContext(fs.readFileSync(path.join(libraryDir, "languages", file), "utf8"), context);
    const added = hljs.listLanguages().filter((name) => !before.has(name));
    if (added.length !== 1 || common.has(added[0])) {
      throw new Error(file + " registers " + JSON.stringify(added));
    }
    const name = added[0];
    const base = file.slice(0, -MIN_JS.length);
    for (const key of [name].concat(hljs.getLanguage(name).aliases || [])) {
      entries.push([key.toLowerCase(), base]);
    }
  }
  const index = {};
  for (const [key, base] of entries.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))) {
    // A name the common bundle already knows stays the bundle's; the first file wins otherwise.
    if (!Object.prototype.hasOwnProperty.call(index, key) && !commonKeys.has(key)) {
      index[key] = base;
    }
  }
  return index;
}

function indexText(index) {
  return JSON.stringify(index) + "\n";
}

if (require.main === module) {
  if (process.argv[2] !== "--write") {
    process.stderr.write("usage: node tests/pages/language_index.js --write\n");
    process.exit(2);
  }
  fs.writeFileSync(indexFile, indexText(buildLanguageIndex()));
}

module.exports = {buildLanguageIndex, indexText, indexFile, libraryDir};
