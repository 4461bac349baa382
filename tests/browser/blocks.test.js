// Code blocks, diagrams, tables and phones in headless Chromium, offline (every other host is cut
// off, so the libraries can only come from quenzel): code of a known language highlighted with
// its text unchanged, other code left as it is, a diagram drawn and a broken one showing its
// error in place; code and wide tables scrolling in their own boxes; the copy button copying the
// code exactly; a save highlighting or drawing again only the blocks it replaced; each library
// loaded once and only by pages that need it; all of it under a script policy of nonces alone;
// the three pages at a phone's width; and the print styles. Every wait is bounded.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { PORT, WAIT_MS, sleep, waitFor, withServer } = require('./harness');

const ORIGIN = `http://127.0.0.1:${PORT}`;
const SERVED_HOSTS = new Set([`127.0.0.1:${PORT}`, `localhost:${PORT}`]);
const HIGHLIGHTER = '/%25highlight.js@11.13.0/';
const DIAGRAMS = '/%25mermaid@13.0.0/';

// The code blocks' texts, as the file holds them; the JavaScript has markup characters and a
// line too long for the column.
const JS = 'const tag = "<div class=\\"x\\">&amp;</div>";\nlet n = 42; // the answer\n' +
  `const long = [${Array.from({ length: 90 }, (_, i) => i).join(', ')}];\n`;
const HASKELL = 'main :: IO ()\nmain = putStrLn "hi" -- greeting\n';
const UNKNOWN = 'just <b>text</b> & more\n';
const PLAIN = 'first line\nsecond line\n';
const DIAGRAM = 'graph TD\n  A[Start] --> B[Done]\n';
const BROKEN = 'graph TD\n  A -->\n  this is broken ((\n';
const FIXED = 'graph LR\n  C[Fixed] --> D[Drawn]\n';

const fence = (language, text) => `\`\`\`${language}\n${text}\`\`\``;
const cells = (n, text) => `| ${Array.from({ length: n }, (_, i) => `${text}${i}`).join(' | ')} |`;

function codeMd({ js = JS, second = BROKEN } = {}) {
  return ['# Code', 'Before the blocks.', fence('js', js), fence('haskell', HASKELL),
    fence('nosuchlanguage', UNKNOWN), fence('', PLAIN), fence('mermaid', DIAGRAM),
    fence('mermaid', second), 'After the diagrams.',
    `${cells(24, 'head')}\n${cells(24, '---').replace(/---\d+/g, '---')}\n${cells(24, 'wide cell ')}`,
    '![wide](wide.svg)', `See https://example.com/${'a'.repeat(300)} for more.`, '$$ x^2 $$',
  ].join('\n\n') + '\n';
}

// A browser context that reaches only the server, noting every address below /%25 it asks for.
async function offlineContext(browser, options = {}) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(WAIT_MS);
  context.builtIn = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (!SERVED_HOSTS.has(url.host)) return route.abort();
    if (url.pathname.startsWith('/%25')) context.builtIn.push(url.pathname);
    return route.continue();
  });
  return context;
}

// What the blocks of code.md show: per code block its text, whether it has highlighting, its
// copy buttons; the diagrams and errors.
function blocksShown() {
  const pres = [...document.querySelectorAll('#content pre')];
  return {
    codes: pres.map((pre) => {
      const code = pre.querySelector('code');
      return {
        text: code.textContent,
        highlighted: code.querySelector('[class^="hljs-"]') !== null,
        buttons: pre.querySelectorAll('button.copy-code').length,
        hidden: code.hidden,
      };
    }),
    diagrams: document.querySelectorAll('#content pre > .diagram svg').length,
    errors: [...document.querySelectorAll('#content pre > .diagram-error')].map((e) => e.textContent),
  };
}

// True once code.md shows `diagrams` drawn diagrams and `errors` diagram errors, with its first
// two code blocks (the bundle's language and one of its own file) highlighted.
function ready({ diagrams, errors }) {
  const pres = document.querySelectorAll('#content pre');
  const highlighted = (k) => pres[k] && pres[k].querySelector('code [class^="hljs-"]') !== null;
  return document.querySelectorAll('#content pre > .diagram svg').length === diagrams &&
    document.querySelectorAll('#content pre > .diagram-error').length === errors &&
    highlighted(0) && highlighted(1);
}

