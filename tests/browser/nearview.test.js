// End-to-end tests in headless Chromium of the work done near the view and of the sign for
// changes out of view. Maths (from quenzel, the CDN cut off) is typeset in the first screen at
// once and elsewhere only as the reader comes near; a page's block enhancer (a trivial one here)
// runs on the blocks near the view, and again on the blocks a save replaced; the first save
// after the load keeps the blocks that typesetting and enhancing changed. A save that changes a
// block out of view shows a sign at that edge of the window, which brings the block into view
// when clicked; the page never scrolls by itself, and the sign goes after a save that changes
// nothing out of view. Every wait is bounded.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { PORT, WAIT_MS, overwrite, sleep, waitFor, withServer } = require('./harness');

const ORIGIN = `http://127.0.0.1:${PORT}`;

// A long document: maths every ten paragraphs, a code block every 25, a marked paragraph in the
// middle and one at the end.
function lazyMd({ top = 'T0', code = 'C0', middle = 'M0', far = 'F0' } = {}) {
  const out = ['# Lazy', '', `Top ${top}: $t_0$`, '', '```js', `let near = "${code}";`, '```', ''];
  for (let i = 1; i <= 300; i++) {
    out.push(`Paragraph ${i}${i % 10 === 0 ? ` with $x_{${i}}$` : ''}.`, '');
    if (i % 25 === 0) out.push('```js', `let f${i} = ${i};`, '```', '');
    if (i === 150) out.push(`Middle ${middle}.`, '');
  }
  out.push(`Far ${far} $z$.`, '');
  return out.join('\n');
}

// Records every call of the page's block enhancer (pages/blocks.js defines it), and marks each
// code block it was given, once.
const ENHANCER = () => {
  window.enhanced = [];
  let real = null;
  Object.defineProperty(window, 'enhanceBlock', {
    configurable: true,
    set(f) { real = f; },
    get() {
      return real && ((el) => {
        window.enhanced.push(el);
        real(el);
        for (const pre of el.matches('pre') ? [el] : el.querySelectorAll('pre')) {
          if (!pre.querySelector('.enhanced')) {
            const mark = document.createElement('span');
            mark.className = 'enhanced';
            pre.appendChild(mark);
          }
        }
      });
    },
  });
};


async function offlinePage(browser, errors) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 600 } });
  context.setDefaultTimeout(WAIT_MS);
  await context.route('**/*', (route) =>
    (new URL(route.request().url()).host === `127.0.0.1:${PORT}` ? route.continue() : route.abort()));
  await context.addInitScript(ENHANCER);
  const page = await context.newPage();
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
  return page;
}

