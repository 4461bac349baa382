#!/usr/bin/env node
// Fan-out: 200 (or --clients N) WebSocket clients on one 5 KB document; per save, the time from
// just before the in-place write until every client has received the push holding the new marker
// (and the median client's time). quenzel (one shared kernel watch and one conversion per save)
// against node's ws with one fs.watch per connection, pushing the raw file. Saves alternate
// between the two servers.
// The clients are spread over worker processes on the CPUs the servers do not use (up to 4),
// so that one client process is not what is measured; all share the monotonic clock.
// --subdir puts the document in a directory (docs/f.md), whose watch quenzel holds too.
// Usage: node bench/live/fanout.js [--clients N] [--saves N] [--workers N] [--subdir]
'use strict';
const fs = require('fs');
const path = require('path');
const { fork } = require('child_process');
const L = require('./lib.js');

const args = process.argv.slice(2);
const opt = (k, d) => { const i = args.indexOf(k); return i >= 0 ? Number(args[i + 1]) : d; };

if (process.env.QZ_FANOUT_WORKER) {
  // worker: holds its share of the clients; records when each gets the marked push
  let clients = [];
  process.on('message', async (m) => {
    if (m.cmd === 'open') {
      for (let i = 0; i < m.n; i += 50) {
        const batch = [];
        for (let j = i; j < Math.min(m.n, i + 50); j++) {
          const ws = new L.RawWs();
          batch.push(ws.open(m.port, m.url).then(() => ws));
        }
        clients.push(...(await Promise.all(batch)));
      }
      process.send({ cmd: 'opened', n: clients.length });
    } else if (m.cmd === 'expect') {
      const got = new Array(clients.length).fill(null);
      let left = clients.length;
      const finish = () => {
        clearTimeout(timer);
        for (const ws of clients) ws.onFrame = null;
        process.send({ cmd: 'got', times: got });
      };
      const timer = setTimeout(finish, 5000);
      clients.forEach((ws, k) => {
        ws.onFrame = (op, payload, at) => {
          if (got[k] === null && op === 1 && payload.subarray(0, 4096).includes(m.marker)) {
            got[k] = at;
            if (--left === 0) finish();
          }
        };
      });
      process.send({ cmd: 'armed' });
    } else if (m.cmd === 'close') {
      for (const ws of clients) ws.destroy();
      clients = [];
      process.send({ cmd: 'closed' });
    }
  });
  return;
}

const CLIENTS = opt('--clients', 200);
const SAVES = opt('--saves', 30);
// the server on one of the least busy CPUs, the client workers on the next least busy ones
const chosen = L.pickCpus(Math.max(1, Math.min(1 + opt('--workers', 4), L.cpus().length)));
const srvCpu = chosen[0];
const cliCpus = chosen.length > 1 ? chosen.slice(1) : [srvCpu];
const WORKERS = cliCpus.length;

function startWorker(cpu) {
  const w = fork(__filename, args, { execPath: 'taskset', execArgv: ['-c', String(cpu), process.execPath],
    env: { ...process.env, QZ_FANOUT_WORKER: '1' } });
  w.queue = [];
  w.on('message', (m) => { const r = w.queue.shift(); if (r) r(m); });
  w.ask = (m) => new Promise((r) => { w.queue.push(r); w.send(m); });
  return w;
}

