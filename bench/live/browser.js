#!/usr/bin/env node
// Save -> new text in the page's DOM, and -> the next painted frame, in headless Chromium
// (Debian's /usr/bin/chromium driven by playwright-core, installed from npm into a temporary
// folder), for a 5 KB document, a 1 MB document and a 1 MB document with 400 formulas, each saved
// N times in place and N times by writing a temporary file and renaming it over the document.
// An init script watches the DOM with a MutationObserver and reports each new marker through a
// binding, then again after the next animation frame (requestAnimationFrame, then a task: the
// frame that shows it); the time runs from just before the save to the binding call reaching
// this process. The reader sits in the middle of each document; saves after which the scroll
// position moved are counted. Requests to any other host than the server are aborted, as on a
// machine without network: the page then takes its maths library from quenzel. In the maths
// document the marker stands inside a formula, so it reaches the DOM typeset.
// Before the saves, the first load of three documents (5 KB, 1 MB, 1 MB with 400 formulas, the
// last paragraph marked), in fresh contexts, and the typesetting of later screens of the maths
// document as the reader jumps to them; and a 1 MB document with 500 code blocks among the saves.
// Usage: node bench/live/browser.js [--saves N] [--big-saves N] [--loads N] [--load-only]
//        [--only DOCUMENT] [--chromium PATH]
'use strict';
const fs = require('fs');
const path = require('path');
const L = require('./lib.js');

const args = process.argv.slice(2);
const opt = (k, d) => { const i = args.indexOf(k); return i >= 0 ? args[i + 1] : d; };
const SAVES = Number(opt('--saves', 50));
const BIG_SAVES = Number(opt('--big-saves', 20));
const CHROMIUM = opt('--chromium', '/usr/bin/chromium');
const LOAD_RUNS = Number(opt('--loads', 5));
const LOAD_ONLY = args.includes('--load-only');
const ONLY = opt('--only', null);  // one document of the saves, by name
const BASE = `http://127.0.0.1:${L.PORT}/`;
const [srvCpu] = L.pickCpus(1);
const others = L.cpus().filter((c) => c !== srvCpu);
if (L.pinSelf(others.length ? others.join(',') : srvCpu)) return;

// about 5 KB of Markdown with a marker near the top: headings, a table, maths, code, a list
function smallMd(marker) {
  const para = [];
  for (let i = 1; i <= 52; i++) para.push(`Paragraph ${i} with *emphasis*, **strong** text, \`code\` and a [link](other.md) to fill the page.`);
  return `# Small document\n\nMarker: ${marker}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n` +
    `Inline maths $a_1 + b_2$ here.\n\n\`\`\`c\nint main(void) { return 0; }\n\`\`\`\n\n- one\n- two\n\n${para.join('\n\n')}\n`;
}
// about 1 MB of Markdown: headings, paragraphs with inline maths, tables and code blocks
function bigMd(marker) {
  const out = ['# Big document', '', `Marker: ${marker}`, ''];
  for (let i = 1; i <= 8500; i++) {
    if (i % 60 === 1) out.push(`## Part ${i}`, '');
    out.push(`Paragraph ${i}: the quick brown fox jumps over the lazy dog, *again* and **again**, with \`code\` and a [link](a.md).` +
      (i % 20 === 0 ? ` Inline maths $x_${i} = \\sqrt{${i}}$.` : ''), '');
    if (i % 100 === 0) out.push('| a | b | c |', '|---|---|---|', `| ${i} | ${i + 1} | ${i + 2} |`, '| x | y | z |', '');
    if (i % 100 === 50) out.push('```c', `int f${i}(int x) { return x * ${i}; }`, '```', '');
  }
  return out.join('\n');
}
// about 1 MB of Markdown with 400 formulas, and the marker in one more near the top
function mathsMd(marker) {
  const out = ['# Maths document', '', `Marker: $\\text{${marker}}$`, ''];
  for (let i = 1; i <= 8000; i++) {
    if (i % 60 === 1) out.push(`## Part ${i}`, '');
    out.push(`Paragraph ${i}: the quick brown fox jumps over the lazy dog, *again* and **again**, with \`code\` and a [link](a.md).` +
      (i % 20 === 0 ? ` Maths $x_{${i}} = \\sqrt{${i}} + \\frac{a}{b}$.` : ''), '');
    if (i % 100 === 0) out.push('| a | b | c |', '|---|---|---|', `| ${i} | ${i + 1} | ${i + 2} |`, '| x | y | z |', '');
  }
  return out.join('\n');
}

