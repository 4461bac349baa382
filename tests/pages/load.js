// Runs page scripts from pages/ as the page runs them: classic scripts sharing one global scope,
// here a vm context holding what the test gives it (stand-ins for the browser's objects). Their
// top-level functions and variables are then properties of the returned context.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const pagesDir = path.join(__dirname, "..", "..", "pages");

// Each script is named by its file in pages/, or given as its text (a page's script as the
// template fills it in), in the order of the page.
function loadScripts(scripts, globals) {
  const context = vm.createContext({...globals});
  scripts.forEach((script, k) => {
    const file = script.endsWith(".js") ? path.join(pagesDir, script) : `page script ${k}`;
    const text = script.endsWith(".js") ? fs.readFileSync(file, "utf8") : script;
    vm.runInContext(text, context, {filename: file});
  });
  return context;
}

module.exports = {loadScripts};
