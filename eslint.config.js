// ESLint for the page scripts: pages/*.js are classic scripts that the build splices into the page
// texts, sharing one global scope per page; tests/pages/ holds their node --test tables.
"use strict";

const js = require("@eslint/js");
const globals = require("globals");

module.exports = [
  js.configs.recommended,
  {
    files: ["pages/*.js"],
    languageOptions: {
      ecmaVersion: 2020,
      sourceType: "script",
      globals: {
        ...globals.browser,
        // Set only where node runs a script for its tests.
        module: "readonly",
      },
    },
    rules: {
      // A function with more paths than this is split into ones that each read one thing.
      complexity: ["error", 12],
      // The template engine that sends these scripts does not read regular-expression literals,
      // and "<!--" would open a comment in the page.
      "no-restricted-syntax": [
        "error",
        {selector: "Literal[regex]", message: "no regular-expression literals in page scripts"},
        {selector: "TemplateLiteral[expressions.length>0]",
          message: "no template substitutions in page scripts"},
      ],
    },
  },
  // What each script takes from the scripts before it on its page (or from a library).
  {
    files: ["pages/maths.js"],
    languageOptions: {globals: {renderMathInElement: "readonly", nearView: "readonly"}},
  },
  {
    files: ["pages/nearview.js"],
    languageOptions: {
      globals: {renderMaths: "readonly", mathsReady: "readonly", enhanceBlock: "readonly"},
    },
  },
  {
    files: ["pages/changes.js"],
    languageOptions: {globals: {nearView: "readonly"}},
  },
  {
    files: ["pages/live.js"],
    languageOptions: {
      globals: {renderMaths: "readonly", mathsReady: "readonly", typesetDocument: "writable",
        mathsWanted: "readonly", livePieces: "readonly", nearView: "readonly",
        changeSign: "readonly"},
    },
  },
  {
    files: ["pages/index_view.js"],
    languageOptions: {globals: {indexTree: "readonly"}},
  },
  {
    files: ["tests/pages/**/*.js", "eslint.config.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "commonjs",
      globals: globals.node,
    },
  },
];
