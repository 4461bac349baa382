#!/usr/bin/env node
// Save -> new text in the page's DOM, in headless Chromium (Debian's /usr/bin/chromium driven
// by playwright-core, installed from npm into a temporary folder), for a 5 KB and a 1 MB
// document, each saved N times in place and N times by writing a temporary file and renaming
// it over the document. An init script watches the DOM with a MutationObserver and reports
// each new marker through a binding; the time runs from just before the save to the binding
// call reaching this process. Requests to any other host than the server are aborted (the
// page's maths library comes from the public network, which benchmarks do not reach).
// Usage: node bench/live/browser.js [--saves N] [--chromium PATH]
'use strict';
const fs = require('fs');
const path = require('path');
const L = require('./lib.js');

const args = process.argv.slice(2);
const opt = (k, d) => { const i = args.indexOf(k); return i >= 0 ? args[i + 1] : d; };
const SAVES = Number(opt('--saves', 50));
const CHROMIUM = opt('--chromium', '/usr/bin/chromium');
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
      const m = typeof e.data === 'string' ? e.data.slice(0, 8192).match(re) : null;
      if (m && window.__wsSeen) window.__wsSeen(m[0], t);
    });
    return ws;
  };
  Wrapped.prototype = Native.prototype;
  for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) Wrapped[k] = Native[k];
  window.WebSocket = Wrapped;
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
      if (m) for (const k of m) if (!seen.has(k)) { seen.add(k); if (window.__mkSeen) window.__mkSeen(k, wall()); }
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
  page.__wsAt = new Map(); page.__domAt = new Map();
  page.__open = new Promise((r) => { page.__opened = r; });
  await page.exposeBinding('__wsOpen', () => page.__opened(true));
  await page.exposeBinding('__wsSeen', (_src, k, wallT) => { if (!page.__wsAt.has(k)) page.__wsAt.set(k, wallT); });
  await page.exposeBinding('__mkSeen', (_src, k, wallT) => {
    const t = L.now();
    if (!page.__domAt.has(k)) page.__domAt.set(k, wallT);
    if (!page.__seen.has(k)) page.__seen.set(k, t);
    page.__waiters = page.__waiters.filter((w) => { if (w.k === k) { w.res(t); return false; } return true; });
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
  const DOCS = [['small.md', smallMd, 3000, 150], ['big.md', bigMd, 15000, Number(opt('--big-gap', 1500))]];
  for (const [n, gen] of DOCS) fs.writeFileSync(path.join(docs, n), gen('MKSTARTx000000'));
  let q = null; let browser = null;
  try {
    const npmDir = L.npmInstall(['playwright-core'], path.join(tmp, 'npm'));
    const { chromium } = L.requireFrom(npmDir, 'playwright-core');
    q = await L.startQuenzel(docs, srvCpu, path.join(tmp, 'quenzel.log'));
    if (!q) { console.log('quenzel: binary not found (build/release/quenzel): not measured'); return; }
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true,
      args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-sandbox'] });
    const rows = [];
    for (const [name, gen, timeout, gap] of DOCS) {
      const file = path.join(docs, name);
      const { ctx, page } = await newPage(browser);
      const tl = L.now();
      await page.goto(BASE + name, { waitUntil: 'commit', timeout: 30000 });
      const loaded = await waitMarker(page, 'MKSTARTx000000', 30000);
      const loadMs = loaded === null ? null : loaded - tl;
      // the page's client connects once the whole page is parsed: wait for it, then for the watch
      const open = await Promise.race([page.__open, L.sleep(15000).then(() => false)]);
      if (!open) console.log(`note: the page of ${name} opened no WebSocket within 15 s`);
      await L.sleep(300);
      const navs0 = page.__navs;
      for (const how of ['in place', 'by rename']) {
        const lat = []; const wsLat = []; const domLat = []; let lost = 0; let lostInPage = 0;
        const u0 = page.__updates;
        for (let i = 0; i < SAVES; i++) {
          const k = `MK${how === 'in place' ? 'P' : 'R'}${i}x${L.rnd()}`;
          const text = gen(k);
          const w0 = performance.timeOrigin + performance.now();
          const t0 = L.now();
          save(file, text, how);
          const t1 = await waitMarker(page, k, timeout);
          if (page.__wsAt.has(k)) wsLat.push(page.__wsAt.get(k) - w0);
          if (t1 === null) { lost++; if (page.__wsAt.has(k)) lostInPage++; } else {
            lat.push(t1 - t0);
            if (page.__domAt.has(k)) domLat.push(page.__domAt.get(k) - w0);
          }
          await L.sleep(gap + Math.random() * 100);
          if (lost >= 5 && lat.length === 0) break; // this way of saving does not reach the page: stop early
        }
        const s = L.stats(lat);
        rows.push([name, fs.statSync(file).size, how, lat.length + lost, L.f(s.p50, 1), L.f(s.p90, 1), L.f(s.min, 1),
          L.f(s.max, 1), L.f(L.stats(wsLat).p50, 1), L.f(L.stats(domLat).p50, 1), `${lost} (${lostInPage} reached the page)`,
          page.__updates - u0]);
      }
      rows[rows.length - 1].push(page.__navs - navs0, loadMs === null ? 'never' : L.f(loadMs, 0));
      rows[rows.length - 2].push('', '');
      await ctx.close();
    }
    console.log();
    L.table(['document', 'bytes', 'saved', 'saves', 'median ms', 'p90 ms', 'min ms', 'max ms',
      'push in the page: median ms', 'in the DOM, page clock: median ms', 'lost',
      '"file updated" messages', 'page reloads', 'first load to marker ms'], rows);
    console.log('bars: median < 10 ms (5 KB) and < 250 ms (1 MB); no save lost');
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
