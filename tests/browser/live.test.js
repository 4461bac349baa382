// End-to-end test in headless Chromium: the index leads to a document page in a subdirectory,
// saves of the file (in place, by rename over it, by delete and re-create, by moving it away
// and writing a new one) change the content box without a reload, a page opened through
// "localhost" updates too, and the theme switch survives a reload. The maths library comes from the public network, which test machines
// cannot reach: those requests are aborted, and only the errors that follow from its absence
// are tolerated. Every wait is bounded.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');

const PORT = 8080;
const ORIGIN = `http://127.0.0.1:${PORT}`;
const WAIT_MS = 10000;

// The server's own hosts; everything else (the maths library's CDN) is cut off.
const SERVED_HOSTS = new Set([`127.0.0.1:${PORT}`, `localhost:${PORT}`]);

// Page errors that only say the aborted maths scripts are missing.
const MISSING_MATHS = /renderMathInElement is not defined|katex is not defined/;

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

// True when the server's log holds a stamped line whose message is `message`.
function logged(server, message) {
  return server.stderr
    .split('\n')
    .some((line) => /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /.test(line) && line.slice(20) === message);
}

async function contentText(page) {
  return page.evaluate(() => document.getElementById('content').textContent);
}

test('live updates and the theme switch in a real browser', { timeout: 120000 }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quenzel-browser-'));
  const docDir = path.join(root, 'docs');
  const doc = path.join(docDir, 'guide.md');
  fs.mkdirSync(docDir);
  fs.writeFileSync(path.join(root, 'top.md'), 'top page\n');
  fs.writeFileSync(doc, '# Guide\n\nfirst version\n');

  let server;
  let browser;
  const pageErrors = [];
  let mathsErrors = 0;
  const alerts = [];
  let alertsExpected = false;
  try {
    server = await startServer(root);
    browser = await chromium.launch({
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
    const context = await browser.newContext();
    context.setDefaultTimeout(WAIT_MS);
    await context.route('**/*', (route) => {
      const host = new URL(route.request().url()).host;
      return SERVED_HOSTS.has(host) ? route.continue() : route.abort();
    });

    const watch = (page, label) => {
      page.on('pageerror', (err) => {
        if (MISSING_MATHS.test(err.message)) mathsErrors += 1;
        else pageErrors.push(`${label}: ${err.message}`);
      });
      page.on('dialog', (dialog) => {
        alerts.push({ label, message: dialog.message(), expected: alertsExpected });
        dialog.dismiss().catch(() => {});
      });
    };

    const page = await context.newPage();
    watch(page, '127.0.0.1 page');
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    const updates = [];
    page.on('console', (msg) => {
      if (msg.text() === 'file updated') updates.push(Date.now());
    });

    // The index, then the link to the document in the subdirectory.
    await page.goto(`${ORIGIN}/`);
    assert.equal(await page.title(), 'dir');
    await Promise.all([
      page.waitForURL((url) => url.pathname !== '/'),
      page.getByRole('link', { name: 'docs/guide.md', exact: true }).click(),
    ]);
    assert.equal(await page.title(), 'docs/guide.md');
    assert.match(await contentText(page), /first version/);
    assert.equal(await page.evaluate(() => document.body.className), 'dark');

    // The page's live-update connection reaches the route for its document.
    await waitFor('the websocket log line', () => logged(server, 'websocket docs/guide.md'));
    assert.deepEqual(sockets, [`ws://127.0.0.1:${PORT}/ws/docs%25guide.md`]);
    await page.evaluate(() => {
      window.quenzelMarker = 'same page';
    });
    const samePage = async () =>
      assert.equal(await page.evaluate(() => window.quenzelMarker), 'same page', 'page reloaded');

    // Saved in place. The watch is set up just after the upgrade, so the first save is
    // repeated until it shows (identical content: a later push changes nothing).
    await waitFor('the in-place save to show', async () => {
      fs.writeFileSync(doc, '# Guide\n\nsecond version\n');
      try {
        await page.waitForFunction(
          () => document.getElementById('content').textContent.includes('second version'),
          null,
          { timeout: 1000 },
        );
        return true;
      } catch {
        return false;
      }
    });
    await samePage();
    assert.ok(updates.length >= 1, 'no "file updated" on the console');

    const expectContent = async (text, what) => {
      await page.waitForFunction(
        (t) => document.getElementById('content').textContent.includes(t),
        text,
        { timeout: WAIT_MS },
      ).catch(() => {
        throw new Error(`${what}: content box never showed "${text}"\nlog:\n${server.stderr}`);
      });
      await samePage();
    };

    // Saved by writing a new file and renaming it over the old one.
    const tmp = path.join(docDir, '.guide.md.swp');
    fs.writeFileSync(tmp, '# Guide\n\nthird version\n');
    fs.renameSync(tmp, doc);
    await expectContent('third version', 'rename over');

    // Saved by deleting the file and creating it again.
    fs.unlinkSync(doc);
    await sleep(100);
    fs.writeFileSync(doc, '# Guide\n\nfourth version\n');
    await expectContent('fourth version', 'delete and re-create');

    // Saved by moving the old file away (a backup that lives on) and writing a new one.
    fs.renameSync(doc, path.join(docDir, 'guide.md~'));
    fs.writeFileSync(doc, '# Guide\n\nbackup version\n');
    await expectContent('backup version', 'move away and write anew');
    // The page follows the name, not the old file: writing the backup shows nothing.
    fs.writeFileSync(path.join(docDir, 'guide.md~'), 'the backup changes\n');
    await sleep(300);
    assert.match(await contentText(page), /backup version/);

    // Later saves in place still arrive.
    fs.writeFileSync(doc, '# Guide\n\nfifth version\n');
    await expectContent('fifth version', 'in place after re-create');
    assert.match(await page.evaluate(() => document.getElementById('content').innerHTML),
      /<h1>Guide<\/h1>/);

    // The same document opened through "localhost" follows the file too.
    const local = await context.newPage();
    watch(local, 'localhost page');
    const localSockets = [];
    local.on('websocket', (ws) => localSockets.push(ws.url()));
    await local.goto(`http://localhost:${PORT}/docs%25guide.md`);
    assert.match(await contentText(local), /fifth version/);
    await local.evaluate(() => {
      window.quenzelMarker = 'local page';
    });
    await waitFor('a second websocket log line', () =>
      server.stderr.split('websocket docs/guide.md').length - 1 >= 2);
    await waitFor('the save to show through localhost', async () => {
      fs.writeFileSync(doc, '# Guide\n\nsixth version\n');
      try {
        await local.waitForFunction(
          () => document.getElementById('content').textContent.includes('sixth version'),
          null,
          { timeout: 1000 },
        );
        return true;
      } catch {
        return false;
      }
    });
    assert.equal(await local.evaluate(() => window.quenzelMarker), 'local page');
    // The client connects to the host that served the page.
    assert.deepEqual(localSockets, [`ws://localhost:${PORT}/ws/docs%25guide.md`]);
    await expectContent('sixth version', 'first page alongside the localhost page');
    alertsExpected = true;
    await local.close();
    alertsExpected = false;

    // The theme switch, kept across reloads through local storage.
    const theme = async () =>
      page.evaluate(() => ({
        cls: document.body.className,
        checked: document.getElementById('themeSwitcher').checked,
        stored: localStorage.getItem('theme'),
      }));
    assert.deepEqual(await theme(), { cls: 'dark', checked: false, stored: null });
    await page.click('#themeSwitcher');
    assert.deepEqual(await theme(), { cls: 'light', checked: false, stored: 'light' });
    alertsExpected = true; // the old page's connection ends with the reload
    await page.reload();
    alertsExpected = false;
    assert.deepEqual(await theme(), { cls: 'light', checked: false, stored: 'light' });
    assert.equal(await page.evaluate(() => window.quenzelMarker), undefined);
    await page.click('#themeSwitcher');
    assert.deepEqual(await theme(), { cls: 'dark', checked: true, stored: 'dark' });
    alertsExpected = true;
    await page.reload();
    alertsExpected = false;
    assert.deepEqual(await theme(), { cls: 'dark', checked: false, stored: 'dark' });
    // The index shares the switch and the stored setting.
    await page.evaluate(() => localStorage.setItem('theme', 'light'));
    alertsExpected = true;
    await page.goto(`${ORIGIN}/`);
    alertsExpected = false;
    assert.equal(await page.evaluate(() => document.body.className), 'light');

    t.diagnostic(`tolerated missing-maths errors: ${mathsErrors}; alerts: ${alerts.length}; ` +
      `"file updated" messages: ${updates.length}`);
    assert.deepEqual(pageErrors, [], 'page errors');
    const unexpected = alerts.filter((a) => !a.expected);
    assert.deepEqual(unexpected, [], 'unexpected alerts');
    for (const a of alerts) assert.equal(a.message, 'Connection closed');
  } catch (err) {
    if (server) t.diagnostic(`server log:\n${server.stderr}\nstdout:\n${server.stdout}`);
    throw err;
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopServer(server);
    fs.rmSync(root, { recursive: true, force: true });
  }
});