(async () => {
  L.deadline(300000);
  console.log('fan-out:', L.machine());
  if (args.includes('--subdir')) console.log('the document is docs/f.md');
  console.log(`servers on CPU ${srvCpu}; ${CLIENTS} clients in ${WORKERS} processes on CPUs ${cliCpus.join(',')}; ` +
    `${SAVES} in-place saves per server, interleaved`);
  const tmp = L.tempDir('qz-fan-');
  const qdir = path.join(tmp, 'q'); const pdir = path.join(tmp, 'p');
  fs.mkdirSync(qdir); fs.mkdirSync(pdir);
  const doc = fs.readFileSync(path.join(L.CORPUS, 'docs', 'doc-5k.md'), 'utf8');
  const name = args.includes('--subdir') ? 'docs/f.md' : 'f.md';
  for (const d of [qdir, pdir]) {
    fs.mkdirSync(path.dirname(path.join(d, name)), { recursive: true });
    fs.writeFileSync(path.join(d, name), `Marker: START\n\n${doc}`);
  }
  let q = null; let peer = null;
  const workers = [];
  try {
    const npmDir = L.npmInstall(['ws'], path.join(tmp, 'npm'));
    peer = await L.startServer([process.execPath, path.join(__dirname, 'peer_ws.js'), npmDir, '18083', pdir],
      tmp, 18083, srvCpu, path.join(tmp, 'peer.log'));
    q = await L.startQuenzel(qdir, srvCpu, path.join(tmp, 'quenzel.log'));
    if (!q) console.log('quenzel: binary not found (build/release/quenzel): measured the peer only');
    const targets = [];
    if (q) targets.push({ who: 'quenzel', port: L.PORT, dir: qdir, url: `/ws/${name.replace('/', '%25')}`, proc: q });
    targets.push({ who: 'node ws, fs.watch per connection', port: 18083, dir: pdir, url: `/${encodeURIComponent(name)}`, proc: peer });
    for (const t of targets) {
      t.workers = cliCpus.map(startWorker);
      workers.push(...t.workers);
      const share = t.workers.map((_, i) => Math.floor(CLIENTS / WORKERS) + (i < CLIENTS % WORKERS ? 1 : 0));
      const opened = await Promise.all(t.workers.map((w, i) => w.ask({ cmd: 'open', port: t.port, url: t.url, n: share[i] })));
      t.n = opened.reduce((a, m) => a + m.n, 0);
      t.allMs = []; t.medMs = []; t.miss = 0; t.cpu = 0;
    }
    await L.sleep(500); // let every watch be set up
    for (const t of targets) { t.fds = L.fdCount(t.proc.pid); t.watches = L.inotifyWatches(t.proc.pid); }
    for (let i = 0; i < SAVES; i++) {
      const order = i % 2 ? [...targets].reverse() : targets;
      for (const t of order) {
        const marker = `MK${i}x${L.rnd()}`;
        await Promise.all(t.workers.map((w) => w.ask({ cmd: 'expect', marker })));
        const replies = t.workers.map((w) => new Promise((r) => w.queue.push(r)));
        const c0 = L.cpuMs(t.proc.pid);
        const t0 = L.now();
        fs.writeFileSync(path.join(t.dir, name), `Marker: ${marker}\n\n${doc}`);
        const got = (await Promise.all(replies)).flatMap((m) => m.times);
        t.cpu += L.cpuMs(t.proc.pid) - c0;
        const times = got.filter((x) => x !== null).map((x) => x - t0);
        if (times.length < t.n) t.miss++;
        else { t.allMs.push(Math.max(...times)); t.medMs.push(L.stats(times).p50); }
        await L.sleep(60 + Math.random() * 40);
      }
    }
    console.log();
    const rows = targets.map((t) => {
      const a = L.stats(t.allMs); const m = L.stats(t.medMs);
      return [t.who, t.n, t.fds, t.watches, L.f(a.p50), L.f(a.p90), L.f(a.max), L.f(m.p50), L.f(t.cpu / SAVES, 1), t.miss];
    });
    L.table(['server', 'clients', 'server fds', 'inotify watches', 'all have it: median ms', 'p90 ms', 'max ms',
      'median client: median ms', 'server CPU ms per save', 'saves not received by all'], rows);
    console.log('bars: quenzel, all clients have the push within 5 ms of the save at the median for 200 clients, 25 ms for 1,000');
    if (q && !L.alive(q)) console.log('note: quenzel exited during the run');
  } finally {
    for (const w of workers) w.kill();
    await L.stop(q); await L.stop(peer);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
