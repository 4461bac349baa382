#!/usr/bin/env node
// The index page in headless Chromium (Debian's /usr/bin/chromium driven by playwright-core), our
// build beside a baseline build (today's plain list), alternating in one run, over two folders
// (trees.js): 100 folders of 1,000 files, and a documentation repository of 1,052 paths with a
// real .git. Each load is a first visit (a fresh browser context) of http://127.0.0.1:8080/, timed
// on the page's own clock from navigation start by an init script:
//   fcp        the first-contentful-paint entry
//   dcl        DOMContentLoaded
//   painted    the frame after the page is usable: for the tree, the frame after the tree is in
//              the page and the filter box takes input; for the plain list, the frame after
//              DOMContentLoaded (the whole list in). A frame = requestAnimationFrame, then a task.
//   answer     the server's whole answer to GET / (its second, after the page text is parsed
//              on the first), measured from this process
// Then, on our build only: keystrokes in the filter, each from the key event's time stamp to the
// frame after it, and clicks that open and close a folder of 1,000 entries, likewise.
// Usage: node bench/index/browser.js [--runs N] [--rounds N] [--baseline PATH] [--chromium PATH]
//        (bench/index/run.sh builds the baseline and runs this in a private network namespace)
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const L = require('../live/lib.js');
const trees = require('./trees.js');

const args = process.argv.slice(2);
const opt = (k, d) => { const i = args.indexOf(k); return i >= 0 ? args[i + 1] : d; };
const RUNS = Number(opt('--runs', 9));
const ROUNDS = Number(opt('--rounds', 3));
const BASELINE = opt('--baseline', process.env.QUENZEL_BASELINE_BIN || '');
const CHROMIUM = opt('--chromium', '/usr/bin/chromium');
const URL = `http://127.0.0.1:${L.PORT}/`;
const [srvCpu] = L.pickCpus(1);
const others = L.cpus().filter((c) => c !== srvCpu);
if (L.pinSelf(others.length ? others.join(',') : srvCpu)) return;

const INIT = `(() => {
  const t = window.__index = { keys: [], clicks: [] };
  const frameAfter = (done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
  document.addEventListener('DOMContentLoaded', () => {
    t.dcl = performance.now();
    frameAfter((at) => { t.dclPainted = at; });
  });
  const watch = new MutationObserver(() => {
    const filter = document.getElementById('indexFilter');
    if (!t.ready && filter && !filter.disabled && document.getElementById('indexTree')) {
      t.ready = performance.now();
      watch.disconnect();
      frameAfter((at) => { t.readyPainted = at; });
    }
  });
  watch.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  const count = () => { const c = document.querySelector('.index-count'); return c ? c.textContent : ''; };
  // A key is timed from its keydown; the frame waited for is the one after the filter took the
  // input in (the input event, in the task that runs the page's handler), or after the keydown
  // itself for keys the page handles there (Escape).
  let typedAt = null;
  document.addEventListener('keydown', (e) => {
    if (!e.target || e.target.id !== 'indexFilter') return;
    const key = e.key;
    const from = e.timeStamp;
    if (key === 'Escape') frameAfter((at) => t.keys.push({ key, ms: at - from, count: count() }));
    else typedAt = { key, from };
  }, true);
  document.addEventListener('input', (e) => {
    if (!e.target || e.target.id !== 'indexFilter' || !typedAt) return;
    const { key, from } = typedAt;
    typedAt = null;
    frameAfter((at) => t.keys.push({ key, ms: at - from, count: count() }));
  }, true);
  document.addEventListener('click', (e) => {
    const from = e.timeStamp;
    frameAfter((at) => t.clicks.push({ ms: at - from }));
  }, true);
})();`;

function answerMs() {
  return new Promise((resolve) => {
    const t0 = L.now();
    http.get(URL, (res) => {
      let bytes = 0;
      res.on('data', (d) => { bytes += d.length; });
      res.on('end', () => resolve({ ms: L.now() - t0, bytes }));
    }).on('error', () => resolve({ ms: null, bytes: 0 }));
  });
}

async function newPage(browser) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.route('**/*', (route) => (route.request().url().startsWith(URL) ? route.continue() : route.abort()));
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.addInitScript(INIT);
  return { ctx, page };
}

async function poll(page, test, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await page.evaluate(test).catch(() => null);
    if (v || Date.now() > end) return v;
    await L.sleep(20);
  }
}

async function load(browser, tree) {
  const { ctx, page } = await newPage(browser);
  await page.goto(URL, { waitUntil: 'commit', timeout: 60000 });
  const t = await poll(page, () => {
    const t = window.__index;
    const done = t && t.dclPainted && (!document.getElementById('indexList') || t.readyPainted);
    const fcp = performance.getEntriesByName('first-contentful-paint')[0];
    if (!done || (!fcp && performance.now() < t.dclPainted + 5000)) return null;
    return { fcp: fcp ? fcp.startTime : null, dcl: t.dcl, painted: t.readyPainted || t.dclPainted, tree: !!t.ready };
  }, 90000);
  const errors = page.errors;
  await ctx.close();
  if (errors.length) console.log(`  page errors (${tree}): ${errors.join('; ')}`);
  return t;
}

// Types `keys` into the filter one at a time, each after the frame of the one before.
async function type(page, keys) {
  for (const key of keys) {
    const before = await page.evaluate(() => window.__index.keys.length);
    await page.keyboard.press(key);
    const ok = await page.waitForFunction((n) => window.__index.keys.length > n, before, { timeout: 10000 }).catch(() => null);
    if (!ok) console.log(`  no frame seen after the key ${key}`);
  }
}

