#!/usr/bin/env node
// Save -> push received whole, by a raw WebSocket client, for a 5 KB and a 500 KB document:
// quenzel (watch, convert, push the fragment) against node's ws + fs.watch pushing the raw file.
// Each save writes the file in place (open with truncation, write, close) with a new marker at
// its top; the time runs from just before the write to the arrival of the last byte of the first
// frame that holds the marker. quenzel is also saved by rename (a temporary file renamed over the
// document: one change event where the in-place save gives two). Saves alternate between the
// servers, both pinned to one CPU, this client on another. Also: the conversion time of each
// file alone (quenzel-md by hyperfine, file minus empty file; and the in-process figure of
// bench/markdown_bench where built), for the 500 KB bar.
// Usage: node bench/live/push.js [--saves N]
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const L = require('./lib.js');

const PEER_PORT = 18082;
const args = process.argv.slice(2);
const SAVES = Number((args[args.indexOf('--saves') + 1]) || 0) || 50;
const [srvCpu, cliCpu] = L.pickCpus(2);
if (L.pinSelf(cliCpu)) return;

const DOCS = [['doc-5k.md', 'doc5k.md'], ['doc-500k.md', 'doc500k.md']];

// Resolves with the marked frame's time; every text frame until the next wait counts in
// ws.frames (a push of the truncated file before it, or a repeat after it).
function waitFrame(ws, marker, timeout) {
  ws.frames = 0;
  return new Promise((resolve) => {
    const t = setTimeout(() => { ws.onFrame = countOnly; resolve(null); }, timeout);
    let first = null;
    const countOnly = (op) => { if (op === 1) ws.frames++; };
    ws.onFrame = (op, payload, at) => {
      if (op !== 1) return;
      ws.frames++;
      if (first === null) first = at;
      if (payload.subarray(0, 8192).includes(marker)) { clearTimeout(t); ws.onFrame = countOnly; resolve({ at, first, bytes: payload.length }); }
    };
  });
}
// "n of N" saves that brought exactly one push, and the most pushes one save brought.
const onePush = (counts) => `${counts.filter((c) => c === 1).length} of ${counts.length}, max ${Math.max(0, ...counts)}`;

