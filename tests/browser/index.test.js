// End-to-end tests in headless Chromium of the index page over a small repository with a real
// .git: the list shown as a tree (.git closed and after the other entries, README in view,
// Markdown documents marked), folders opened and closed in place without leaving the page, by
// mouse and by keyboard, a folder's link still opening as a link in a new tab, the open folders
// kept for the tab; the filter narrowing, counting, clearing back to the tree as it was, and
// Enter opening the first match; the page text still holding every path; a phone's width; and
// without JavaScript, the list itself. Requests to other hosts are cut off. Every wait is bounded.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { PORT, WAIT_MS, launchBrowser, waitFor, startServer, tempTree, tearDown } = require('./harness');

const ORIGIN = `http://127.0.0.1:${PORT}`;
const SERVED_HOST = `127.0.0.1:${PORT}`;

const FILES = {
  'README.md': '# Notes\n\nStart here.\n',
  '.gitignore': 'build/\n',
  '.github/workflows/docs.yml': 'on: push\n',
  'docs/guide/intro.md': '# Intro\n\nThe guide begins.\n',
  'docs/guide/setup.md': '# Setup\n',
  'docs/guide/diagram.png': 'not really a png\n',
  'docs/faq.md': '# FAQ\n',
  'notes/2024-01-01.md': '# Day one\n',
  'notes/2024-01-02.md': '# Day two\n',
  'src/main.c': 'int main(void) { return 0; }\n',
};

const LOGS = 2345; // a folder of more entries than the page makes rows for at once

// Every path below root as the index lists it: depth first, names in byte order, root first.
function walk(root) {
  const out = ['./'];
  const visit = (rel) => {
    const names = fs.readdirSync(path.join(root, rel)).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    for (const name of names) {
      const p = rel ? `${rel}/${name}` : name;
      out.push(p);
      if (fs.lstatSync(path.join(root, p)).isDirectory()) visit(p);
    }
  };
  visit('');
  return out;
}

let root;
let server;
let browser;
let paths;

before(async () => {
  root = tempTree('quenzel-index-', FILES);
  fs.mkdirSync(path.join(root, 'logs'));
  for (let i = 0; i < LOGS; i++) fs.writeFileSync(path.join(root, 'logs', `run-${String(i).padStart(4, '0')}.log`), '');
  const env = { ...process.env, GIT_AUTHOR_NAME: 'w', GIT_AUTHOR_EMAIL: 'w@example.org',
    GIT_COMMITTER_NAME: 'w', GIT_COMMITTER_EMAIL: 'w@example.org' };
  for (const args of [['init', '-q'], ['add', '-A'], ['commit', '-q', '-m', 'notes']]) {
    execFileSync('git', args, { cwd: root, env, stdio: 'ignore' });
  }
  paths = walk(root);
  assert.ok(paths.filter((p) => p.startsWith('.git/')).length > 20, 'a real .git');
  server = await startServer(root);
  browser = await launchBrowser();
});

after(() => tearDown({ browser, server, root }));

// A page on the index in a context of its own; its script's errors fail the test at the end.
async function openIndex(t, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, ...options });
  context.setDefaultTimeout(WAIT_MS);
  await context.route('**/*', (route) =>
    (new URL(route.request().url()).host === SERVED_HOST ? route.continue() : route.abort()));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], 'page errors');
  });
  await page.goto(`${ORIGIN}/`);
  if (options.javaScriptEnabled !== false) await page.waitForSelector('#indexFilter:enabled');
  return page;
}

// The tree's rows in view, in order: the name, indented two spaces per level below the top.
async function visibleRows(page, list = '#indexTree') {
  return page.evaluate((sel) => {
    const rows = [];
    for (const li of document.querySelectorAll(`${sel} li.row`)) {
      if (li.offsetParent === null) continue;
      let depth = 0;
      for (let p = li.parentElement; p && p.id !== sel.slice(1); p = p.parentElement) {
        if (p.tagName === 'LI') depth++;
      }
      const name = li.querySelector(':scope > .name').textContent;
      rows.push('  '.repeat(Number(li.style.getPropertyValue('--depth')) || depth) + name);
    }
    return rows;
  }, list);
}

const exactly = (name) => new RegExp(`^${name.replace(/\./g, '\\.')}$`);
// A folder's link in the tree, and its whole row.
const folder = (page, name) => page.locator('#indexTree li.folder > a.name', { hasText: exactly(name) });
const folderRow = (page, name) =>
  page.locator('#indexTree li.folder').filter({ has: page.locator(':scope > a.name', { hasText: exactly(name) }) });

