// End-to-end tests in headless Chromium: the index leads to a document page in a subdirectory,
// saves of the file (in place, by rename over it, by delete and re-create, by moving it away
// and writing a new one) change the content box without a reload, a page opened through
// "localhost" updates too, and the theme switch survives a reload with its box ticked exactly
// when the page is dark. A save redraws only the blocks it changed: the others keep their
// nodes, typeset maths and selection, the scroll position stays, and the box ends up as a fresh
// load shows the file, also over random edits with raw HTML among the blocks. The maths
// library's CDN is cut off, as on a machine without network, so the page takes the library from
// quenzel itself and typesets; with the CDN reachable it asks quenzel for none of it. Every wait
// is bounded.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PORT, WAIT_MS, overwrite, sleep, waitFor, withServer } = require('./harness');

const ORIGIN = `http://127.0.0.1:${PORT}`;

// The server's own hosts; everything else (the maths library's CDN) is cut off.
const SERVED_HOSTS = new Set([`127.0.0.1:${PORT}`, `localhost:${PORT}`]);

// True when the server's log holds a stamped line whose message is `message`.
function logged(server, message) {
  return server.stderr
    .split('\n')
    .some((line) => /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /.test(line) && line.slice(20) === message);
}

async function contentText(page) {
  return page.evaluate(() => document.getElementById('content').textContent);
}