test('maths and enhancements near the view, kept across saves', { timeout: 120000 }, async (t) => {
  await withServer(t, { prefix: 'quenzel-near-', files: { 'lazy.md': lazyMd() } }, async ({ root, browser }) => {
    const doc = path.join(root, 'lazy.md');
    const errors = [];
    const page = await offlinePage(browser, errors);
    await page.goto(`${ORIGIN}/lazy.md`);
    // The blocks that show in the window: formulas left raw, code blocks not enhanced.
    const viewState = () => page.evaluate(() => {
      const inView = [...document.getElementById('content').children].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.bottom > 0 && r.top < innerHeight;
      });
      return {
        raw: inView.filter((el) => el.textContent.includes('$')).length,
        plainCode: inView.filter((el) => el.matches('pre') && !el.querySelector('.enhanced')).length,
        formulas: inView.filter((el) => el.querySelector('.katex')).length,
      };
    });
    // The first screen: its formulas typeset and its code block enhanced.
    await waitFor('the first screen typeset and enhanced', async () => {
      const s = await viewState();
      return s.raw === 0 && s.plainCode === 0 && s.formulas > 0;
    });
    // Far below, nothing has been done yet.
    const far = await page.evaluate(() => {
      const last = document.getElementById('content').lastElementChild;
      return { raw: last.textContent.includes('$z$'), calls: window.enhanced.includes(last),
        codes: document.querySelectorAll('#content pre').length,
        enhancedCodes: document.querySelectorAll('#content pre .enhanced').length };
    });
    assert.deepEqual({ raw: far.raw, calls: far.calls }, { raw: true, calls: false });
    assert.ok(far.enhancedCodes < far.codes, 'every code block was enhanced at once');

    // Nodes to follow: a typeset paragraph and the enhanced code block of the first screen.
    await page.evaluate(() => {
      const c = document.getElementById('content');
      window.marks = { maths: c.querySelector('p .katex').closest('p'), code: c.querySelector('pre') };
    });
    // The reader goes to the middle: that screen is typeset and enhanced in turn.
    await page.evaluate(() => {
      const m = [...document.querySelectorAll('#content p')].find((p) => p.textContent.startsWith('Middle'));
      m.scrollIntoView({ block: 'center' });
    });
    await waitFor('the middle screen typeset and enhanced', async () => {
      const s = await viewState();
      return s.raw === 0 && s.plainCode === 0;
    });
    const y = await page.evaluate(() => scrollY);

    // The first save after the load changes the middle paragraph only: the blocks typeset and
    // enhanced before it keep their nodes, and the reader's place stays.
    overwrite(doc, lazyMd({ middle: 'M1' }));
    await page.waitForFunction(() => document.getElementById('content').textContent.includes('Middle M1'));
    assert.deepEqual(await page.evaluate(() => {
      const c = document.getElementById('content');
      return { maths: c.querySelector('p .katex').closest('p') === window.marks.maths,
        code: c.querySelector('pre') === window.marks.code };
    }), { maths: true, code: true });
    assert.equal(await page.evaluate(() => scrollY), y, 'the save moved the reader');

    // A save that changes the code block in view: the new block is enhanced too, at once.
    overwrite(doc, lazyMd({ middle: 'M1', code: 'C1' }));
    await page.evaluate(() => document.getElementById('content').firstElementChild.scrollIntoView());
    await page.waitForFunction(() => document.querySelector('#content pre').textContent.includes('C1'));
    await waitFor('the replaced code block enhanced', () =>
      page.evaluate(() => !!document.querySelector('#content pre .enhanced')));
    // Enhancing is idempotent: every code block holds one mark at most.
    assert.equal(await page.evaluate(() =>
      [...document.querySelectorAll('#content pre')].some((p) => p.querySelectorAll('.enhanced').length > 1)), false);

    // Printing takes every block, typeset and enhanced.
    await page.evaluate(() => dispatchEvent(new Event('beforeprint')));
    assert.deepEqual(await page.evaluate(() => ({
      raw: [...document.getElementById('content').children].filter((el) => el.textContent.includes('$')).length,
      plain: document.querySelectorAll('#content pre:not(:has(.enhanced))').length,
    })), { raw: 0, plain: 0 });
    assert.deepEqual(errors, [], 'page errors');
  });
});