test('the tree at load: .git closed and last, README in view, documents marked', async (t) => {
  const page = await openIndex(t);
  assert.equal(await page.title(), 'dir');
  assert.deepEqual(await visibleRows(page), ['./', '  .gitignore', '  README.md', '  docs', '  logs',
    '  notes', '  src', '  .git', '  .github']);
  assert.equal(await page.locator('#indexTree a', { hasText: 'README.md' }).isVisible(), true);
  assert.equal(await folder(page, '.git').getAttribute('aria-expanded'), 'false');
  assert.equal(await folder(page, './').getAttribute('aria-expanded'), 'true');
  // Each folder tells how many entries it holds; the count of all is beside the filter.
  const gitEntries = paths.filter((p) => p.startsWith('.git/')).length;
  assert.equal(await folderRow(page, '.git').locator(':scope > .count').textContent(), String(gitEntries));
  assert.equal(await page.locator('.index-count').textContent(), `${paths.length - 1} entries`);
  // Markdown documents carry a mark that other files do not.
  const marks = await page.evaluate(() => Array.from(document.querySelectorAll('#indexTree li.row'))
    .filter((li) => li.offsetParent !== null && !li.classList.contains('folder'))
    .map((li) => [li.querySelector('.name').textContent,
      getComputedStyle(li.querySelector('.mark'), '::before').content]));
  assert.deepEqual(marks, [['.gitignore', '"·"'], ['README.md', '"MD"']]);
  // Links keep the targets of the list.
  assert.equal(await page.locator('#indexTree a', { hasText: 'README.md' }).getAttribute('href'), 'README.md');
});

test('folders open and close in place, by mouse and by keyboard', async (t) => {
  const page = await openIndex(t);
  await page.evaluate(() => { window.stillHere = true; });
  await folder(page, 'docs').click();
  assert.deepEqual((await visibleRows(page)).slice(3, 7), ['  docs', '    faq.md', '    guide', '  logs']);
  await folderRow(page, 'guide').locator(':scope > .mark').click();
  assert.deepEqual((await visibleRows(page)).slice(5, 9), ['    guide', '      diagram.png', '      intro.md',
    '      setup.md']);
  await folder(page, 'docs').click();
  assert.deepEqual((await visibleRows(page)).slice(3, 5), ['  docs', '  logs']);
  assert.equal(page.url(), `${ORIGIN}/`);
  assert.equal(await page.evaluate(() => window.stillHere), true, 'the page was left');

  // Tab reaches the entries; Enter and Space on a folder open and close it.
  await page.locator('#indexFilter').focus();
  const focused = async () => page.evaluate(() => document.activeElement.textContent);
  const seen = [];
  for (let i = 0; i < 12 && !seen.includes('notes'); i++) {
    await page.keyboard.press('Tab');
    seen.push(await focused());
  }
  assert.deepEqual(seen.slice(seen.indexOf('./'), seen.indexOf('notes') + 1), ['./', '.gitignore', 'README.md',
    'docs', 'logs', 'notes']);
  await page.keyboard.press('Enter');
  assert.equal(await folder(page, 'notes').getAttribute('aria-expanded'), 'true');
  assert.ok((await visibleRows(page)).includes('    2024-01-02.md'));
  await page.keyboard.press(' ');
  assert.equal(await folder(page, 'notes').getAttribute('aria-expanded'), 'false');
  assert.equal(await page.evaluate(() => window.stillHere), true, 'the page was left');

  // The dot folder opens like any other; its entries are then in the page.
  await folder(page, '.git').click();
  assert.ok((await visibleRows(page)).includes('    HEAD'));

  // The open folders are kept for the tab: a reload shows them open again.
  await page.reload();
  await page.waitForSelector('#indexFilter:enabled');
  assert.equal(await folder(page, '.git').getAttribute('aria-expanded'), 'true');
  assert.equal(await folder(page, 'docs').getAttribute('aria-expanded'), 'false');
  assert.equal(await folder(page, 'guide').getAttribute('aria-expanded'), 'true');
  assert.ok((await visibleRows(page)).includes('    HEAD'));
});

test('a folder of thousands shows its first rows at once and the rest soon after', async (t) => {
  const page = await openIndex(t);
  await folder(page, 'logs').click();
  const made = () => page.evaluate(() => document.querySelectorAll('#indexTree li.row').length);
  const topLevel = paths.filter((p) => p !== './' && !p.includes('/')).length;
  await waitFor('every row of logs', async () => (await made()) === 1 + topLevel + LOGS);
  const names = await folderRow(page, 'logs').locator('li.row > .name').allTextContents();
  assert.deepEqual(names, paths.filter((p) => p.startsWith('logs/')).map((p) => p.slice(5)));
  // The rows of a chunk far below are laid out only when it comes near the view.
  const last = page.locator('#indexTree a.name', { hasText: 'run-2344.log' });
  await last.scrollIntoViewIfNeeded();
  assert.equal(await last.isVisible(), true);
});