// about 1 MB of Markdown with 500 code blocks naming their language, the marker near the top
function codeMd(marker) {
  const out = ['# Code document', '', `Marker: ${marker}`, ''];
  for (let i = 1; i <= 8000; i++) {
    if (i % 60 === 1) out.push(`## Part ${i}`, '');
    out.push(`Paragraph ${i}: the quick brown fox jumps over the lazy dog, *again* and **again**, with \`code\` and a [link](a.md).`, '');
    if (i % 16 === 0) out.push('```js', `function f${i}(x) {`, `  return x * ${i} + "text"; // a comment`, '}', '```', '');
  }
  return out.join('\n');
}

// First load, in a fresh context each time (empty cache), on the page's clock from navigation:
// first contentful paint; the document's last paragraph in the DOM and the frame painted after
// it; the first screen typeset (every block in the window free of raw maths); and, once the
// page has settled, each jump to a quarter of the page until that screen is
// typeset. Chromium's own counters at the painted frame split the load into style, layout and
// script; the rest is mostly HTML parsing (and painting).
const LOAD_INIT = `(() => {
  const t = window.__load = {};
  const holds = (n) => (n.nodeType === 3 ? n.nodeValue : n.textContent || '').includes('MKLAST');
  const obs = new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (!t.inDom && holds(n)) {
      t.inDom = performance.now();
      requestAnimationFrame(() => setTimeout(() => { t.allIn = performance.now(); }, 0));
      obs.disconnect();
      return;
    }
  });
  obs.observe(document, { subtree: true, childList: true });
  // the blocks in the window, found by halving (a few rectangles per frame, not one per block)
  const screenTypeset = () => {
    const box = document.getElementById('content');
    if (!box) return false;
    const blocks = box.children;
    let lo = 0, hi = blocks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (blocks[mid].getBoundingClientRect().bottom <= 0) lo = mid + 1; else hi = mid;
    }
    for (let k = lo; k < blocks.length; k++) {
      const el = blocks[k];
      if (el.getBoundingClientRect().top >= innerHeight) break;
      if (el.textContent.includes('$')) return false;
    }
    return true;
  };
  // the time from t0 until no block in the window holds raw maths (null after 10 s)
  window.__untilTypeset = (t0) => new Promise((resolve) => {
    const check = () => (screenTypeset() ? resolve(performance.now() - t0)
      : performance.now() - t0 > 10000 ? resolve(null) : requestAnimationFrame(check));
    requestAnimationFrame(check);
  });
  document.addEventListener('DOMContentLoaded', () => {
    window.__untilTypeset(0).then((ms) => { t.firstScreen = ms; });
  });
})();`;

async function firstLoads(browser, file, runs, maths) {
  const rows = [];
  for (let r = 0; r < runs; r++) {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await ctx.route('**/*', (route) => (route.request().url().startsWith(BASE) ? route.continue() : route.abort()));
    const page = await ctx.newPage();
    const cdp = await ctx.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.addInitScript(LOAD_INIT);
    await page.goto(BASE + file, { waitUntil: 'commit', timeout: 30000 });
    await page.waitForFunction(() => window.__load && window.__load.allIn, null, { timeout: 30000, polling: 20 });
    const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value * 1000]));
    if (maths) await page.waitForFunction(() => window.__load.firstScreen, null, { timeout: 30000, polling: 20 });
    const t = await page.evaluate(() => ({ ...window.__load,
      fcp: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime }));
    const row = { fcp: t.fcp, inDom: t.inDom, allIn: t.allIn, firstScreen: t.firstScreen, style: m.RecalcStyleDuration,
      layout: m.LayoutDuration, script: m.ScriptDuration, task: m.TaskDuration, screens: [] };
    if (maths) {
      await L.sleep(1500);
      for (const frac of [0.25, 0.5, 0.75, 1]) {
        row.screens.push(await page.evaluate((q) => {
          const t0 = performance.now();
          scrollTo(0, q * (document.documentElement.scrollHeight - innerHeight));
          return window.__untilTypeset(t0);
        }, frac));
        await L.sleep(300);
      }
    }
    rows.push(row);
    await ctx.close();
  }
  return rows;
}

