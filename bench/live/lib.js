// Helpers shared by the live-update benchmarks: binaries, CPU choice and pinning, starting the
// server under test, /proc figures, a raw WebSocket client over net.Socket (handshake, frames
// of all three length forms, the time each frame was received whole), npm packages installed
// into a temporary folder, statistics and tables. Loopback only; every wait is bounded.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const crypto = require('crypto');
const { spawn, execFileSync } = require('child_process');

const REPO = path.resolve(__dirname, '..', '..');
const PORT = 8080; // the server always listens here
const CORPUS = process.env.QUENZEL_CORPUS || path.join(REPO, '..', 'shared', 'bench-corpus');
// CLOCK_MONOTONIC in ms: one clock for every process of a run (fan-out workers included)
const now = () => Number(process.hrtime.bigint()) / 1e6;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function binary(name) {
  const p = path.join(process.env.QUENZEL_BIN_DIR || path.join(REPO, 'build', 'release'), name);
  try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { return null; }
}

// The CPUs this process may use (from taskset), in order.
function cpus() {
  try {
    const out = execFileSync('taskset', ['-cp', String(process.pid)], { encoding: 'utf8' });
    const list = out.split(':').pop().trim();
    const res = [];
    for (const part of list.split(',')) {
      const [a, b] = part.split('-').map(Number);
      for (let c = a; c <= (b === undefined ? a : b); c++) res.push(c);
    }
    return res;
  } catch { return [0]; }
}
// n CPUs from the end of the allowed set; repeats the last one when too few exist. The choice
// is kept in QZ_CPUS, so that a re-run of the script under pinSelf sees the same plan.
function pickCpus(n) {
  if (process.env.QZ_CPUS) return process.env.QZ_CPUS.split(',').map(Number);
  const out = choose(n);
  process.env.QZ_CPUS = out.join(',');
  process.env.QZ_NCPU = String(cpus().length);
  return out;
}
function cpuTimes() {
  const out = {};
  for (const line of fs.readFileSync('/proc/stat', 'utf8').split('\n')) {
    const m = line.match(/^cpu(\d+) (.*)$/);
    if (!m) continue;
    const v = m[2].trim().split(/\s+/).map(Number);
    out[m[1]] = [v.reduce((a, b) => a + b, 0), v[3] + v[4]];
  }
  return out;
}
// The n least busy allowed CPUs over half a second (others pin work too on a shared machine),
// preferring the highest numbers on a tie.
function choose(n) {
  const c = cpus();
  const a = cpuTimes();
  execFileSync('sleep', ['0.5']);
  const b = cpuTimes();
  const busy = (x) => (a[x] && b[x] ? Math.round((1 - (b[x][1] - a[x][1]) / Math.max(1, b[x][0] - a[x][0])) * 10) / 10 : 1);
  const order = [...c].sort((x, y) => busy(x) - busy(y) || y - x);
  if (order.length >= n) return order.slice(0, n).sort((x, y) => x - y);
  const out = order.slice();
  while (out.length < n) out.push(order[order.length - 1]);
  return out;
}
// Re-runs this script pinned to one CPU (once); returns true in the pinned child's parent.
function pinSelf(cpu) {
  if (process.env.QZ_PINNED) return false;
  const child = spawn('taskset', ['-c', String(cpu), process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, QZ_PINNED: String(cpu) } });
  child.on('exit', (code, sig) => process.exit(code === null ? 1 : code));
  for (const s of ['SIGINT', 'SIGTERM']) process.on(s, () => child.kill(s));
  return true;
}

function portOpen(port) {
  return new Promise((res) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); res(true); });
    s.once('error', () => res(false));
  });
}
async function waitPort(port, child, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (child.exitCode !== null) return false;
    if (await portOpen(port)) return true;
    await sleep(20);
  }
  return false;
}

const children = [];
// Ends the script after ms whatever it is doing, killing the servers it started.
function deadline(ms) {
  setTimeout(() => {
    console.error(`time limit of ${ms / 1000} s reached: stopping`);
    for (const c of children) { try { c.kill('SIGKILL'); } catch {} }
    process.exit(1);
  }, ms).unref();
}