test("a folder's link opened in a new tab gets the server's answer", async (t) => {
  const page = await openIndex(t);
  const [tab] = await Promise.all([
    page.context().waitForEvent('page'),
    folder(page, 'docs').click({ modifiers: ['Control'] }),
  ]);
  await tab.waitForLoadState();
  assert.equal(new URL(tab.url()).pathname, '/docs');
  assert.match(await tab.content(), /File doesn't exist/);
  assert.equal(await folder(page, 'docs').getAttribute('aria-expanded'), 'false', 'toggled by the new-tab click');
});

test('the filter narrows, counts, clears back to the tree, and Enter opens the first match', async (t) => {
  const page = await openIndex(t);
  await folder(page, 'src').click();
  const tree = await visibleRows(page);
  const total = paths.length - 1;

  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'indexFilter');
  await page.keyboard.type('GUIDE md');
  const expected = paths.filter((p) => p.toLowerCase().includes('guide') && p.includes('md'));
  assert.deepEqual(expected, ['docs/guide/intro.md', 'docs/guide/setup.md']);
  assert.equal(await page.locator('.index-count').textContent(), `2 of ${total}`);
  assert.deepEqual(await visibleRows(page, '#indexMatches'), ['./', '  docs', '    guide', '      intro.md',
    '      setup.md']);
  assert.equal(await page.locator('#indexTree').isVisible(), false);

  // Words in any order; a folder in .git is found too, after the rest.
  await page.fill('#indexFilter', 'md intro');
  assert.equal(await page.locator('.index-count').textContent(), `1 of ${total}`);
  await page.fill('#indexFilter', 'head');
  const heads = paths.filter((p) => p.toLowerCase().includes('head'));
  assert.equal(await page.locator('.index-count').textContent(), `${heads.length} of ${total}`);
  assert.equal((await visibleRows(page, '#indexMatches'))[1], '  .git');
  await page.fill('#indexFilter', 'nothing-like-this');
  assert.equal(await page.locator('.index-count').textContent(), `0 of ${total}`);
  assert.equal(await page.locator('.index-none').isVisible(), true);

  // Escape clears it: the tree is back as it was.
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#indexFilter'), '');
  assert.deepEqual(await visibleRows(page), tree);
  assert.equal(await page.locator('.index-count').textContent(), `${total} entries`);

  await page.keyboard.type('faq');
  await Promise.all([
    page.waitForURL((url) => url.pathname === '/docs/faq.md'),
    page.keyboard.press('Enter'),
  ]);
  assert.equal(await page.title(), 'docs/faq.md');
});

test('many matches: a screenful at once, more as the reader scrolls down', async (t) => {
  const page = await openIndex(t);
  await page.fill('#indexFilter', 'run-');
  assert.equal(await page.locator('.index-count').textContent(), `${LOGS} of ${paths.length - 1}`);
  const shown = () => page.evaluate(() => document.querySelectorAll('#indexMatches li.row').length);
  const first = await shown();
  assert.ok(first >= 30 && first < 500, `${first} rows at once`);
  await waitFor('every match row', async () => {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    return (await shown()) === LOGS + 2;
  }, 30000);
  const last = await page.evaluate(() => document.querySelector('#indexMatches li.row:last-child .name').textContent);
  assert.equal(last, `run-${LOGS - 1}.log`);
});

test('the page text still holds every path, in walk order, as the list', async () => {
  const res = await fetch(`${ORIGIN}/`);
  const body = await res.text();
  const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&#34;').replace(/'/g, '&#39;');
  const list = '<ul>' + paths.map((p) => `\n\t\t<li><a href="${escape(p)}">${escape(p)}</a></li>\n\t\t`).join('') + '</ul>';
  assert.ok(body.includes(`\n\n${list}\n\n`), 'the list, byte for byte, on a line of its own');
});

test('a phone: nothing wider than the screen, text at its size', async (t) => {
  const page = await openIndex(t, { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await folder(page, 'docs').tap();
  await folder(page, 'guide').tap();
  const m = await page.evaluate(() => ({
    width: document.documentElement.scrollWidth,
    inner: window.innerWidth,
    font: parseFloat(getComputedStyle(document.querySelector('#indexTree .name')).fontSize),
    filter: document.getElementById('indexFilter').getBoundingClientRect().right,
  }));
  assert.equal(m.inner, 390);
  assert.ok(m.width <= 390, `page ${m.width} px wide`);
  assert.ok(m.font >= 16, `names at ${m.font} px`);
  assert.ok(m.filter <= 390, 'the filter box is in the screen');
  assert.ok((await visibleRows(page)).includes('      intro.md'));
});

test('without JavaScript the page is the list', async (t) => {
  const page = await openIndex(t, { javaScriptEnabled: false });
  const links = await page.evaluate(() => Array.from(document.querySelectorAll('a'))
    .filter((a) => a.offsetParent !== null).map((a) => a.textContent));
  assert.deepEqual(links, paths);
  assert.equal(await page.locator('#indexFilter').isVisible(), false);
});
