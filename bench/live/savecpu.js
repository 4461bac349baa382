#!/usr/bin/env node
// Server CPU per in-place save of doc-500k.md, one page open: quenzel binaries side by side in
// one run (QZ_BIN_DIRS, a comma-separated list of folders holding `quenzel`; default the release
// build), in rounds that alternate the binaries, each round a block of saves with the server's
// utime + stime (/proc/PID/stat) read before and after the block, so the 10 ms clock ticks
// amount to a small share of a block. Three ways of saving in place: open with truncation,
// write, close at once (push.js's save), and the same with 0.1 ms and with 2 ms between the
// truncation and the write, so that the two change notifications reach the server apart: after
// 0.1 ms the server has often woken for the truncation but not yet read the file, after 2 ms it
// finds the file empty. Also the pushes per save and the conversion alone in-process
// (bench/markdown_bench of each folder, where built), and the file readings per save: the bytes
// the server read (rchar of /proc/PID/io, which counts every read(2)) over the file's size.
// Usage: node bench/live/savecpu.js [--saves N] [--rounds N]
'use strict';
const fs = require('fs');
const path = require('path');
const L = require('./lib.js');

const args = process.argv.slice(2);
const opt = (name, dflt) => Number(args[args.indexOf(name) + 1] || 0) || dflt;
const SAVES = opt('--saves', 60);
const ROUNDS = opt('--rounds', 3);
const DIRS = (process.env.QZ_BIN_DIRS || path.join(L.REPO, 'build', 'release')).split(',');
const [srvCpu, cliCpu] = L.pickCpus(2);
if (L.pinSelf(cliCpu)) return;

// Waits ms without giving the event loop a turn, between two system calls of one save.
function pause(ms) {
  const end = L.now() + ms;
  while (L.now() < end) { /* spin: a sleep this short would oversleep */ }
}

function save(file, bytes, gapMs) {
  const fd = fs.openSync(file, 'w');
  if (gapMs) pause(gapMs);
  fs.writeSync(fd, bytes);
  fs.closeSync(fd);
}

// Bytes the process has read with read(2) and its kind.
const readBytes = (pid) => Number(fs.readFileSync(`/proc/${pid}/io`, 'utf8').match(/^rchar: (\d+)/m)[1]);

// Resolves once a frame holding marker has arrived (or after the timeout); counts every text
// frame until the next call.
function waitMarker(ws, marker, timeout) {
  ws.frames = 0;
  return new Promise((resolve) => {
    const countOnly = (op) => { if (op === 1) ws.frames++; };
    const t = setTimeout(() => { ws.onFrame = countOnly; resolve(false); }, timeout);
    ws.onFrame = (op, payload) => {
      if (op !== 1) return;
      ws.frames++;
      if (payload.subarray(0, 8192).includes(marker)) { clearTimeout(t); ws.onFrame = countOnly; resolve(true); }
    };
  });
}

(async () => {
  L.deadline(600000);
  console.log('server CPU per in-place save:', L.machine());
  console.log(`server on CPU ${srvCpu}, client on CPU ${cliCpu}; ${ROUNDS} rounds of ${SAVES} saves per binary and way of saving`);
  const base = fs.readFileSync(path.join(L.CORPUS, 'docs', 'doc-500k.md'), 'utf8');
  const tmp = L.tempDir('qz-savecpu-');
  const file = path.join(tmp, 'doc500k.md');
  fs.writeFileSync(file, `Marker: START\n\n${base}`);
  const ways = [['at once', 0], ['0.1 ms apart', 0.1], ['2 ms apart', 2]];
  const res = {}; // dir -> way -> { cpu, saves, pushes: [], lost }
  for (const d of DIRS) res[d] = Object.fromEntries(ways.map(([w]) => [w, { cpu: 0, read: 0, bytes: 0, saves: 0, pushes: [], lost: 0 }]));
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 ? [...DIRS].reverse() : DIRS;
      for (const d of order) {
        process.env.QUENZEL_BIN_DIR = d;
        const q = await L.startQuenzel(tmp, srvCpu, path.join(tmp, 'quenzel.log'));
        if (!q) throw new Error(`no quenzel in ${d}`);
        const ws = new L.RawWs();
        await ws.open(L.PORT, '/ws/doc500k.md');
        await L.sleep(200);
        for (const [way, gap] of ways) {
          const r = res[d][way];
          const c0 = L.cpuMs(q.pid);
          const r0 = readBytes(q.pid);
          for (let i = 0; i < SAVES; i++) {
            const marker = `MK${round}x${i}x${L.rnd()}`;
            const wait = waitMarker(ws, marker, 3000);
            const bytes = Buffer.from(`Marker: ${marker}\n\n${base}`);
            r.bytes += bytes.length;
            save(file, bytes, gap);
            if (!(await wait)) r.lost++;
            await L.sleep(40);
            r.pushes.push(ws.frames);
          }
          r.cpu += L.cpuMs(q.pid) - c0;
          r.read += readBytes(q.pid) - r0;
          r.saves += SAVES;
        }
        ws.sock.destroy();
        await L.stop(q);
      }
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  const rows = [];
  for (const d of DIRS) {
    const conv = (() => { const keep = process.env.QUENZEL_BIN_DIR; process.env.QUENZEL_BIN_DIR = d; const ms = L.inprocessMs(srvCpu, 'doc-500k.md'); process.env.QUENZEL_BIN_DIR = keep; return ms; })();
    for (const [way] of ways) {
      const r = res[d][way];
      rows.push([d, way, r.saves, L.f(r.cpu / r.saves, 2), L.f(r.read / r.bytes, 2), `${r.pushes.filter((c) => c === 1).length} of ${r.saves}, max ${Math.max(0, ...r.pushes)}`, r.lost, L.f(conv, 2)]);
    }
  }
  console.log();
  L.table(['binaries in', 'saved in place', 'saves', 'server CPU ms per save', 'file readings per save', 'saves with exactly one push', 'lost', 'conversion alone in-process ms'], rows);
  console.log('bar: at most 1.6 ms of server CPU per in-place save of the 500 KB document');
})().catch((e) => { console.error(e); process.exit(1); });