// Besides the marker in the DOM, the init script reports when a WebSocket message holding a
// marker reaches the page (its listener runs before the page's own), both on the wall clock
// (performance.timeOrigin + performance.now(), as this process reads it too), so a slow update
// can be split into the push reaching the page and the page taking the new HTML in.
const INIT = `(() => {
  const seen = new Set();
  const re = /MK[A-Z0-9]+x[a-z0-9]{6}/g;
  const wall = () => performance.timeOrigin + performance.now();
  const Native = window.WebSocket;
  const Wrapped = function (...a) {
    const ws = new Native(...a);
    ws.addEventListener('open', () => { if (window.__wsOpen) window.__wsOpen(); });
    ws.addEventListener('message', (e) => {
      const t = wall();
      window.__parseMs = 0; window.__mathMs = 0;
      const m = typeof e.data === 'string' ? e.data.slice(0, 8192).match(re) : null;
      if (m && window.__wsSeen) window.__wsSeen(m[0], t);
    });
    return ws;
  };
  Wrapped.prototype = Native.prototype;
  for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) Wrapped[k] = Native[k];
  window.WebSocket = Wrapped;
  // time spent parsing HTML (innerHTML) and typesetting maths, per message
  window.__parseMs = 0; window.__mathMs = 0;
  const inner = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  Object.defineProperty(Element.prototype, 'innerHTML', { configurable: true, get: inner.get,
    set(v) { const t = performance.now(); inner.set.call(this, v); window.__parseMs += performance.now() - t; } });
  let render;
  Object.defineProperty(window, 'renderMathInElement', { configurable: true, get: () => render,
    set(f) { render = function (...a) { const t = performance.now(); try { return f.apply(this, a); } finally { window.__mathMs += performance.now() - t; } }; } });
  // markers sit near the top: the first 3000 text nodes only, so the check stays cheap on 1 MB
  function scan() {
    const root = document.body || document.documentElement;
    if (!root) return;
    const w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let n = 0, node;
    while ((node = w.nextNode()) && n++ < 3000) {
      const v = node.nodeValue;
      if (v.indexOf('MK') < 0) continue;
      const m = v.match(re);
      if (m) for (const k of m) if (!seen.has(k)) {
        seen.add(k);
        if (window.__mkSeen) window.__mkSeen(k, wall(), window.__parseMs, window.__mathMs);
        requestAnimationFrame(() => setTimeout(() => { if (window.__mkPainted) window.__mkPainted(k); }, 0));
      }
    }
  }
  new MutationObserver(scan).observe(document, { subtree: true, childList: true, characterData: true });
  document.addEventListener('DOMContentLoaded', scan);
})();`;

const notes = {};
const note = (m) => { const k = m.slice(0, 160); notes[k] = (notes[k] || 0) + 1; };

