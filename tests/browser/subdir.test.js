// End-to-end test in headless Chromium: from the index, a document in a subdirectory opens at
// its natural address, and the images it references relatively (Markdown, raw HTML, one level
// further down and one level up) load; its relative link leads to the neighbouring document.
// The maths library comes from the public network, which test machines cannot reach: those
// requests are aborted, and only the errors that follow from its absence are tolerated. Every
// wait is bounded.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { PORT, WAIT_MS, waitFor, withServer } = require('./harness');

const ORIGIN = `http://127.0.0.1:${PORT}`;
const SERVED_HOST = `127.0.0.1:${PORT}`;
const MISSING_MATHS = /renderMathInElement is not defined|katex is not defined/;

// A valid PNG of width x height pixels, all one grey.
function png(width, height) {
  const crcTable = [];
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable.push(c >>> 0);
  }
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // greyscale
  const rows = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0; // filter byte: none
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

test('a document in a subdirectory loads its relative images', { timeout: 120000 }, async (t) => {
  const files = {
    'docs/guide.md': '# Guide\n\n![diagram](img/d.png)\n\n<img id="raw" src="img/e.png" alt="raw">\n\n' +
      '![up](../shared/logo.png)\n\n[the other page](other.md)\n',
    'docs/other.md': '# Other\n\nthe neighbour\n',
    'docs/img/d.png': png(40, 20),
    'docs/img/e.png': png(12, 7),
    'shared/logo.png': png(5, 9),
  };
  await withServer(t, { prefix: 'quenzel-subdir-', files, stdout: true }, async ({ browser }) => {
    const pageErrors = [];
    const failedRequests = [];
    const context = await browser.newContext();
    context.setDefaultTimeout(WAIT_MS);
    await context.route('**/*', (route) => {
      const host = new URL(route.request().url()).host;
      return host === SERVED_HOST ? route.continue() : route.abort();
    });
    const page = await context.newPage();
    page.on('pageerror', (err) => {
      if (!MISSING_MATHS.test(err.message)) pageErrors.push(err.message);
    });
    page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
    page.on('response', (res) => {
      const url = new URL(res.url());
      // The browser's own favicon request is no reference of the page.
      if (url.host === SERVED_HOST && res.status() >= 400 && url.pathname !== '/favicon.ico') {
        failedRequests.push(`${res.status()} ${url.pathname}`);
      }
    });

    // The index links the document by its natural path (in its folder, opened first).
    await page.goto(`${ORIGIN}/`);
    assert.equal(await page.title(), 'dir');
    await page.getByRole('link', { name: 'docs', exact: true }).click();
    const link = page.getByRole('link', { name: 'guide.md', exact: true });
    assert.equal(await link.getAttribute('href'), 'docs/guide.md');
    await Promise.all([
      page.waitForURL((url) => url.pathname === '/docs/guide.md'),
      link.click(),
    ]);
    assert.equal(await page.title(), 'docs/guide.md');

    // Every image resolves against /docs/ and loads with its real size.
    const images = await waitFor('the images to load', async () => {
      const all = await page.evaluate(() =>
        Array.from(document.querySelectorAll('#content img')).map((img) => ({
          src: new URL(img.src).pathname,
          complete: img.complete,
          width: img.naturalWidth,
          height: img.naturalHeight,
        })),
      );
      return all.length === 3 && all.every((i) => i.complete) ? all : null;
    });
    assert.deepEqual(images, [
      { src: '/docs/img/d.png', complete: true, width: 40, height: 20 },
      { src: '/docs/img/e.png', complete: true, width: 12, height: 7 },
      { src: '/shared/logo.png', complete: true, width: 5, height: 9 },
    ]);

    // The relative link opens the neighbouring document.
    await Promise.all([
      page.waitForURL((url) => url.pathname === '/docs/other.md'),
      page.getByRole('link', { name: 'the other page', exact: true }).click(),
    ]);
    assert.equal(await page.title(), 'docs/other.md');
    assert.match(await page.evaluate(() => document.getElementById('content').textContent),
      /the neighbour/);

    assert.deepEqual(failedRequests, [], 'failed requests to the server');
    assert.deepEqual(pageErrors, [], 'page errors');
  });
});