// Starts argv pinned to cpu in cwd, waits for its port; returns the child process.
async function startServer(argv, cwd, port, cpu, logPath) {
  const log = fs.openSync(logPath, 'w');
  const child = spawn('taskset', ['-c', String(cpu), ...argv], { cwd, stdio: ['ignore', log, log] });
  children.push(child);
  fs.closeSync(log);
  if (!(await waitPort(port, child))) {
    child.kill('SIGKILL');
    throw new Error(`${argv[0]} did not start listening on :${port} (log: ${logPath})`);
  }
  return child;
}
async function startQuenzel(cwd, cpu, logPath) {
  const exe = binary('quenzel');
  if (!exe) return null;
  for (let i = 0; await portOpen(PORT); i++) { // another server holds the fixed port: wait a little
    if (i === 0) console.log(`port ${PORT} is taken; waiting up to 60 s (bench/server/netns.sh avoids this)`);
    if (i >= 300) throw new Error(`port ${PORT} is still taken: run the script under bench/server/netns.sh`);
    await sleep(200);
  }
  return startServer([exe], cwd, PORT, cpu, logPath);
}
async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const done = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), 5000);
  await done;
  clearTimeout(t);
}
// The pid of the program itself (taskset execs it, so the child's pid is the program's).
const pidOf = (child) => child.pid;
function alive(child) { return child.exitCode === null && child.signalCode === null; }

function statusKb(pid, key) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
  return m ? Number(m[1]) : null;
}
// utime + stime of a process in ms (/proc/PID/stat fields 14 and 15, in clock ticks of 10 ms)
function cpuMs(pid) {
  const st = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) * 10;
}
const fdCount = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
function inotifyWatches(pid) {
  let n = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fdinfo`)) {
    try { n += (fs.readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8').match(/^inotify wd:/gm) || []).length; } catch {}
  }
  return n;
}
function inotifyInstances(pid) {
  let n = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try { if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`) === 'anon_inode:inotify') n++; } catch {}
  }
  return n;
}

// A WebSocket client of our own: masked frames out, unmasked frames in, no extensions.
class RawWs {
  constructor() { this.chunks = []; this.have = 0; this.onFrame = null; this.closed = false; }
  // Connects and completes the handshake; resolves to the status line (101 expected).
  open(port, target, extraHeaders = '') {
    return new Promise((resolve, reject) => {
      const key = crypto.randomBytes(16).toString('base64');
      const s = net.connect(port, '127.0.0.1');
      this.sock = s;
      s.setNoDelay(true);
      let head = Buffer.alloc(0);
      let upgraded = false;
      const timer = setTimeout(() => { s.destroy(); reject(new Error('handshake timed out')); }, 5000);
      s.on('error', (e) => { if (!upgraded) { clearTimeout(timer); reject(e); } });
      s.on('close', () => { this.closed = true; if (!upgraded) { clearTimeout(timer); reject(new Error('closed before 101')); } });
      s.on('connect', () => s.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
        `Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n` +
        `Sec-WebSocket-Key: ${key}\r\n${extraHeaders}\r\n`));
      s.on('data', (b) => {
        const t = now();
        if (upgraded) return this.feed(b, t);
        head = Buffer.concat([head, b]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        upgraded = true;
        clearTimeout(timer);
        const status = head.subarray(0, head.indexOf('\r\n')).toString();
        if (!status.startsWith('HTTP/1.1 101')) { s.destroy(); return reject(new Error(status)); }
        resolve(status);
        const rest = head.subarray(end + 4);
        if (rest.length) this.feed(rest, t);
      });
    });
  }
  feed(b, t) {
    this.chunks.push(b);
    this.have += b.length;
    for (;;) {
      if (this.have < 2) return;
      let buf = this.chunks.length === 1 ? this.chunks[0] : null;
      const peek = buf || Buffer.concat(this.chunks, Math.min(this.have, 14));
      if (peek.length < 2) return;
      const b1 = peek[1] & 0x7f;
      let hl = 2, len = b1;
      if (b1 === 126) { if (peek.length < 4) return; len = peek.readUInt16BE(2); hl = 4; }
      else if (b1 === 127) { if (peek.length < 10) return; len = Number(peek.readBigUInt64BE(2)); hl = 10; }
      if (peek[1] & 0x80) hl += 4; // a masked frame from a server is a fault; skip its key
      if (this.have < hl + len) return;
      if (!buf) { buf = Buffer.concat(this.chunks, this.have); }
      const payload = buf.subarray(hl, hl + len);
      const rest = buf.subarray(hl + len);
      this.chunks = rest.length ? [rest] : [];
      this.have = rest.length;
      if (this.onFrame) this.onFrame(peek[0] & 0x0f, payload, t);
    }
  }
  // A close frame (status 1000), masked as a client must.
  sendClose() {
    const mask = crypto.randomBytes(4);
    const body = Buffer.from([0x03, 0xe8]);
    for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
    this.sock.write(Buffer.concat([Buffer.from([0x88, 0x82]), mask, body]));
  }
  destroy() { this.sock.destroy(); }
}