test('a sign for changes out of view', { timeout: 120000 }, async (t) => {
  await withServer(t, { prefix: 'quenzel-sign-', files: { 'sign.md': lazyMd() } }, async ({ root, server, browser }) => {
    const doc = path.join(root, 'sign.md');
    const errors = [];
    const page = await offlinePage(browser, errors);
    await page.goto(`${ORIGIN}/sign.md`);
    await waitFor('the websocket log line', () => server.stderr.includes('websocket sign.md\n'));
    const signs = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.change-sign')]
      .map((b) => [b.classList.contains('change-sign-above') ? 'above' : 'below', b.hidden ? null : b.textContent])));
    const box = (text) => page.evaluate((x) => {
      const el = [...document.getElementById('content').children].find((e) => e.textContent.includes(x));
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, inView: r.bottom > 0 && r.top < innerHeight };
    }, text);
    // The watch starts just after the upgrade: the first save is repeated until it shows. Each
    // try writes a far block of its own and the wait is for the last one written, so no push of
    // an earlier try can come after it: a push that repeats the page as it stands changes nothing
    // out of view, and would take the sign away.
    let far;
    let tries = 0;
    await waitFor('a save far below to show', async () => {
      far = `F1.${++tries}`;
      overwrite(doc, lazyMd({ far }));
      return page.waitForFunction((x) => document.getElementById('content').textContent.includes(`Far ${x} `),
        far, { timeout: 1000 }).then(() => true, () => false);
    });
    await waitFor('the sign for a change below', async () => (await signs()).below === 'changed below \u2193');
    assert.equal((await signs()).above, undefined);
    // The page has not moved; the block is still out of view.
    await sleep(300);
    assert.equal(await page.evaluate(() => scrollY), 0, 'the page scrolled by itself');
    assert.equal((await box('Far F1')).inView, false);

    // The sign's place is outside the content box, at the bottom edge of the window.
    const place = await page.evaluate(() => {
      const b = document.querySelector('.change-sign-below');
      const r = b.getBoundingClientRect();
      return { inBox: document.getElementById('content').contains(b), bottom: innerHeight - r.bottom };
    });
    assert.equal(place.inBox, false);
    assert.ok(place.bottom >= 0 && place.bottom < 40, `the sign stands ${place.bottom} px above the bottom`);

    // Clicking brings the changed block into view, marks it for a moment, and the sign goes. Each
    // mark is noted as it comes (it goes again after a moment), with the block it stands beside.
    await page.evaluate(() => {
      window.marked = [];
      new MutationObserver((records) => {
        for (const n of records.flatMap((r) => [...r.addedNodes])) {
          if (!n.classList || !n.classList.contains('change-mark')) continue;
          const top = parseFloat(n.style.top);
          const height = parseFloat(n.style.height);
          const beside = [...document.getElementById('content').children].find((el) => {
            const r = el.getBoundingClientRect();
            return Math.abs(r.top + scrollY - top) < 1 && Math.abs(r.height - height) < 1;
          });
          window.marked.push(beside ? beside.textContent : null);
        }
      }).observe(document.body, { childList: true });
    });
    await page.click('.change-sign-below');
    await waitFor('the changed block in view', async () => (await box('Far F1')).inView);
    await waitFor('the sign gone', async () => (await signs()).below === null);
    await waitFor('a mark beside the changed block', () =>
      page.evaluate(() => window.marked.some((text) => text !== null && text.includes('Far F1'))));

    // At the end of the page, a change at the top: the sign at the top edge.
    overwrite(doc, lazyMd({ far, top: 'T1' }));
    await waitFor('the sign for a change above', async () => (await signs()).above === 'changed above \u2191');
    // Two changes above, one further down: the count, and clicking goes to the first.
    overwrite(doc, lazyMd({ far, top: 'T2', middle: 'M2' }));
    await waitFor('the sign for two changes above', async () => (await signs()).above === '2 changes above \u2191');
    const before = await page.evaluate(() => scrollY);
    await sleep(200);
    assert.equal(await page.evaluate(() => scrollY), before, 'the page scrolled by itself');
    await page.click('.change-sign-above');
    await waitFor('the first changed block in view', async () => (await box('Top T2')).inView);
    // The middle one is now below the view: the sign says so.
    await waitFor('the sign for the change left below', async () => (await signs()).below === 'changed below \u2193');
    // A save that changes only what is in view: the signs go.
    overwrite(doc, lazyMd({ far, top: 'T3', middle: 'M2' }));
    await waitFor('the signs gone', async () => {
      const s = await signs();
      return s.above === null && s.below === null;
    });
    assert.deepEqual(errors, [], 'page errors');
  });
});

test('the reader\'s place kept when the blocks skipped at load are laid out', { timeout: 120000 }, async (t) => {
  await withServer(t, { prefix: 'quenzel-settle-', files: { 'settle.md': lazyMd() } }, async ({ root, server, browser }) => {
    const doc = path.join(root, 'settle.md');
    const errors = [];
    const page = await offlinePage(browser, errors);
    // No idle time ever comes, so the blocks skipped at load are laid out by the first save.
    await page.addInitScript(() => { window.requestIdleCallback = () => 0; });
    await page.goto(`${ORIGIN}/settle.md`);
    await waitFor('the websocket log line', () => server.stderr.includes('websocket settle.md\n'));
    const skipping = () => page.evaluate(() => [...document.querySelector('style').sheet.cssRules]
      .some((r) => r.style && r.style.contentVisibility === 'auto'));
    // The reader jumps far down a page whose blocks above have not been laid out yet.
    await page.evaluate(() => scrollTo(0, Math.floor(document.documentElement.scrollHeight * 0.6)));
    await sleep(300);
    const view = () => page.evaluate(() => {
      const el = [...document.getElementById('content').children].find((e) => e.getBoundingClientRect().bottom > 0);
      return { text: el.textContent, top: Math.round(el.getBoundingClientRect().top) };
    });
    const before = await view();
    assert.ok(before.text.startsWith('Paragraph 1'), `the view begins at ${before.text}`);
    assert.equal(await skipping(), true, 'the blocks were laid out before the save');
    // A save far above; each try its own text, the wait for the last one written.
    let tries = 0;
    await waitFor('a save far above to show', async () => {
      const top = `T1.${++tries}`;
      overwrite(doc, lazyMd({ top }));
      return page.waitForFunction((x) => document.getElementById('content').textContent.includes(`Top ${x}:`),
        top, { timeout: 1000 }).then(() => true, () => false);
    });
    assert.equal(await skipping(), false, 'the skipped blocks were not laid out by the save');
    await sleep(300);
    const after = await view();
    assert.equal(after.text, before.text, 'the view shows another block');
    assert.ok(Math.abs(after.top - before.top) <= 1, `the block moved from ${before.top} to ${after.top}`);
    assert.deepEqual(errors, [], 'page errors');
  });
});
