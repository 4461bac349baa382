#!/usr/bin/env node
// Fan-out: 200 WebSocket clients on one 5 KB document; per save, the time from just before the
// in-place write until every client has received the push holding the new marker (and the
// median client's time). quenzel (a watcher per connection) against node's ws with one
// fs.watch per connection, pushing the raw file. Saves alternate between the two servers.
// Usage: node bench/live/fanout.js [--clients N] [--saves N]
'use strict';
const fs = require('fs');
const path = require('path');
const L = require('./lib.js');

const PEER_PORT = 18083;
const args = process.argv.slice(2);
const opt = (k, d) => { const i = args.indexOf(k); return i >= 0 ? Number(args[i + 1]) : d; };
const CLIENTS = opt('--clients', 200);
const SAVES = opt('--saves', 30);
const [srvCpu, cliCpu] = L.pickCpus(2);
if (L.pinSelf(cliCpu)) return;

(async () => {
  L.deadline(300000);
  console.log('fan-out:', L.machine());
  console.log(`servers on CPU ${srvCpu}, ${CLIENTS} clients on CPU ${cliCpu}; ${SAVES} in-place saves per server, interleaved`);
  const tmp = L.tempDir('qz-fan-');
  const qdir = path.join(tmp, 'q'); const pdir = path.join(tmp, 'p');
  fs.mkdirSync(qdir); fs.mkdirSync(pdir);
  const doc = fs.readFileSync(path.join(L.CORPUS, 'docs', 'doc-5k.md'), 'utf8');
  for (const d of [qdir, pdir]) fs.writeFileSync(path.join(d, 'f.md'), `Marker: START\n\n${doc}`);
  let q = null; let peer = null;
  const all = [];
  try {
    const npmDir = L.npmInstall(['ws'], path.join(tmp, 'npm'));
    peer = await L.startServer([process.execPath, path.join(__dirname, 'peer_ws.js'), npmDir, String(PEER_PORT), pdir],
      tmp, PEER_PORT, srvCpu, path.join(tmp, 'peer.log'));
    q = await L.startQuenzel(qdir, srvCpu, path.join(tmp, 'quenzel.log'));
    if (!q) console.log('quenzel: binary not found (build/release/quenzel): measured the peer only');
    const targets = [];
    if (q) targets.push({ who: 'quenzel', port: L.PORT, dir: qdir, url: '/ws/f.md', proc: q });
    targets.push({ who: 'node ws, fs.watch per connection', port: PEER_PORT, dir: pdir, url: '/f.md', proc: peer });
    for (const t of targets) {
      t.clients = [];
      for (let i = 0; i < CLIENTS; i += 50) {
        const batch = [];
        for (let j = i; j < Math.min(CLIENTS, i + 50); j++) {
          const ws = new L.RawWs();
          batch.push(ws.open(t.port, t.url).then(() => ws));
        }
        t.clients.push(...(await Promise.all(batch)));
      }
      all.push(...t.clients);
      t.allMs = []; t.medMs = []; t.miss = 0;
    }
    await L.sleep(500); // let every watch be set up
    for (const t of targets) {
      t.fds = L.fdCount(t.proc.pid);
      t.watches = L.inotifyWatches(t.proc.pid);
    }
    for (let i = 0; i < SAVES; i++) {
      const order = i % 2 ? [...targets].reverse() : targets;
      for (const t of order) {
        const marker = `MK${i}x${L.rnd()}`;
        const got = new Array(t.clients.length).fill(null);
        let left = t.clients.length;
        let finish;
        const done = new Promise((r) => { finish = r; });
        t.clients.forEach((ws, k) => {
          ws.onFrame = (op, payload, at) => {
            if (got[k] === null && op === 1 && payload.subarray(0, 4096).includes(marker)) {
              got[k] = at;
              if (--left === 0) finish();
            }
          };
        });
        const timer = setTimeout(finish, 5000);
        const t0 = L.now();
        fs.writeFileSync(path.join(t.dir, 'f.md'), `Marker: ${marker}\n\n${doc}`);
        await done;
        clearTimeout(timer);
        const times = got.filter((x) => x !== null).map((x) => x - t0);
        if (left > 0) t.miss++;
        else { t.allMs.push(Math.max(...times)); t.medMs.push(L.stats(times).p50); }
        for (const ws of t.clients) ws.onFrame = null;
        await L.sleep(60 + Math.random() * 40);
      }
    }
    console.log();
    const rows = targets.map((t) => {
      const a = L.stats(t.allMs); const m = L.stats(t.medMs);
      return [t.who, t.clients.length, t.fds, t.watches, L.f(a.p50), L.f(a.p90), L.f(a.max), L.f(m.p50), t.miss];
    });
    L.table(['server', 'clients', 'server fds', 'inotify watches', 'all have it: median ms', 'p90 ms', 'max ms',
      'median client: median ms', 'saves not received by all'], rows);
    console.log('bar: quenzel, all clients have the push within 10 ms of the save at the median');
    if (q && !L.alive(q)) console.log('note: quenzel exited during the run');
  } finally {
    for (const ws of all) ws.destroy();
    await L.stop(q); await L.stop(peer);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