// Installs npm packages into a temporary folder (npm's cache makes reruns quick); returns it.
// QZ_NPM_DIR names a folder where they are installed already (bench/server/netns.sh sets it).
function npmInstall(pkgs, dir) {
  const given = process.env.QZ_NPM_DIR;
  if (given && pkgs.every((p) => fs.existsSync(path.join(given, 'node_modules', p)))) return given;
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('npm', ['install', '--prefix', dir, '--no-audit', '--no-fund', '--no-save', '--silent', ...pkgs],
    { stdio: ['ignore', 'ignore', 'inherit'], timeout: 240000 });
  return dir;
}
const requireFrom = (dir, name) => require(path.join(dir, 'node_modules', name));

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s.length ? s[Math.min(s.length - 1, Math.max(0, Math.ceil(p / 100 * s.length) - 1))] : NaN;
  return { n: s.length, p50: s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN,
    p90: q(90), min: s.length ? s[0] : NaN, max: s.length ? s[s.length - 1] : NaN };
}
const f = (x, d = 2) => (x === null || x === undefined || Number.isNaN(x) ? '-' : x.toFixed(d));

function table(headers, rows) {
  const cells = [headers, ...rows].map((r) => r.map(String));
  const w = headers.map((_, i) => Math.max(...cells.map((r) => r[i].length)));
  const line = (r) => '| ' + r.map((c, i) => c.padEnd(w[i])).join(' | ') + ' |';
  console.log(line(cells[0]));
  console.log('|' + w.map((x) => '-'.repeat(x + 2)).join('|') + '|');
  for (const r of cells.slice(1)) console.log(line(r));
}

function machine() {
  const m = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.*)$/m) || [, '?'])[1];
  return `nproc ${os.cpus().length} (usable ${process.env.QZ_NCPU || cpus().length}), ${m}, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC, load average ${os.loadavg()[0].toFixed(2)}`;
}

// Median wall time of `quenzel-md file` minus that of `quenzel-md empty-file`, in ms (hyperfine).
function converterMs(cpu, file, runs = 100) {
  const md = binary('quenzel-md');
  if (!md) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qz-conv-'));
  const empty = path.join(dir, 'empty.md');
  fs.writeFileSync(empty, '');
  const json = path.join(dir, 'hf.json');
  execFileSync('taskset', ['-c', String(cpu), 'hyperfine', '-N', '--style', 'none', '--warmup', '10',
    '--runs', String(runs), '--export-json', json, `${md} ${file}`, `${md} ${empty}`], { stdio: 'ignore', timeout: 300000 });
  const r = JSON.parse(fs.readFileSync(json, 'utf8')).results;
  fs.rmSync(dir, { recursive: true, force: true });
  return (r[0].median - r[1].median) * 1e3;
}

// Per-call time of our converter on a corpus document in ms, from the in-process benchmark
// (build/release/bench/markdown_bench, median of its runs); null when it is not built.
function inprocessMs(cpu, doc) {
  const exe = path.join(process.env.QUENZEL_BIN_DIR || path.join(REPO, 'build', 'release'), 'bench', 'markdown_bench');
  try { fs.accessSync(exe, fs.constants.X_OK); } catch { return null; }
  try {
    const out = execFileSync('taskset', ['-c', String(cpu), exe, `--benchmark_filter=^${doc.replace(/\./g, '[.]')}/ours$`,
      '--benchmark_format=json'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 300000 });
    const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
    const t = JSON.parse(out).benchmarks.filter((b) => b.name === `${doc}/ours` && (b.run_type || 'iteration') === 'iteration')
      .map((b) => b.real_time * scale[b.time_unit]);
    return t.length ? stats(t).p50 : null;
  } catch { return null; }
}

function tempDir(prefix) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.chmodSync(d, 0o755);
  return d;
}
const rnd = () => crypto.randomBytes(4).toString('hex').slice(0, 6);

module.exports = { inprocessMs, cpuMs, deadline, REPO, PORT, CORPUS, now, sleep, binary, cpus, pickCpus, pinSelf, startServer, startQuenzel,
  stop, pidOf, alive, statusKb, fdCount, inotifyWatches, inotifyInstances, RawWs, npmInstall, requireFrom, stats,
  f, table, machine, converterMs, tempDir, rnd, portOpen };
