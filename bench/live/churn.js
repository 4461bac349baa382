#!/usr/bin/env node
// 10,000 WebSocket connections opened and closed, 100 at a time: open descriptors
// (/proc/PID/fd), inotify instances and watches (/proc/PID/fdinfo) and RSS of the server, at
// the baseline, with a batch open, and after all are closed. Each batch has all its
// connections upgraded before any closes; odd batches close with a close frame, even ones
// drop the TCP connection. A few pushes at the end check that the server still works.
// Usage: node bench/live/churn.js [--connections N] [--batch N]
'use strict';
const fs = require('fs');
const path = require('path');
const L = require('./lib.js');

const args = process.argv.slice(2);
const opt = (k, d) => { const i = args.indexOf(k); return i >= 0 ? Number(args[i + 1]) : d; };
const TOTAL = opt('--connections', 10000);
const BATCH = opt('--batch', 100);
const [srvCpu, cliCpu] = L.pickCpus(2);
if (L.pinSelf(cliCpu)) return;

function snap(pid) {
  return { fds: L.fdCount(pid), inst: L.inotifyInstances(pid), watches: L.inotifyWatches(pid),
    rss: L.statusKb(pid, 'VmRSS'), anon: L.statusKb(pid, 'RssAnon') };
}

(async () => {
  L.deadline(300000);
  console.log('connection churn:', L.machine());
  console.log(`server on CPU ${srvCpu}, client on CPU ${cliCpu}; ${TOTAL} connections, ${BATCH} at a time`);
  const tmp = L.tempDir('qz-churn-');
  fs.writeFileSync(path.join(tmp, 'f.md'), '# F\n\nMarker: START\n');
  let q = null;
  try {
    q = await L.startQuenzel(tmp, srvCpu, tmp + '.log');
    if (!q) { console.log('quenzel: binary not found (build/release/quenzel): not measured'); return; }
    await L.sleep(300);
    const pid = q.pid;
    const rows = [];
    const base = snap(pid);
    rows.push(['baseline (idle after start)', base]);
    let peak = { fds: 0, inst: 0, watches: 0, rss: 0, anon: 0 };
    let refused = 0;
    let first = null;
    const t0 = Date.now();
    for (let done = 0; done < TOTAL; done += BATCH) {
      const n = Math.min(BATCH, TOTAL - done);
      const opened = await Promise.all(Array.from({ length: n }, () => {
        const ws = new L.RawWs();
        return ws.open(L.PORT, '/ws/f.md').then(() => ws, () => { refused++; return null; });
      }));
      if (done === 0 || done + n >= TOTAL) await L.sleep(100); // let the watches be added
      const s = snap(pid);
      for (const k of Object.keys(peak)) peak[k] = Math.max(peak[k], s[k]);
      const closes = opened.filter(Boolean).map((ws) => new Promise((r) => {
        if (ws.closed) return r();
        ws.sock.once('close', r);
        if ((done / BATCH) % 2) { ws.sendClose(); setTimeout(() => ws.destroy(), 1000); } else ws.destroy();
      }));
      await Promise.all(closes);
      if (done === 0) { rows.push([`with the first batch of ${n} open`, s]); first = s; }
    }
    const secs = (Date.now() - t0) / 1000;
    rows.push(['peak seen with a batch open', peak]);
    // descriptors are released as the server notices each close: wait (bounded) for the baseline
    let after; const w0 = Date.now();
    do { await L.sleep(100); after = snap(pid); } while (Date.now() - w0 < 5000 && (after.fds > base.fds || after.watches > base.watches));
    rows.push([`after all ${TOTAL} closed (${Date.now() - w0} ms later)`, after]);

    // still working: one connection, three saves
    const ws = new L.RawWs();
    await ws.open(L.PORT, '/ws/f.md');
    await L.sleep(100);
    const seen = new Set();
    ws.onFrame = (op, p) => { const m = op === 1 && p.toString().match(/MKEND\d/); if (m) seen.add(m[0]); };
    for (let i = 0; i < 3; i++) { fs.writeFileSync(path.join(tmp, 'f.md'), `# F\n\nMarker: MKEND${i}\n`); await L.sleep(150); }
    ws.destroy();
    const pushes = seen.size;

    console.log();
    L.table(['state', 'open fds', 'inotify instances', 'inotify watches', 'VmRSS kB', 'RssAnon kB'],
      rows.map(([k, s]) => [k, s.fds, s.inst, s.watches, s.rss, s.anon]));
    console.log();
    console.log(`${TOTAL} connections in ${secs.toFixed(1)} s, ${refused} failed to upgrade; ` +
      `fds ${after.fds - base.fds >= 0 ? '+' : ''}${after.fds - base.fds}, watches ${after.watches - base.watches}, ` +
      `RSS ${after.rss - base.rss >= 0 ? '+' : ''}${after.rss - base.rss} kB and RssAnon ${after.anon - base.anon >= 0 ? '+' : ''}${after.anon - base.anon} kB ` +
      `against the baseline (bar: fds and watches back, RssAnon within 1024 kB) ` +
      `and ${after.rss - first.rss >= 0 ? '+' : ''}${after.rss - first.rss} kB against the first batch open; ` +
      `afterwards a new connection got ${pushes} of 3 pushes with their markers; server alive: ${L.alive(q)}`);
  } finally {
    await L.stop(q);
    fs.rmSync(tmp, { recursive: true, force: true });
    fs.rmSync(tmp + '.log', { force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