async function newPage(browser) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.route('**/*', (route) => (route.request().url().startsWith(BASE) ? route.continue() : route.abort()));
  const page = await ctx.newPage();
  page.__seen = new Map(); page.__waiters = []; page.__navs = 0; page.__updates = 0;
  page.__wsAt = new Map(); page.__domAt = new Map(); page.__painted = new Map(); page.__pwaiters = [];
  page.__open = new Promise((r) => { page.__opened = r; });
  await page.exposeBinding('__wsOpen', () => page.__opened(true));
  await page.exposeBinding('__wsSeen', (_src, k, wallT) => { if (!page.__wsAt.has(k)) page.__wsAt.set(k, wallT); });
  page.__split = new Map();
  await page.exposeBinding('__mkSeen', (_src, k, wallT, parseMs, mathMs) => {
    const t = L.now();
    if (!page.__domAt.has(k)) { page.__domAt.set(k, wallT); page.__split.set(k, { parseMs, mathMs }); }
    if (!page.__seen.has(k)) page.__seen.set(k, t);
    page.__waiters = page.__waiters.filter((w) => { if (w.k === k) { w.res(t); return false; } return true; });
  });
  await page.exposeBinding('__mkPainted', (_src, k) => {
    const t = L.now();
    if (!page.__painted.has(k)) page.__painted.set(k, t);
    page.__pwaiters = page.__pwaiters.filter((w) => { if (w.k === k) { w.res(t); return false; } return true; });
  });
  await page.addInitScript(INIT);
  page.on('framenavigated', (fr) => { if (fr === page.mainFrame()) page.__navs++; });
  page.on('console', (m) => { if (m.text() === 'file updated') page.__updates++; else note(`console ${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => note(`pageerror: ${String(e)}`));
  page.on('dialog', (d) => { note(`dialog: ${d.message()}`); d.dismiss().catch(() => {}); });
  return { ctx, page };
}
function waitMarker(page, k, timeout) {
  if (page.__seen.has(k)) return Promise.resolve(page.__seen.get(k));
  return new Promise((res) => {
    const w = { k, res };
    page.__waiters.push(w);
    setTimeout(() => { page.__waiters = page.__waiters.filter((x) => x !== w); res(null); }, timeout);
  });
}
function waitPainted(page, k, timeout) {
  if (page.__painted.has(k)) return Promise.resolve(page.__painted.get(k));
  return new Promise((res) => {
    const w = { k, res };
    page.__pwaiters.push(w);
    setTimeout(() => { page.__pwaiters = page.__pwaiters.filter((x) => x !== w); res(null); }, timeout);
  });
}
function save(file, text, how) {
  if (how === 'in place') return fs.writeFileSync(file, text);
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.tmp${L.rnd()}`);
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, file);
}

