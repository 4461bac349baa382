// A document cannot run script, in headless Chromium with the maths library's CDN cut off: its
// <script>, event-handler attributes, javascript: link, frames and plugins of the served
// directory's own HTML file, a srcdoc frame, a <base> and a meta refresh to that HTML file do
// nothing, on load and in a pushed update, while its raw HTML still renders (attributes, inline
// styles, an image and a frame from other sites) and the page's own features work under the
// policy: the theme switch, maths from quenzel's built-in copy, live updates. A link to the HTML
// file that the reader follows opens it as a page. Every wait is bounded.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PORT, WAIT_MS, sleep, waitFor, withServer } = require('./harness');

const ORIGIN = `http://127.0.0.1:${PORT}`;
const SERVED_HOSTS = new Set([`127.0.0.1:${PORT}`, `localhost:${PORT}`]);
// A 1x1 PNG, as an image from another site.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64');

// Each hostile item records itself in window.ran if it runs.
const HOSTILE = `# Hostile

<script>
window.ran.push('script');
</script>

<img id="broken" src="missing.png" onerror="window.ran.push('onerror')">

<a id="jslink" href="javascript:window.ran.push('javascript')">a javascript: link</a>

<svg id="svg" onload="window.ran.push('svg onload')" width="4" height="4"><rect width="4" height="4"/></svg>

<iframe id="local" src="framed.html">
</iframe>

<iframe id="srcdoc" srcdoc="<p>srcdoc text</p><script>parent.ran.push('srcdoc')</script>">
</iframe>

<object id="obj" data="framed.html"></object>

<embed id="emb" src="framed.html">

<base href="https://evil.example/">

<meta http-equiv="refresh" content="0;url=framed.html">

<a id="htmllink" href="framed.html">the HTML file, opened by the reader</a>

<div id="styled" style="color: rgb(1, 2, 3)" data-kept="yes">
styled raw HTML
</div>

<img id="remoteimg" src="https://images.example/pixel.png">

<iframe id="remote" src="https://embed.example/player.html">
</iframe>

Maths: $x^2$
`;

const PUSHED = `${HOSTILE}
<img id="pushedimg" src="missing-too.png" onerror="window.ran.push('pushed onerror')">

<script>
window.ran.push('pushed script');
</script>

<meta http-equiv="refresh" content="0;url=framed.html?pushed">

<p id="pushed">pushed paragraph $y^3$</p>
`;

