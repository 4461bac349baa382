// What the browser tests share: finding and launching Chromium, bounded waits, the real server
// started in a directory on :8080 and stopped again, and a test's temporary directory, server and
// browser set up and always taken down.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');

const PORT = 8080;
const WAIT_MS = 10000;

function findChromium() {
  const fromEnv = process.env.CHROMIUM;
  if (fromEnv) return fromEnv;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium not found on PATH; set CHROMIUM to its full path');
}

// Headless Chromium without the background traffic of a desktop browser; every test launches
// it here.
function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    timeout: 30000,
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `check` until it returns a truthy value or `ms` pass; fails with `what`.
async function waitFor(what, check, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

function canConnect() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port: PORT });
    socket.setTimeout(500);
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
    socket.once('timeout', () => {
      socket.destroy();
      resolve(false);
    });
  });
}

// Starts the binary in `dir`; resolves once both start-up lines are logged and :8080 accepts.
async function startServer(dir) {
  const bin = process.env.QUENZEL_BIN;
  assert.ok(bin, 'QUENZEL_BIN must name the server binary');
  assert.ok(fs.existsSync(bin), `server binary missing: ${bin}`);
  const child = spawn(bin, [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, stderr: '', stdout: '', exited: null };
  child.stderr.on('data', (d) => (server.stderr += d));
  child.stdout.on('data', (d) => (server.stdout += d));
  child.on('exit', (code, signal) => (server.exited = { code, signal }));
  await waitFor('the server to listen', async () => {
    if (server.exited) {
      throw new Error(`server exited: ${JSON.stringify(server.exited)}\n${server.stderr}`);
    }
    return server.stderr.includes('port: 8080\n') && (await canConnect()) && !server.exited;
  });
  return server;
}

async function stopServer(server) {
  if (!server || server.exited) return;
  server.child.kill('SIGTERM');
  try {
    await waitFor('the server to end', () => server.exited, 3000);
  } catch {
    server.child.kill('SIGKILL');
  }
}

// Writes `text` over the file without truncating it first (the same length or longer), as an
// editor that saves in place does in one write.
function overwrite(file, text) {
  const fd = fs.openSync(file, 'r+');
  try {
    fs.writeSync(fd, text, 0);
  } finally {
    fs.closeSync(fd);
  }
}

// A fresh temporary directory (its name begins with `prefix`) holding `files`: a path below it,
// with / between folders, to the text or bytes of that file.
function tempTree(prefix, files = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  try {
    for (const [name, content] of Object.entries(files)) {
      const file = path.join(root, name);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, content);
    }
  } catch (err) {
    fs.rmSync(root, { recursive: true, force: true });
    throw err;
  }
  return root;
}

// Closes the browser, stops the server and removes the directory, whichever of them exist.
async function tearDown({ browser, server, root }) {
  if (browser) await browser.close().catch(() => {});
  await stopServer(server);
  if (root) fs.rmSync(root, { recursive: true, force: true });
}

// Runs `body({ root, server, browser })` with the server started in a tempTree(prefix, files)
// and Chromium launched. When anything fails, the server's log (and its stdout too when `stdout`
// is set) goes to the test's diagnostics before the error is passed on; the browser, the server
// and the directory are taken down either way.
async function withServer(t, { prefix, files, stdout = false }, body) {
  const root = tempTree(prefix, files);
  let server;
  let browser;
  try {
    server = await startServer(root);
    browser = await launchBrowser();
    return await body({ root, server, browser });
  } catch (err) {
    if (server) {
      t.diagnostic(stdout ? `server log:\n${server.stderr}\nstdout:\n${server.stdout}` : `server log:\n${server.stderr}`);
    }
    throw err;
  } finally {
    await tearDown({ browser, server, root });
  }
}

module.exports = {
  PORT, WAIT_MS, findChromium, launchBrowser, sleep, waitFor, canConnect, startServer, stopServer,
  overwrite, tempTree, tearDown, withServer,
};