test('live updates and the theme switch in a real browser', { timeout: 120000 }, async (t) => {
  const files = { 'top.md': 'top page\n', 'docs/guide.md': '# Guide\n\nfirst version\n' };
  await withServer(t, { prefix: 'quenzel-browser-', files, stdout: true }, async ({ root, server, browser }) => {
    const docDir = path.join(root, 'docs');
    const doc = path.join(docDir, 'guide.md');
    const pageErrors = [];
    const alerts = [];
    let alertsExpected = false;
    const context = await browser.newContext();
    context.setDefaultTimeout(WAIT_MS);
    await context.route('**/*', (route) => {
      const host = new URL(route.request().url()).host;
      return SERVED_HOSTS.has(host) ? route.continue() : route.abort();
    });

    const watch = (page, label) => {
      page.on('pageerror', (err) => {
        pageErrors.push(`${label}: ${err.message}`);
      });
      page.on('dialog', (dialog) => {
        alerts.push({ label, message: dialog.message(), expected: alertsExpected });
        dialog.dismiss().catch(() => {});
      });
    };

    const page = await context.newPage();
    watch(page, '127.0.0.1 page');
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    const updates = [];
    page.on('console', (msg) => {
      if (msg.text() === 'file updated') updates.push(Date.now());
    });

    // The index, then the link to the document in the subdirectory (its folder opened first).
    await page.goto(`${ORIGIN}/`);
    assert.equal(await page.title(), 'dir');
    await page.getByRole('link', { name: 'docs', exact: true }).click();
    await Promise.all([
      page.waitForURL((url) => url.pathname !== '/'),
      page.getByRole('link', { name: 'guide.md', exact: true }).click(),
    ]);
    assert.equal(await page.title(), 'docs/guide.md');
    assert.match(await contentText(page), /first version/);
    assert.equal(await page.evaluate(() => document.body.className), 'dark');

    // The page's live-update connection reaches the route for its document.
    await waitFor('the websocket log line', () => logged(server, 'websocket docs/guide.md'));
    assert.deepEqual(sockets, [`ws://127.0.0.1:${PORT}/ws/docs%25guide.md`]);
    await page.evaluate(() => {
      window.quenzelMarker = 'same page';
    });
    const samePage = async () =>
      assert.equal(await page.evaluate(() => window.quenzelMarker), 'same page', 'page reloaded');

    // Saved in place. The watch is set up just after the upgrade, so the first save is
    // repeated until it shows (identical content: a later push changes nothing).
    await waitFor('the in-place save to show', async () => {
      fs.writeFileSync(doc, '# Guide\n\nsecond version\n');
      try {
        await page.waitForFunction(
          () => document.getElementById('content').textContent.includes('second version'),
          null,
          { timeout: 1000 },
        );
        return true;
      } catch {
        return false;
      }
    });
    await samePage();
    assert.ok(updates.length >= 1, 'no "file updated" on the console');

    const expectContent = async (text, what) => {
      await page.waitForFunction(
        (t) => document.getElementById('content').textContent.includes(t),
        text,
        { timeout: WAIT_MS },
      ).catch(() => {
        throw new Error(`${what}: content box never showed "${text}"\nlog:\n${server.stderr}`);
      });
      await samePage();
    };

    // Saved by writing a new file and renaming it over the old one.
    const tmp = path.join(docDir, '.guide.md.swp');
    fs.writeFileSync(tmp, '# Guide\n\nthird version\n');
    fs.renameSync(tmp, doc);
    await expectContent('third version', 'rename over');

    // Saved by deleting the file and creating it again.
    fs.unlinkSync(doc);
    await sleep(100);
    fs.writeFileSync(doc, '# Guide\n\nfourth version\n');
    await expectContent('fourth version', 'delete and re-create');

    // Saved by moving the old file away (a backup that lives on) and writing a new one.
    fs.renameSync(doc, path.join(docDir, 'guide.md~'));
    fs.writeFileSync(doc, '# Guide\n\nbackup version\n');
    await expectContent('backup version', 'move away and write anew');
    // The page follows the name, not the old file: writing the backup shows nothing.
    fs.writeFileSync(path.join(docDir, 'guide.md~'), 'the backup changes\n');
    await sleep(300);
    assert.match(await contentText(page), /backup version/);

    // Later saves in place still arrive.
    fs.writeFileSync(doc, '# Guide\n\nfifth version\n');
    await expectContent('fifth version', 'in place after re-create');
    assert.match(await page.evaluate(() => document.getElementById('content').innerHTML),
      /<h1>Guide<\/h1>/);

    // The same document opened through "localhost" follows the file too.
    const local = await context.newPage();
    watch(local, 'localhost page');
    const localSockets = [];
    local.on('websocket', (ws) => localSockets.push(ws.url()));
    await local.goto(`http://localhost:${PORT}/docs%25guide.md`);
    assert.match(await contentText(local), /fifth version/);
    await local.evaluate(() => {
      window.quenzelMarker = 'local page';
    });
    await waitFor('a second websocket log line', () =>
      server.stderr.split('websocket docs/guide.md').length - 1 >= 2);
    await waitFor('the save to show through localhost', async () => {
      fs.writeFileSync(doc, '# Guide\n\nsixth version\n');
      try {
        await local.waitForFunction(
          () => document.getElementById('content').textContent.includes('sixth version'),
          null,
          { timeout: 1000 },
        );
        return true;
      } catch {
        return false;
      }
    });
    assert.equal(await local.evaluate(() => window.quenzelMarker), 'local page');
    // The client connects to the host that served the page.
    assert.deepEqual(localSockets, [`ws://localhost:${PORT}/ws/docs%25guide.md`]);
    await expectContent('sixth version', 'first page alongside the localhost page');
    alertsExpected = true;
    await local.close();
    alertsExpected = false;

    // The theme switch, kept across reloads through local storage.
    const theme = async () =>
      page.evaluate(() => ({
        cls: document.body.className,
        checked: document.getElementById('themeSwitcher').checked,
        stored: localStorage.getItem('theme'),
      }));
    // The box is ticked exactly when the page is dark: at load, after every click and reload.
    assert.deepEqual(await theme(), { cls: 'dark', checked: true, stored: null });
    await page.click('#themeSwitcher');
    assert.deepEqual(await theme(), { cls: 'light', checked: false, stored: 'light' });
    alertsExpected = true; // the old page's connection ends with the reload
    await page.reload();
    alertsExpected = false;
    assert.deepEqual(await theme(), { cls: 'light', checked: false, stored: 'light' });
    assert.equal(await page.evaluate(() => window.quenzelMarker), undefined);
    await page.click('#themeSwitcher');
    assert.deepEqual(await theme(), { cls: 'dark', checked: true, stored: 'dark' });
    alertsExpected = true;
    await page.reload();
    alertsExpected = false;
    assert.deepEqual(await theme(), { cls: 'dark', checked: true, stored: 'dark' });
    // The index shares the switch and the stored setting, and its box tells the truth too.
    await page.evaluate(() => localStorage.setItem('theme', 'light'));
    alertsExpected = true;
    await page.goto(`${ORIGIN}/`);
    alertsExpected = false;
    assert.deepEqual(await theme(), { cls: 'light', checked: false, stored: 'light' });
    await page.click('#themeSwitcher');
    assert.deepEqual(await theme(), { cls: 'dark', checked: true, stored: 'dark' });
    await page.reload();
    assert.deepEqual(await theme(), { cls: 'dark', checked: true, stored: 'dark' });
    await page.evaluate(() => localStorage.removeItem('theme'));
    await page.reload();
    assert.deepEqual(await theme(), { cls: 'dark', checked: true, stored: null });
    await page.click('#themeSwitcher');
    assert.deepEqual(await theme(), { cls: 'light', checked: false, stored: 'light' });

    t.diagnostic(`alerts: ${alerts.length}; ` +
      `"file updated" messages: ${updates.length}`);
    assert.deepEqual(pageErrors, [], 'page errors');
    const unexpected = alerts.filter((a) => !a.expected);
    assert.deepEqual(unexpected, [], 'unexpected alerts');
    for (const a of alerts) assert.equal(a.message, 'Connection closed');
  });
});