test('a document runs no script; the page\'s own features work', { timeout: 120000 }, async (t) => {
  const files = {
    'hostile.md': HOSTILE,
    // An HTML file of the served directory: opened as a page of its own it would run with the
    // server's origin, so the document must not frame it.
    'framed.html': '<!DOCTYPE html><p>framed</p><script>parent.ran.push("framed")</script>\n',
  };
  await withServer(t, { prefix: 'quenzel-csp-', files }, async ({ root, server, browser }) => {
    const doc = path.join(root, 'hostile.md');
    const pageErrors = [];
    const context = await browser.newContext();
    context.setDefaultTimeout(WAIT_MS);
    const served = [];
    const cdn = [];
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (SERVED_HOSTS.has(url.host)) {
        served.push(url.pathname);
        return route.continue();
      }
      if (url.host === 'images.example') {
        return route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL });
      }
      if (url.host === 'embed.example') {
        return route.fulfill({ status: 200, contentType: 'text/html',
          body: '<!DOCTYPE html><p id="player">embedded player</p>' });
      }
      cdn.push(url.href);
      return route.abort();
    });
    // Before any script of the page: where hostile items would record themselves, and every
    // policy violation the page reports.
    await context.addInitScript(() => {
      window.ran = [];
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        window.violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
      });
    });
    const page = await context.newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
    const response = await page.goto(`${ORIGIN}/hostile.md`);
    const policy = response.headers()['content-security-policy'] || '';
    assert.match(policy, /^script-src 'nonce-[A-Za-z0-9_-]{22}' /);
    assert.doesNotMatch(policy, /unsafe-inline/);
    // Page scripts that add script elements take the nonce from a script[nonce] element; the
    // attribute itself reads empty, so the page's markup does not show it to styles.
    const nonce = policy.slice("script-src 'nonce-".length, policy.indexOf("'", 18));
    const nonces = await page.evaluate(() => [...document.querySelectorAll('script[nonce]')]
      .map((el) => [el.nonce, el.getAttribute('nonce')]));
    assert.ok(nonces.length >= 3, 'the page\'s script elements carry no nonce');
    assert.deepEqual(nonces, nonces.map(() => [nonce, '']));

    // Maths typeset from quenzel's own copy: the CDN's script was allowed to load and failed.
    await page.waitForFunction(() => document.querySelectorAll('#content .katex').length === 1);
    assert.ok(cdn.some((u) => u.endsWith('/katex.min.js')), 'the CDN was not tried');
    for (const f of ['katex.min.js', 'contrib/auto-render.min.js']) {
      assert.ok(served.includes(`/%25katex@0.13.11/${f}`), `${f} not loaded from quenzel`);
    }
    await waitFor('the websocket log line', () => server.stderr.includes('websocket hostile.md'));

    // The raw HTML is there as written: elements, attributes, inline styles; images and frames
    // from other sites load.
    const shown = await page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      return {
        onerror: el('broken').getAttribute('onerror'),
        href: el('jslink').getAttribute('href'),
        color: getComputedStyle(el('styled')).color,
        kept: el('styled').dataset.kept,
        remoteImage: el('remoteimg').complete && el('remoteimg').naturalWidth,
        base: document.baseURI,
      };
    });
    assert.deepEqual(shown, {
      onerror: "window.ran.push('onerror')",
      href: "javascript:window.ran.push('javascript')",
      color: 'rgb(1, 2, 3)',
      kept: 'yes',
      remoteImage: 1,
      base: `${ORIGIN}/hostile.md`,
    });
    await waitFor('the frame from another site', async () => {
      const frame = page.frames().find((f) => f.url() === 'https://embed.example/player.html');
      return frame && (await frame.locator('#player').count()) === 1;
    });

    // Nothing of the document ran, not even when its link is followed.
    await page.click('#jslink');
    await sleep(200);
    assert.deepEqual(await page.evaluate(() => window.ran), []);
    assert.ok(!served.includes('/framed.html'), 'the served directory\'s HTML file was fetched');
    assert.equal(page.url(), `${ORIGIN}/hostile.md`, 'the page navigated by itself');
    const violations = await page.evaluate(() => window.violations);
    for (const directive of ['script-src-elem', 'script-src-attr', 'frame-src', 'object-src',
      'base-uri']) {
      assert.ok(violations.some((v) => v.directive === directive), `no ${directive} violation`);
    }
    // None of them is the page's own.
    for (const v of violations) {
      assert.ok(!/%25katex|jsdelivr|images\.example|embed\.example/.test(v.blocked), `blocked: ${JSON.stringify(v)}`);
    }

    // The theme switch runs through its handler.
    await page.click('#themeSwitcher');
    assert.equal(await page.evaluate(() => document.body.className), 'light');
    await page.click('#themeSwitcher');
    assert.equal(await page.evaluate(() => document.body.className), 'dark');

    // A pushed update with a script and a handler of its own: its text shows and its maths is
    // typeset, its handler is blocked when its image fails, and nothing runs.
    const attrBefore = violations.filter((v) => v.directive === 'script-src-attr').length;
    await waitFor('the update to show', async () => {
      fs.writeFileSync(doc, PUSHED);
      try {
        await page.waitForFunction(() => document.querySelector('#pushed .katex'), null,
          { timeout: 1000 });
        return true;
      } catch {
        return false;
      }
    });
    await page.waitForFunction((n) => window.violations.filter(
      (v) => v.directive === 'script-src-attr').length > n, attrBefore);
    await sleep(200);
    assert.deepEqual(await page.evaluate(() => window.ran), []);
    assert.equal(page.url(), `${ORIGIN}/hostile.md`, 'the page navigated by itself');

    // The reader's own click on a link to the HTML file opens it, as the static responder sends it.
    await Promise.all([page.waitForURL(`${ORIGIN}/framed.html`), page.click('#htmllink')]);
    assert.equal(await page.locator('p').textContent(), 'framed');
    assert.deepEqual(pageErrors, [], 'page errors');
  });
});
