// What the browser tests share: the page server, Debian's Chromium through puppeteer-core, the
// page's console, and a look at a screenshot's pixels.
'use strict';
const {spawn} = require('child_process');
const path = require('path');
const root = path.resolve(__dirname, '..', '..');
// scripts/puppeteer installs it into the build tree.
const puppeteer = require(path.join(root, 'build', 'tools', 'puppeteer', 'node_modules', 'puppeteer-core'));

// Starts scripts/serve-web on a free loopback port for `dir`; resolves to {url, stop}.
function serve(dir) {
  return new Promise((resolve, reject) => {
    const p = spawn(path.join(root, 'scripts', 'serve-web'), ['--port', '0', '--dir', dir], {stdio: ['ignore', 'pipe', 'inherit']});
    let out = '';
    p.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/at (http:\/\/[^ \n]+)/);
      if (m) resolve({url: m[1], stop: () => p.kill()});
    });
    p.on('exit', (code) => reject(new Error(`serve-web ended (${code}): ${out}`)));
  });
}

function chromiumPath() {
  return process.env.CHROMIUM || '/usr/bin/chromium';
}

async function launch() {
  return puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
      '--enable-features=WebXR', '--autoplay-policy=no-user-gesture-required', '--disable-background-timer-throttling',
      '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows'],
    protocolTimeout: 600000,
  });
}

// A page whose console lines (log: the app's standard output, error: its errors) are kept.
async function openPage(browser, width = 960, height = 540, prepare = null) {
  const page = await browser.newPage();
  await page.setViewport({width, height, deviceScaleFactor: 1});
  const lines = {log: [], error: [], warn: []};
  page.on('console', (m) => {
    const t = m.type() === 'warning' ? 'warn' : m.type();
    (lines[t] || (lines[t] = [])).push(m.text());
  });
  page.on('pageerror', (e) => lines.error.push('page error: ' + e.message));
  if (prepare) await prepare(page);
  return {page, lines};
}

async function waitForTitle(page, test, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const t = await page.title();
    if (test(t)) return t;
    if (Date.now() > end) throw new Error(`title still '${t}' after ${timeoutMs / 1000} s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Pixel statistics of a PNG screenshot, decoded by the browser itself.
async function pixelStats(browser, png) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const n = c.width * c.height;
      let magenta = 0, dark = 0, sum = 0, sum2 = 0;
      const buckets = new Set();
      for (let i = 0; i < d.length; i += 4) {
        const r = d[i], gg = d[i + 1], b = d[i + 2];
        if (r > 200 && b > 200 && gg < 60) magenta++;
        if (r + gg + b < 24) dark++;
        const l = 0.3 * r + 0.59 * gg + 0.11 * b;
        sum += l;
        sum2 += l * l;
        buckets.add((r >> 4) << 8 | (gg >> 4) << 4 | (b >> 4));
      }
      const mean = sum / n;
      return {width: c.width, height: c.height, magenta: magenta / n, dark: dark / n, mean,
        stddev: Math.sqrt(Math.max(0, sum2 / n - mean * mean)), colours: buckets.size};
    }, png.toString('base64'));
  } finally {
    await page.close();
  }
}

// The gallery is on the picture: many colours and real contrast, little magenta (the renderer's
// colour for a missing shader) and not all black.
function showsGallery(s) {
  const problems = [];
  if (s.colours < 40) problems.push(`only ${s.colours} colours`);
  if (s.stddev < 8) problems.push(`contrast ${s.stddev.toFixed(1)}`);
  if (s.dark > 0.9) problems.push(`${(100 * s.dark).toFixed(0)}% black`);
  if (s.magenta > 0.01) problems.push(`${(100 * s.magenta).toFixed(1)}% magenta`);
  return problems;
}

module.exports = {root, serve, launch, openPage, waitForTitle, pixelStats, showsGallery};