async function keystrokes(browser) {
  const { ctx, page } = await newPage(browser);
  await page.goto(URL, { timeout: 60000 });
  await page.waitForSelector('#indexFilter:enabled', { timeout: 60000 });
  await page.waitForTimeout(300);
  const plan = [...'file42', 'Backspace', 'Backspace', ...'9 d7', 'Escape', ...'d5', 'Escape', ...'zz', 'Escape'];
  await page.keyboard.press('/');
  for (let round = 0; round < ROUNDS; round++) await type(page, plan);
  // A folder of 1,000 entries opened and closed by a click on its name, five times.
  for (let i = 0; i < 5; i++) {
    for (let k = 0; k < 2; k++) {
      const before = await page.evaluate(() => window.__index.clicks.length);
      await page.click(`#indexTree a[href="d${50 + i}"]`);
      await page.waitForFunction((n) => window.__index.clicks.length > n, before, { timeout: 10000 });
    }
  }
  const t = await page.evaluate(() => window.__index);
  const errors = page.errors;
  await ctx.close();
  if (errors.length) console.log(`  page errors: ${errors.join('; ')}`);
  return t;
}

const med = (xs) => L.stats(xs.filter((x) => typeof x === 'number')).p50;
const range = (xs) => {
  const s = L.stats(xs.filter((x) => typeof x === 'number'));
  return s.n ? `${L.f(s.min, 0)}-${L.f(s.max, 0)}` : '-';
};

(async () => {
  L.deadline(1800000);
  console.log('index page in headless Chromium:', L.machine());
  console.log(`server on CPU ${srvCpu}, browser on CPUs ${others.join(',') || srvCpu}; ${RUNS} loads per build and folder`);
  const tmp = L.tempDir('qz-index-');
  const builds = [{ name: 'this build', bin: L.binary('quenzel') }];
  if (BASELINE) builds.unshift({ name: 'baseline', bin: path.resolve(BASELINE) });
  else console.log('no --baseline given: this build alone');
  const folders = [
    { name: '100 x 1,000 files', dir: path.join(tmp, 'wide'), make: trees.wide },
    { name: 'repository, 1,052 paths', dir: path.join(tmp, 'repo'), make: trees.repo },
  ];
  for (const f of folders) f.paths = f.make(f.dir);
  let server = null;
  let browser = null;
  const start = async (bin, dir) => {
    server = await L.startServer([bin], dir, L.PORT, srvCpu, path.join(tmp, 'server.log'));
  };
  const stop = async () => { await L.stop(server); server = null; };
  try {
    const npmDir = L.npmInstall(['playwright-core'], path.join(tmp, 'npm'));
    const { chromium } = L.requireFrom(npmDir, 'playwright-core');
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true,
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-sandbox'] });
    const rows = [];
    for (const f of folders) {
      const res = new Map(builds.map((b) => [b.name, { fcp: [], dcl: [], painted: [], answer: [], bytes: 0, tree: false }]));
      for (let run = 0; run < RUNS; run++) {
        const order = run % 2 ? [...builds].reverse() : builds;
        for (const b of order) {
          await start(b.bin, f.dir);
          await answerMs();
          const a = await answerMs();
          const t = await load(browser, f.name);
          await stop();
          const r = res.get(b.name);
          r.answer.push(a.ms);
          r.bytes = a.bytes;
          if (t) {
            r.fcp.push(t.fcp); r.dcl.push(t.dcl); r.painted.push(t.painted); r.tree = t.tree;
          } else {
            console.log(`  ${b.name}, ${f.name}: the page did not finish within 90 s`);
          }
        }
      }
      for (const b of builds) {
        const r = res.get(b.name);
        rows.push([f.name, `${b.name} (${r.tree ? 'tree' : 'plain list'})`, `${(r.bytes / 1e6).toFixed(2)} MB`,
          `${L.f(med(r.answer), 0)} (${range(r.answer)})`, `${L.f(med(r.fcp), 0)} (${range(r.fcp)})`,
          `${L.f(med(r.dcl), 0)} (${range(r.dcl)})`, `${L.f(med(r.painted), 0)} (${range(r.painted)})`]);
      }
    }
    console.log('\nFirst visit, ms from navigation start: median (range)');
    L.table(['folder', 'build', 'answer', 'GET / whole', 'first contentful paint', 'DOMContentLoaded',
      'usable, painted'], rows);

    for (const f of folders.slice(0, 1)) {
      await start(builds[builds.length - 1].bin, f.dir);
      const t = await keystrokes(browser);
      await stop();
      const typed = t.keys.filter((k) => k.key !== 'Escape');
      const cleared = t.keys.filter((k) => k.key === 'Escape');
      const s = L.stats(typed.map((k) => k.ms));
      const c = L.stats(cleared.map((k) => k.ms));
      const o = L.stats(t.clicks.map((k) => k.ms));
      console.log(`\nThis build, ${f.name}: key event -> the next frame, ms`);
      L.table(['what', 'n', 'p50', 'p90', 'max'], [
        ['a key typed in the filter', s.n, L.f(s.p50, 1), L.f(s.p90, 1), L.f(s.max, 1)],
        ['Escape (the tree back)', c.n, L.f(c.p50, 1), L.f(c.p90, 1), L.f(c.max, 1)],
        ['a click opening or closing a folder of 1,000', o.n, L.f(o.p50, 1), L.f(o.p90, 1), L.f(o.max, 1)],
      ]);
      console.log('counts shown after each key of the first round: ' +
        t.keys.slice(0, 15).map((k) => `${k.key === ' ' ? 'space' : k.key}: ${k.count}`).join(', '));
    }
  } finally {
    if (browser) await browser.close();
    await stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