test('code blocks, diagrams, tables and phones', { timeout: 180000 }, async (t) => {
  const files = {
    'code.md': codeMd(),
    'plain.md': '# Plain\n\nOnly text here.\n\n## More\n\nStill text.\n',
    'js.md': `# Script\n\n${fence('js', 'let a = 1;\n')}\n`,
    'wide.svg': '<svg xmlns="http://www.w3.org/2000/svg" width="3000" height="60"><rect width="3000" height="60" fill="#888"/></svg>\n',
  };
  await withServer(t, { prefix: 'quenzel-code-', files, stdout: true }, async ({ root, server, browser }) => {
    const doc = path.join(root, 'code.md');
    const pageErrors = [];
    const watch = (page, label) => {
      page.on('pageerror', (err) => pageErrors.push(`${label}: ${err.message}`));
      page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
      return page;
    };
    const context = await offlineContext(browser, { viewport: { width: 1000, height: 700 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });

    // A page without code, diagrams or maths asks quenzel for none of the libraries (the CDN
    // failed, so only a page with maths takes its library from quenzel); a save that brings
    // maths gets it typeset. A page with code but no diagram or maths asks for the highlighter
    // alone.
    const plain = watch(await context.newPage(), 'plain');
    await plain.goto(`${ORIGIN}/plain.md`);
    await sleep(500);
    assert.deepEqual(context.builtIn, [], 'a page without code, diagrams or maths loaded a library');
    await waitFor('the server to watch plain.md', () => server.stderr.includes('websocket plain.md\n'));
    await waitFor('the maths a save brought to be typeset', async () => {
      fs.writeFileSync(path.join(root, 'plain.md'), '# Plain\n\nNow with $e^{i\\pi}$.\n');
      return plain.evaluate(() => document.querySelector('#content .katex') !== null);
    });
    assert.ok(context.builtIn.includes('/%25katex@0.13.11/katex.min.js'), 'the maths library was not asked of quenzel');
    assert.deepEqual(context.builtIn.filter((u) => !u.startsWith('/%25katex')), [],
      'maths brought a library for code');
    await plain.close();
    context.builtIn.length = 0;
    const script = watch(await context.newPage(), 'js');
    await script.goto(`${ORIGIN}/js.md`);
    await script.waitForFunction(() => document.querySelector('#content code .hljs-keyword'));
    assert.deepEqual(context.builtIn, [`${HIGHLIGHTER}highlight.min.js`]);
    await script.close();

    const page = watch(await context.newPage(), 'code');
    await page.goto(`${ORIGIN}/code.md`);
    await page.waitForFunction(ready, { diagrams: 1, errors: 1 });

    // Highlighted where the language is known (the bundle's, and one of its own file), the
    // others as they were; every code element holds the file's text exactly.
    let shown = await page.evaluate(blocksShown);
    assert.deepEqual(shown.codes.map((c) => c.text), [JS, HASKELL, UNKNOWN, PLAIN, DIAGRAM, BROKEN]);
    assert.deepEqual(shown.codes.map((c) => c.highlighted), [true, true, false, false, false, false]);
    assert.deepEqual(shown.codes.map((c) => c.buttons), [1, 1, 1, 1, 1, 1]);
    assert.deepEqual(await page.evaluate(() =>
      [...document.querySelectorAll('#content pre code')].slice(2, 4).map((c) => c.children.length)),
    [0, 0]);
    assert.ok(context.builtIn.includes(`${HIGHLIGHTER}languages/haskell.min.js`));

    // The diagram is drawn in its block, its source hidden; the broken one shows the library's
    // error above its source; the blocks after them are there as usual.
    assert.deepEqual(shown.codes.map((c) => c.hidden), [false, false, false, false, true, false]);
    assert.equal(shown.diagrams, 1);
    assert.equal(shown.errors.length, 1);
    assert.match(shown.errors[0], /^Diagram error: \S/);
    assert.ok(await page.evaluate(() =>
      [...document.querySelectorAll('#content p')].some((p) => p.textContent === 'After the diagrams.')));

    // Code and the wide table scroll in their own boxes; the page is as wide as the window; the
    // image fits the column; a code block's lines all start at the same column.
    const widths = await page.evaluate(() => {
      const code = document.querySelector('#content pre code');
      const table = document.querySelector('#content table');
      const content = document.getElementById('content').getBoundingClientRect();
      const plainCode = document.querySelectorAll('#content pre code')[3].firstChild;
      const left = (at) => {
        const r = document.createRange();
        r.setStart(plainCode, at);
        r.setEnd(plainCode, at + 1);
        return r.getClientRects()[0].left;
      };
      return {
        codeScrolls: code.scrollWidth > code.clientWidth,
        tableScrolls: table.scrollWidth > table.clientWidth,
        tableInside: table.getBoundingClientRect().right <= content.right,
        imageInside: document.querySelector('#content img').getBoundingClientRect().right <= content.right,
        page: document.documentElement.scrollWidth,
        window: innerWidth,
        lineStarts: [left(0), left('first line\n'.length)],
        lineHeight: parseFloat(getComputedStyle(document.querySelector('#content p')).lineHeight) /
          parseFloat(getComputedStyle(document.querySelector('#content p')).fontSize),
      };
    });
    assert.deepEqual(widths, { ...widths, codeScrolls: true, tableScrolls: true, tableInside: true,
      imageInside: true, page: widths.window });
    assert.equal(widths.lineStarts[0], widths.lineStarts[1], 'the first line starts further right');
    assert.ok(widths.lineHeight >= 1.4 && widths.lineHeight <= 1.6, `line height ${widths.lineHeight}`);

    // The copy button: hidden until the block is hovered or the button focused; it holds no text
    // and copies the code exactly.
    const opacity = () => page.evaluate(() =>
      getComputedStyle(document.querySelector('#content pre button.copy-code')).opacity);
    await page.mouse.move(1, 1);
    assert.equal(await opacity(), '0');
    await page.hover('#content pre');
    assert.equal(await opacity(), '1');
    await page.evaluate(() => navigator.clipboard.writeText('nothing yet'));
    await page.click('#content pre button.copy-code');
    await page.waitForFunction(() =>
      document.querySelector('#content pre button.copy-code').hasAttribute('data-copied'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), JS);
    assert.equal(await page.evaluate(() =>
      document.querySelector('#content pre button.copy-code').textContent), '');
    await page.mouse.move(1, 1);
    await page.focus('#content pre:nth-of-type(2) button.copy-code');
    assert.equal(await page.evaluate(() =>
      getComputedStyle(document.querySelector('#content pre:nth-of-type(2) button.copy-code')).opacity),
    '1');

    // The light theme: header cells have borders, and the diagram is drawn again in its colours.
    await page.evaluate(() => {
      window.darkDiagram = document.querySelector('#content .diagram svg');
    });
    await page.click('#themeSwitcher');
    await page.waitForFunction(() => {
      const svg = document.querySelector('#content .diagram svg');
      return svg && svg !== window.darkDiagram;
    });
    assert.deepEqual(await page.evaluate(() => {
      const th = getComputedStyle(document.querySelector('#content th'));
      return [th.borderTopStyle, th.borderTopWidth, th.borderLeftStyle];
    }), ['solid', '1px', 'solid']);

    // A save that edits the script, then one that mends the broken diagram: each time the
    // block it changed is done again, once; the untouched ones keep their nodes, highlighting
    // and drawing.
    await page.evaluate(() => {
      const pres = document.querySelectorAll('#content pre');
      window.before = { haskell: pres[1], diagram: pres[4].querySelector('svg'), broken: pres[5] };
      window.highlightCalls = 0;
      const original = window.hljs.highlight;
      window.hljs.highlight = function (...args) {
        window.highlightCalls++;
        return original.apply(this, args);
      };
    });
    const untouched = () => page.evaluate(() => {
      const pres = document.querySelectorAll('#content pre');
      return { haskell: pres[1] === window.before.haskell,
        diagram: pres[4].querySelector('svg') === window.before.diagram,
        broken: pres[5] === window.before.broken, calls: window.highlightCalls };
    });
    const edited = JS.replace('42', '43');
    fs.writeFileSync(doc, codeMd({ js: edited }));
    await page.waitForFunction(() => document.querySelector('#content pre code').textContent.includes('43') &&
      document.querySelector('#content pre code .hljs-keyword'));
    assert.deepEqual(await untouched(), { haskell: true, diagram: true, broken: true, calls: 1 });
    fs.writeFileSync(doc, codeMd({ js: edited, second: FIXED }));
    await page.waitForFunction(() => document.querySelectorAll('#content pre > .diagram svg').length === 2);
    assert.deepEqual(await untouched(), { haskell: true, diagram: true, broken: false, calls: 1 });
    shown = await page.evaluate(blocksShown);
    assert.deepEqual(shown.codes.map((c) => c.text), [edited, HASKELL, UNKNOWN, PLAIN, DIAGRAM, FIXED]);
    assert.deepEqual(shown.codes.map((c) => c.highlighted), [true, true, false, false, false, false]);
    assert.deepEqual(shown.codes.map((c) => c.buttons), [1, 1, 1, 1, 1, 1]);
    assert.deepEqual(shown.errors, []);
    // Each library file was asked for once.
    const asked = context.builtIn.filter((u) => u.startsWith(HIGHLIGHTER) || u.startsWith(DIAGRAMS));
    assert.deepEqual(asked.filter((u) => u.endsWith('mermaid.min.js')), [`${DIAGRAMS}mermaid.min.js`]);
    assert.equal(asked.filter((u) => u.endsWith('/haskell.min.js')).length, 1);

    // On paper: no theme switch, root link or copy button; light colours; no break inside a
    // code block; long code lines wrap.
    await page.emulateMedia({ media: 'print' });
    assert.deepEqual(await page.evaluate(() => {
      const style = (el) => getComputedStyle(el);
      return {
        switcher: style(document.getElementById('themeSwitcher')).display,
        root: style(document.querySelector('body > a[href="/"]')).display,
        button: style(document.querySelector('#content pre button.copy-code')).display,
        pre: style(document.querySelector('#content pre')).breakInside,
        wrap: style(document.querySelector('#content pre code')).whiteSpace,
      };
    }), { switcher: 'none', root: 'none', button: 'none', pre: 'avoid', wrap: 'pre-wrap' });
    // Light colours also for a dark page.
    await page.evaluate(() => { document.body.className = 'dark'; });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      'rgb(255, 255, 255)');
    await page.emulateMedia({ media: 'screen' });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      'rgb(29, 32, 33)');
    await context.close();

    // Under a policy that lets only scripts with the page's nonce run (no 'unsafe-eval', no
    // addresses), the libraries still load and draw, and nothing of theirs is refused.
    const strict = await offlineContext(browser);
    const nonce = crypto.randomBytes(16).toString('base64');
    const handler = `'sha256-${crypto.createHash('sha256').update('switchThemeClick()').digest('base64')}'`;
    await strict.route(`${ORIGIN}/code.md`, async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace(/<script( nonce="[^"]*")?/g, `<script nonce="${nonce}"`);
      const headers = { ...response.headers() };
      delete headers['content-length'];
      Object.assign(headers, {
        'content-security-policy':
          `script-src 'nonce-${nonce}' 'unsafe-hashes' ${handler}; object-src 'none'; base-uri 'none'` });
      return route.fulfill({ response, body, headers });
    });
    await strict.addInitScript(() => {
      window.refused = [];
      document.addEventListener('securitypolicyviolation',
        (e) => window.refused.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    const guarded = watch(await strict.newPage(), 'policy');
    await guarded.goto(`${ORIGIN}/code.md`);
    // The file now holds the mended diagram too.
    await guarded.waitForFunction(ready, { diagrams: 2, errors: 0 });
    const refused = await guarded.evaluate(() => window.refused);
    assert.deepEqual(refused.filter((r) => !r.includes('/%25katex')), [], 'refused by the policy');
    await strict.close();

    // At a phone's width every page is as wide as the screen, its text at its own size, and the
    // copy buttons show without hovering.
    const phone = await offlineContext(browser, { viewport: { width: 390, height: 844 },
      isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    const small = watch(await phone.newPage(), 'phone');
    for (const address of ['/', '/code.md', '/README']) {
      await small.goto(`${ORIGIN}${address}`);
      const fit = await small.evaluate(() => ({ window: innerWidth, page: document.documentElement.scrollWidth,
        scale: visualViewport.scale, font: getComputedStyle(document.body).fontSize }));
      assert.deepEqual(fit, { window: 390, page: 390, scale: 1, font: '16px' }, address);
    }
    await small.goto(`${ORIGIN}/code.md`);
    await small.waitForFunction(() => document.querySelector('#content pre button.copy-code'));
    assert.equal(await small.evaluate(() =>
      getComputedStyle(document.querySelector('#content pre button.copy-code')).opacity), '1');
    await phone.close();

    assert.deepEqual(pageErrors, [], 'page errors');
  });
});