// The document of the second test: a marker line near the top, maths inline and displayed, a
// list, a table, an HTML block holding empty lines, and enough paragraphs to scroll.
function blocksMd({ marker = 'M000', sum = 'b', tail = '' } = {}) {
  const filler = [];
  for (let i = 1; i <= 120; i++) filler.push(`Paragraph ${i}: text that makes the page long enough to scroll.`);
  return `# Blocks\n\nMarker: ${marker}\n\nInline maths $a^2 + ${sum}^2$ in a paragraph.\n\n` +
    '$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n' +
    `<div>\n\nraw block\n\n</div>\n\n${filler.join('\n\n')}\n\nLast paragraph with $c_1$.${tail}\n`;
}

test('a save redraws only the blocks it changed; maths offline', { timeout: 120000 }, async (t) => {
  const files = { 'blocks.md': blocksMd() };
  await withServer(t, { prefix: 'quenzel-blocks-', files, stdout: true }, async ({ root, server, browser }) => {
    const doc = path.join(root, 'blocks.md');
    const pageErrors = [];
    const context = await browser.newContext({ viewport: { width: 1000, height: 600 } });
    context.setDefaultTimeout(WAIT_MS);
    const cdnRequests = [];
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (SERVED_HOSTS.has(url.host)) return route.continue();
      cdnRequests.push(url.href);
      return route.abort();
    });
    const served = [];
    const open = async (formulas = 3) => {
      const p = await context.newPage();
      p.on('pageerror', (err) => pageErrors.push(err.message));
      p.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
      p.on('requestfinished', (req) => {
        if (req.url().includes('/%25katex@0.13.11/')) served.push(new URL(req.url()).pathname);
      });
      await p.goto(`${ORIGIN}/blocks.md`);
      // Maths is typeset near the view: the first screen's two formulas (inline and displayed),
      // and the one in the last paragraph only once the reader comes near it.
      await p.waitForFunction(() => document.querySelectorAll('#content .katex').length === 2);
      await p.evaluate(() => scrollTo(0, document.documentElement.scrollHeight));
      await p.waitForFunction((n) => document.querySelectorAll('#content .katex').length === n,
        formulas);
      await p.evaluate(() => scrollTo(0, 0));
      await waitFor('the websocket log line', () =>
        server.stderr.split('websocket blocks.md').length - 1 >= 1);
      return p;
    };
    const page = await open();

    // Offline maths: the CDN was tried, then the same files came from quenzel, fonts included.
    assert.ok(cdnRequests.some((u) => u.endsWith('/katex.min.js')), 'the CDN was not tried');
    for (const f of ['katex.min.css', 'katex.min.js', 'contrib/auto-render.min.js']) {
      assert.ok(served.includes(`/%25katex@0.13.11/${f}`), `${f} not loaded from quenzel`);
    }
    await waitFor('a maths font from quenzel', () =>
      served.some((u) => u.startsWith('/%25katex@0.13.11/fonts/KaTeX_')));
    assert.ok(await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].some((f) => f.family.includes('KaTeX') && f.status === 'loaded');
    }), 'no maths font loaded');

    // Nodes to follow, a selection in the list, and the reader in the middle of the page.
    const mid = await page.evaluate(() => {
      const c = document.getElementById('content');
      window.marks = {
        marker: [...c.querySelectorAll('p')].find((p) => p.textContent.startsWith('Marker:')),
        maths: c.querySelector('p .katex').closest('p'),
        formula: c.querySelector('p .katex'),
        list: c.querySelector('ul'),
        table: c.querySelector('table'),
        raw: c.querySelector('div'),
        last: c.lastElementChild,
      };
      getSelection().selectAllChildren(window.marks.list.firstElementChild);
      const y = Math.floor((document.documentElement.scrollHeight - innerHeight) / 2);
      scrollTo(0, y);
      return y;
    });
    assert.ok(mid > 200, `the page does not scroll far enough: ${mid}`);
    const kept = (names) => page.evaluate((n) => {
      const c = document.getElementById('content');
      const now = {
        marker: [...c.querySelectorAll('p')].find((p) => p.textContent.startsWith('Marker:')),
        maths: c.querySelector('p .katex').closest('p'),
        formula: c.querySelector('p .katex'),
        list: c.querySelector('ul'),
        table: c.querySelector('table'),
        raw: c.querySelector('div'),
        last: c.lastElementChild,
      };
      return Object.fromEntries(n.map((k) => [k, now[k] === window.marks[k]]));
    }, names);
    const showing = (text) =>
      page.waitForFunction((x) => document.getElementById('content').textContent.includes(x), text);

    // A run of in-place saves of the marker line, far above the reader: each redraws that one
    // block; the reader's place, the selection and every other block's nodes stay.
    for (let i = 1; i <= 12; i++) {
      const marker = `M${String(i).padStart(3, '0')}`;
      overwrite(doc, blocksMd({ marker }));
      await showing(`Marker: ${marker}`);
      assert.equal(await page.evaluate(() => scrollY), mid, `scroll moved after save ${i}`);
    }
    assert.deepEqual(await kept(['marker', 'maths', 'formula', 'list', 'table', 'raw', 'last']),
      { marker: false, maths: true, formula: true, list: true, table: true, raw: true, last: true });
    assert.equal(await page.evaluate(() => getSelection().toString()), 'one');

    // An edit inside the maths: that paragraph is replaced and typeset again, the rest stays.
    overwrite(doc, blocksMd({ marker: 'M012', sum: 'c' }));
    await page.waitForFunction(() =>
      document.querySelector('#content p .katex annotation')?.textContent.includes('c^2'));
    assert.deepEqual(await kept(['maths', 'formula', 'list', 'table', 'raw', 'last']),
      { maths: false, formula: false, list: true, table: true, raw: true, last: true });
    assert.equal(await page.evaluate(() => scrollY), mid, 'scroll moved after the maths edit');

    // The file emptied, then written again: the page is short for a while and the browser pulls
    // the scroll position up; once the text is back, so is the reader's place.
    fs.writeFileSync(doc, '');
    await page.waitForFunction(() => document.getElementById('content').childNodes.length === 0);
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => r(scrollY === 0))));
    overwrite(doc, blocksMd({ marker: 'M012', sum: 'c' }));
    await showing('Marker: M012');
    await page.waitForFunction((y) => scrollY === y, mid, { timeout: 2000 }).catch(() => {});
    assert.equal(await page.evaluate(() => scrollY), mid, 'the place was not put back');

    // The box as a fresh load of the file shows it, maths included.
    const sameAsFresh = async (what, formulas) => {
      const fresh = await open(formulas);
      const [a, b] = await Promise.all([page, fresh].map((p) =>
        p.evaluate(() => document.getElementById('content').innerHTML)));
      await fresh.close();
      assert.equal(a, b, `${what}: the updated box differs from a fresh load`);
    };
    await sameAsFresh('after in-place saves', 3);

    // A save by rename that adds a block at the end and changes the list.
    const tmp = path.join(root, '.blocks.md.swp');
    fs.writeFileSync(tmp, blocksMd({ marker: 'M013', sum: 'c', tail: '\n\n- three\n\nEnd $d$.' })
      .replace('- two\n', '- two\n- 2b\n'));
    fs.renameSync(tmp, doc);
    await showing('End');
    assert.deepEqual(await kept(['list', 'table', 'raw']), { list: false, table: true, raw: true });
    await sameAsFresh('after a save by rename', 4);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#content .katex').length), 4);

    // With the CDN reachable (here answered with the package's own files), the page takes the
    // library from there and asks quenzel for none of it.
    const online = await browser.newContext();
    const cdn = 'https://cdn.jsdelivr.net/npm/katex@0.13.11/dist/';
    const fromQuenzel = [];
    await online.route('**/*', (route) => {
      const url = route.request().url();
      if (url.includes('/%25katex@0.13.11/')) fromQuenzel.push(url);
      if (SERVED_HOSTS.has(new URL(url).host)) return route.continue();
      if (!url.startsWith(cdn)) return route.abort();
      const file = path.join(__dirname, '..', '..', 'third_party', 'katex', 'dist', url.slice(cdn.length));
      const type = file.endsWith('.css') ? 'text/css' : file.endsWith('.js') ? 'text/javascript' : 'font/woff2';
      return route.fulfill({ status: 200, headers: { 'content-type': type, 'access-control-allow-origin': '*' },
        body: fs.readFileSync(file) });
    });
    const onlinePage = await online.newPage();
    onlinePage.on('pageerror', (err) => pageErrors.push(`online: ${err.message}`));
    onlinePage.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
    await onlinePage.goto(`${ORIGIN}/blocks.md`);
    await onlinePage.waitForFunction(() => document.querySelectorAll('#content .katex').length === 2);
    assert.deepEqual(fromQuenzel, [], 'the online page asked quenzel for maths files');
    await online.close();
    assert.deepEqual(pageErrors, [], 'page errors');
  });
});