(async () => {
  L.deadline(300000);
  console.log('save -> push:', L.machine());
  console.log(`servers on CPU ${srvCpu}, client on CPU ${cliCpu}; ${SAVES} in-place saves per document and server, interleaved`);
  const tmp = L.tempDir('qz-push-');
  const qdir = path.join(tmp, 'q'); const pdir = path.join(tmp, 'p');
  fs.mkdirSync(qdir); fs.mkdirSync(pdir);
  const base = {};
  for (const [src, name] of DOCS) {
    base[name] = fs.readFileSync(path.join(L.CORPUS, 'docs', src), 'utf8');
    for (const d of [qdir, pdir]) fs.writeFileSync(path.join(d, name), `Marker: START\n\n${base[name]}`);
    fs.writeFileSync(path.join(qdir, `r-${name}`), `Marker: START\n\n${base[name]}`);
  }
  let q = null; let peer = null;
  try {
    const npmDir = L.npmInstall(['ws'], path.join(tmp, 'npm'));
    peer = await L.startServer([process.execPath, path.join(__dirname, 'peer_ws.js'), npmDir, String(PEER_PORT), pdir],
      tmp, PEER_PORT, srvCpu, path.join(tmp, 'peer.log'));
    q = await L.startQuenzel(qdir, srvCpu, path.join(tmp, 'quenzel.log'));
    if (!q) console.log('quenzel: binary not found (build/release/quenzel): measured the peer only');
    const targets = [];
    if (q) targets.push({ who: 'quenzel', port: L.PORT, dir: qdir, url: (n) => `/ws/${n}`, proc: q });
    // one save event instead of two (truncation, then content): the same server, saved by rename
    if (q) targets.push({ who: 'quenzel, saved by rename', port: L.PORT, dir: qdir, url: (n) => `/ws/r-${n}`, proc: q, rename: true });
    targets.push({ who: 'node ws + fs.watch (raw file)', port: PEER_PORT, dir: pdir, url: (n) => `/${n}`, proc: peer });

    const rows = [];
    const conv = {};
    for (const [src, name] of DOCS) {
      for (const t of targets) {
        t.ws = new L.RawWs();
        await t.ws.open(t.port, t.url(name));
        t.ws.onFrame = null;
        t.lat = []; t.first = []; t.miss = 0; t.bytes = 0; t.cpu = 0; t.pushes = [];
      }
      await L.sleep(300); // let the watches be set up
      for (let i = 0; i < SAVES; i++) {
        const order = i % 2 ? [...targets].reverse() : targets;
        for (const t of order) {
          const marker = `MK${i}x${L.rnd()}`;
          const file = path.join(t.dir, t.rename ? `r-${name}` : name);
          const text = `Marker: ${marker}\n\n${base[name]}`;
          const wait = waitFrame(t.ws, marker, 3000);
          const c0 = L.cpuMs(t.proc.pid);
          const t0 = L.now();
          if (t.rename) { fs.writeFileSync(file + '.tmp', text); fs.renameSync(file + '.tmp', file); }
          else fs.writeFileSync(file, text);
          const r = await wait;
          t.cpu += L.cpuMs(t.proc.pid) - c0;
          if (r) { t.lat.push(r.at - t0); t.first.push(r.first - t0); t.bytes = r.bytes; } else t.miss++;
          await L.sleep(40 + Math.random() * 30);
          t.pushes.push(t.ws.frames);
        }
      }
      for (const t of targets) {
        const s = L.stats(t.lat);
        rows.push([name, t.who, t.bytes, L.f(s.p50, 3), L.f(s.p90, 3), L.f(s.min, 3), L.f(s.max, 3),
          L.f(L.stats(t.first).p50, 3), L.f(t.cpu / SAVES, 2), t.miss, onePush(t.pushes)]);
        t.ws.destroy();
      }
      conv[name] = { proc: L.converterMs(srvCpu, path.join(qdir, name)), inproc: L.inprocessMs(srvCpu, src) };
    }
    console.log();
    L.table(['document', 'server', 'frame bytes', 'median ms', 'p90 ms', 'min ms', 'max ms',
      'first frame after the save: median ms', 'server CPU ms per save', 'lost saves',
      'saves with exactly one push'], rows);
    console.log();
    L.table(['document', 'conversion alone: quenzel-md, hyperfine file minus empty file, ms',
      'conversion alone: in-process per call (bench/markdown_bench), ms'],
      DOCS.map(([, n]) => [n, L.f(conv[n].proc, 3), L.f(conv[n].inproc, 3)]));
    console.log('bars: 5 KB median < 1 ms; 500 KB median <= conversion + 1 ms; exactly one push per save');

    // the same saves timed by a small C client (built here), whose own cost is lower than node's
    const exe = path.join(tmp, 'wsclient');
    let built = false;
    try {
      execFileSync('cc', ['-O2', '-o', exe, path.join(__dirname, 'wsclient.c')], { stdio: 'ignore' });
      built = true;
    } catch { console.log('\nno C compiler: the C client was not run'); }
    if (built) {
      const crows = [];
      for (const [, name] of DOCS) {
        const ts = targets.map((t) => [String(t.port), t.url(name),
          path.join(t.dir, t.rename ? `r-${name}` : name), t.rename ? 'rename' : 'inplace']);
        const basePath = path.join(tmp, `base-${name}`);
        fs.writeFileSync(basePath, base[name]);
        const out = execFileSync('taskset', ['-c', String(cliCpu), exe, String(SAVES), basePath, ...ts.flat()],
          { encoding: 'utf8', timeout: 120000 });
        const lat = targets.map(() => []); const first = targets.map(() => []); const lost = targets.map(() => 0);
        const pushes = targets.map(() => []);
        for (const line of out.trim().split('\n')) {
          const [i, a, b, frames] = line.split(' ').map(Number);
          pushes[i].push(frames);
          if (a < 0) lost[i]++; else { lat[i].push(a); first[i].push(b); }
        }
        targets.forEach((t, i) => {
          const s = L.stats(lat[i]);
          crows.push([name, t.who, L.f(s.p50, 3), L.f(s.p90, 3), L.f(s.min, 3), L.f(s.max, 3), L.f(L.stats(first[i]).p50, 3), lost[i],
            onePush(pushes[i])]);
        });
      }
      console.log('\nthe same, timed by the C client (bench/live/wsclient.c):\n');
      L.table(['document', 'server', 'median ms', 'p90 ms', 'min ms', 'max ms', 'first frame: median ms', 'lost saves',
        'saves with exactly one push'], crows);
    }
    if (q && !L.alive(q)) console.log('note: quenzel exited during the run');
  } finally {
    await L.stop(q); await L.stop(peer);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
