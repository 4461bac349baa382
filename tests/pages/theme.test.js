// The theme switcher: what the page shows for each stored choice when the script runs, and what a
// click stores and shows.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");
const {loadScripts} = require("./load.js");

function fakePage(stored) {
  const storage = new Map(stored === undefined ? [] : [["theme", stored]]);
  const box = {checked: false};
  const page = {
    box,
    storage,
    document: {
      body: {className: "dark"},
      getElementById: (id) => (id === "themeSwitcher" ? box : null),
    },
    localStorage: {
      getItem: (key) => (storage.has(key) ? storage.get(key) : null),
      setItem: (key, value) => storage.set(key, String(value)),
    },
  };
  page.context = loadScripts(["theme.js"], {document: page.document, localStorage: page.localStorage});
  return page;
}

test("the stored choice when the page loads", () => {
  const cases = [
    {stored: undefined, body: "dark", checked: true},
    {stored: "dark", body: "dark", checked: true},
    {stored: "light", body: "light", checked: false},
    {stored: "LIGHT", body: "dark", checked: true},
  ];
  for (const c of cases) {
    const page = fakePage(c.stored);
    assert.equal(page.document.body.className, c.body, `stored ${c.stored}`);
    assert.equal(page.box.checked, c.checked, `stored ${c.stored}`);
    assert.equal(page.storage.get("theme"), c.stored, "loading stores nothing");
  }
});

test("each click flips the stored theme, the body's class and the box", () => {
  const page = fakePage(undefined);
  const expected = [
    {theme: "light", checked: false},
    {theme: "dark", checked: true},
    {theme: "light", checked: false},
  ];
  for (const e of expected) {
    page.box.checked = !page.box.checked;  // the box's own toggle, which the handler overrides
    page.context.switchThemeClick();
    assert.equal(page.storage.get("theme"), e.theme);
    assert.equal(page.document.body.className, e.theme);
    assert.equal(page.box.checked, e.checked);
  }
});