(async () => {
  L.deadline(600000);
  console.log('save -> DOM in headless Chromium:', L.machine());
  console.log(`server on CPU ${srvCpu}, browser and this script on CPUs ${others.join(',') || srvCpu}; ${SAVES} saves per way and document`);
  const tmp = L.tempDir('qz-browser-');
  const docs = path.join(tmp, 'docs');
  fs.mkdirSync(docs);
  const DOCS = [
    { name: 'small.md', gen: smallMd, timeout: 3000, gap: 150, saves: SAVES, formulas: 2 },
    { name: 'big.md', gen: bigMd, timeout: 15000, gap: Number(opt('--big-gap', 1000)), saves: BIG_SAVES, formulas: 425 },
    { name: 'maths.md', gen: mathsMd, timeout: 15000, gap: Number(opt('--big-gap', 1000)), saves: BIG_SAVES, formulas: 401 },
    { name: 'code.md', gen: codeMd, timeout: 15000, gap: Number(opt('--big-gap', 1000)), saves: BIG_SAVES, formulas: 0 },
  ];
  const LOADS = [
    { name: 'load-small.md', text: `${smallMd('MKSTARTx000000')}\nLast paragraph MKLAST.\n`, maths: false },
    { name: 'load-big.md', text: `${bigMd('MKSTARTx000000')}\n\nLast paragraph MKLAST.\n`, maths: false },
    { name: 'load-maths.md', text: `${mathsMd('MKSTARTx000000')}\n\nLast paragraph MKLAST.\n`, maths: true },
  ];
  for (const d of LOADS) fs.writeFileSync(path.join(docs, d.name), d.text);
  for (const d of DOCS) fs.writeFileSync(path.join(docs, d.name), d.gen('MKSTARTx000000'));
  let q = null; let browser = null;
  try {
    const npmDir = L.npmInstall(['playwright-core'], path.join(tmp, 'npm'));
    const { chromium } = L.requireFrom(npmDir, 'playwright-core');
    q = await L.startQuenzel(docs, srvCpu, path.join(tmp, 'quenzel.log'));
    if (!q) { console.log('quenzel: binary not found (build/release/quenzel): not measured'); return; }
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true,
      args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-sandbox'] });
    const loadRows = [];
    for (const d of LOAD_RUNS ? LOADS : []) {
      const runs = await firstLoads(browser, d.name, LOAD_RUNS, d.maths);
      const med = (k) => L.stats(runs.map((r) => r[k]).filter((x) => typeof x === 'number')).p50;
      const screens = runs.flatMap((r) => r.screens).filter((x) => typeof x === 'number');
      loadRows.push([d.name, fs.statSync(path.join(docs, d.name)).size, runs.length, L.f(med('fcp'), 0), L.f(med('inDom'), 0),
        L.f(med('allIn'), 0), d.maths ? L.f(med('firstScreen'), 0) : '', screens.length ? L.f(L.stats(screens).p50, 0) : '',
        screens.length ? L.f(L.stats(screens).max, 0) : '', L.f(med('style'), 0), L.f(med('layout'), 0), L.f(med('script'), 0),
        L.f(med('task') - med('style') - med('layout') - med('script'), 0)]);
    }
    console.log('\nfirst load (fresh context, medians of each run, page clock from navigation, ms)\n');
    L.table(['document', 'bytes', 'runs', 'first contentful paint', 'last paragraph in the DOM', 'painted', 'first screen typeset',
      'later screen typeset after the jump: median', 'max', 'style', 'layout', 'script', 'parse and the rest'], loadRows);
    if (LOAD_ONLY) return;
    const rows = [];
    const splits = [];
    for (const { name, gen, timeout, gap, saves, formulas } of DOCS.filter((d) => !ONLY || d.name === ONLY)) {
      const file = path.join(docs, name);
      const { ctx, page } = await newPage(browser);
      const tl = L.now();
      await page.goto(BASE + name, { waitUntil: 'commit', timeout: 30000 });
      const loaded = await waitMarker(page, 'MKSTARTx000000', 30000);
      const loadMs = loaded === null ? null : loaded - tl;
      // the page's client connects once the whole page is parsed: wait for it, then for the watch
      const open = await Promise.race([page.__open, L.sleep(15000).then(() => false)]);
      if (!open) console.log(`note: the page of ${name} opened no WebSocket within 15 s`);
      // maths typeset (the library from quenzel, the CDN being cut off)
      // maths typeset near the view (the library from quenzel, the CDN being cut off)
      const typeset = formulas === 0 ? null : await page.waitForFunction(() => document.querySelectorAll('#content .katex').length >= 1,
        null, { timeout: 30000 }).then(() => L.now() - tl, () => null);
      if (formulas && typeset === null) console.log(`note: the maths of ${name} was not typeset within 30 s`);
      await L.sleep(300);
      // the reader sits in the middle of the document
      const mid = await page.evaluate(() => { const y = Math.floor((document.documentElement.scrollHeight - innerHeight) / 2); scrollTo(0, y); return y; });
      const navs0 = page.__navs;
      for (const how of ['in place', 'by rename']) {
        const lat = []; const paint = []; const wsLat = []; const domLat = []; const parse = []; const maths = []; const handler = [];
        let lost = 0; let lostInPage = 0; let moved = 0; let first = null;
        const u0 = page.__updates;
        for (let i = 0; i < saves; i++) {
          const k = `MK${how === 'in place' ? 'P' : 'R'}${i}x${L.rnd()}`;
          const text = gen(k);
          const w0 = performance.timeOrigin + performance.now();
          const t0 = L.now();
          save(file, text, how);
          const t1 = await waitMarker(page, k, timeout);
          if (page.__wsAt.has(k)) wsLat.push(page.__wsAt.get(k) - w0);
          if (t1 === null) { lost++; if (page.__wsAt.has(k)) lostInPage++; } else {
            lat.push(t1 - t0);
            const tp = await waitPainted(page, k, timeout);
            if (tp !== null) { paint.push(tp - t0); if (first === null) first = tp - t0; }
            if (page.__domAt.has(k)) domLat.push(page.__domAt.get(k) - w0);
            if (page.__domAt.has(k) && page.__wsAt.has(k)) handler.push(page.__domAt.get(k) - page.__wsAt.get(k));
            const sp = page.__split.get(k);
            if (sp) { parse.push(sp.parseMs); maths.push(sp.mathMs); }
          }
          await L.sleep(gap + Math.random() * 100);
          const y = await page.evaluate(() => scrollY);
          if (Math.abs(y - mid) > 2) { moved++; await page.evaluate((v) => scrollTo(0, v), mid); }
          if (lost >= 5 && lat.length === 0) break; // this way of saving does not reach the page: stop early
        }
        const s = L.stats(lat); const sp = L.stats(paint);
        rows.push([name, fs.statSync(file).size, how, lat.length + lost, L.f(s.p50, 1), L.f(s.p90, 1), L.f(sp.p50, 1),
          L.f(sp.p90, 1), L.f(sp.max, 1), first === null ? '' : L.f(first, 1), L.f(L.stats(wsLat).p50, 1), L.f(L.stats(domLat).p50, 1),
          `${lost} (${lostInPage} reached the page)`, `${moved} of ${lat.length + lost}`, page.__updates - u0]);
        splits.push([name, how, L.f(L.stats(handler).p50, 1), L.f(L.stats(parse).p50, 2), L.f(L.stats(maths).p50, 2),
          L.f(L.stats(handler).p50 - L.stats(parse).p50 - L.stats(maths).p50, 2), L.f(sp.p50 - s.p50, 1)]);
      }
      rows[rows.length - 1].push(page.__navs - navs0, loadMs === null ? 'never' : L.f(loadMs, 0), typeset === null ? (formulas ? 'never' : '') : L.f(typeset, 0));
      rows[rows.length - 2].push('', '', '');
      await ctx.close();
    }
    console.log();
    L.table(['document', 'bytes', 'saved', 'saves', 'DOM: median ms', 'DOM: p90 ms', 'painted: median ms', 'painted: p90 ms',
      'painted: max ms', 'first save painted ms', 'push in the page: median ms', 'in the DOM, page clock: median ms', 'lost',
      'scroll moved', '"file updated" messages', 'page reloads', 'first load to marker ms', 'first load to the first formulas typeset ms'], rows);
    console.log('bars: 5 KB median < 5 ms into the DOM and < 17 ms painted; 1 MB median < 200 ms painted; maths document:');
    console.log('save -> typeset (the marker stands in a formula, so it reaches the DOM typeset) median < 150 ms; no save lost;');
    console.log('the scroll position unmoved');
    console.log('\nwhere the page time goes (medians, page clock): the message handler from the push arriving to the DOM');
    console.log('holding the marker, split into HTML parsing (innerHTML of the changed pieces), maths typesetting and the');
    console.log('rest (comparing the pieces, cutting the new ones, moving nodes); then DOM -> painted (style, layout, paint,');
    console.log('and the wait for the next frame)\n');
    L.table(['document', 'saved', 'handler ms', 'parse ms', 'typeset ms', 'compare and rest ms', 'DOM -> painted ms'], splits);
    const keys = Object.keys(notes);
    if (keys.length) {
      console.log('\nbrowser messages other than "file updated" (external requests are aborted on purpose):');
      for (const k of keys) console.log(`  ${notes[k]} x ${k}`);
    }
    if (!L.alive(q)) console.log('note: quenzel exited during the run');
  } finally {
    if (browser) await browser.close().catch(() => {});
    await L.stop(q);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
