// Runs page scripts from pages/ as the page runs them: classic scripts sharing one global scope,
// here a vm context holding what the test gives it (stand-ins for the browser's objects). Their
// top-level functions and variables are then properties of the returned context.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const pagesDir = path.join(__dirname, "..", "..", "pages");

function loadScripts(names, globals) {
  const context = vm.createContext({...globals});
  for (const name of names) {
    const file = path.join(pagesDir, name);
    vm.runInContext(fs.readFileSync(file, "utf8"), context, {filename: file});
  }
  return context;
}

module.exports = {loadScripts};