// A small generator with a fixed seed, so a failing run can be repeated.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// Blocks of Markdown, raw HTML among them: some open an element they never close, hold empty
// lines inside, or misnest tags, so the page must fall back to larger pieces at times.
const BLOCKS = [
  (n) => `# Heading ${n}`,
  (n) => `Paragraph ${n} with *emphasis* and \`code\`.`,
  (n) => `- item ${n}\n- second\n\n- loose ${n}`,
  (n) => `| a | b |\n|---|:-:|\n| ${n} | x |`,
  (n) => `> quoted ${n}\n>\n> more`,
  (n) => `\`\`\`\ncode ${n}\n\n<div>not a tag</div>\n\`\`\``,
  (n) => `<div>\n\nraw ${n}\n\n</div>`,
  (n) => `<div class="open">\n\nleft open ${n}`,
  (n) => `<p>misnested <b>${n}</p></b>`,
  (n) => `<!-- comment ${n} <div> -->`,
  (n) => `<table><tr><td>cell ${n}</td></tr></table>`,
  (n) => `Term ${n}\n: definition`,
  (n) => '---',
];

test('the box matches the whole fragment over random edits', { timeout: 120000 }, async (t) => {
  const random = seeded(20261220);
  const pick = (n) => Math.floor(random() * n);
  let blocks = [];
  for (let i = 0; i < 12; i++) blocks.push(BLOCKS[pick(BLOCKS.length)](i));
  const text = () => `${blocks.join('\n\n')}\n`;
  await withServer(t, { prefix: 'quenzel-edits-', files: { 'edits.md': text() } }, async ({ root, server, browser }) => {
    const doc = path.join(root, 'edits.md');
    const context = await browser.newContext();
    context.setDefaultTimeout(WAIT_MS);
    await context.route('**/*', (route) =>
      (SERVED_HOSTS.has(new URL(route.request().url()).host) ? route.continue() : route.abort()));
    // Keeps the last pushed fragment, to parse it whole beside the page's own update.
    await context.addInitScript(() => {
      const Native = window.WebSocket;
      window.WebSocket = function (...a) {
        const ws = new Native(...a);
        ws.addEventListener('message', (e) => { window.lastPush = e.data; window.pushes = (window.pushes || 0) + 1; });
        return ws;
      };
    });
    const page = await context.newPage();
    page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
    await page.goto(`${ORIGIN}/edits.md`);
    await waitFor('the websocket log line', () => logged(server, 'websocket edits.md'));
    for (let step = 1; step <= 40; step++) {
      const at = pick(blocks.length + 1);
      const kind = pick(3);
      if (kind === 0 || blocks.length < 3) blocks.splice(at, 0, BLOCKS[pick(BLOCKS.length)](100 + step));
      else if (kind === 1) blocks.splice(Math.min(at, blocks.length - 1), 1);
      else blocks[Math.min(at, blocks.length - 1)] = BLOCKS[pick(BLOCKS.length)](200 + step);
      const before = await page.evaluate(() => window.pushes || 0);
      fs.writeFileSync(doc, text());
      await page.waitForFunction((n) => (window.pushes || 0) > n, before);
      await sleep(30);
      const { shown, whole } = await page.evaluate(() => {
        const box = document.createElement('div');
        box.innerHTML = window.lastPush;
        // The copy buttons the page adds to code blocks are not the document's.
        const shownBox = document.getElementById('content').cloneNode(true);
        shownBox.querySelectorAll('pre > button.copy-code').forEach((b) => b.remove());
        return { shown: shownBox.innerHTML, whole: box.innerHTML };
      });
      assert.equal(shown, whole, `step ${step}: the box differs from the whole fragment`);
    }
  });
});
