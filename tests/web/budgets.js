// Prints the browser build's budgets with their figures: the .wasm (plain and gzipped), the packed
// demo, the first frame after page load in headless Chromium, and the steady frame of the phone at
// 1280 x 720 in the page (WebGL 2 on SwiftShader) beside the native app's on Mesa's llvmpipe
// (render_gl_bench's BM_GalleryFrame, the same scene, size and device).
//
//   node tests/web/budgets.js --web build/web --bench build/release/bench/render_gl_bench
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const {spawnSync} = require('child_process');
const b = require('./browser.js');

const opts = {web: path.join(b.root, 'build', 'web'), bench: path.join(b.root, 'build', 'release', 'bench', 'render_gl_bench')};
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const MiB = 1024 * 1024;
const rows = [];
function row(what, value, limit, unit) {
  const over = limit !== null && value > limit;
  rows.push({what, value, limit, unit, over});
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

async function main() {
  const wasm = fs.readFileSync(path.join(opts.web, 'gallery.wasm'));
  const data = fs.statSync(path.join(opts.web, 'gallery.data')).size;
  row('gallery.wasm', wasm.length / MiB, 3, 'MiB');
  row('gallery.wasm gzipped (-9)', zlib.gzipSync(wasm, {level: 9}).length / MiB, 1, 'MiB');
  row('gallery.data (demo and font)', data / MiB, 3, 'MiB');

  const srv = await b.serve(opts.web);
  const browser = await b.launch();
  try {
    const first = [];
    for (let i = 0; i < 3; ++i) {
      const {page} = await b.openPage(browser, 1280, 720);
      await page.goto(`${srv.url}index.html?device=phone`);
      const ms = await page.waitForFunction(() => globalThis.luxmere && globalThis.luxmere.firstFrameMs >= 0 && globalThis.luxmere.firstFrameMs,
        {timeout: 60000});
      first.push(await ms.jsonValue());
      await page.close();
    }
    row('first frame after page load (median of 3)', median(first) / 1000, 5, 's');

    const {page, lines} = await b.openPage(browser, 1280, 720);
    await page.goto(`${srv.url}index.html?device=phone`);
    const end = Date.now() + 60000;
    while (!lines.log.some((l) => l.startsWith('gallery running after')) && Date.now() < end) await sleep(100);
    await sleep(500);
    const measure = async (draw) => {
      const samples = [];
      for (let i = 0; i < 5; ++i) {
        samples.push(await page.evaluate((d) => Module.ccall('luxmere_measure_frames', 'number', ['number', 'number'], [60, d]), draw));
        await sleep(50);
      }
      return median(samples);
    };
    const web = await measure(1);
    const simulation = await measure(0);
    rows.push({what: 'steady frame, phone, 1280 x 720, page (WebGL 2, SwiftShader)', value: web, limit: null, unit: 'ms'});
    rows.push({what: '  of which the step without drawing (WebAssembly)', value: simulation, limit: null, unit: 'ms'});

    let native = null;
    if (fs.existsSync(opts.bench)) {
      const r = spawnSync(opts.bench, ['--benchmark_filter=^BM_GalleryFrame$', '--benchmark_format=json', '--benchmark_min_time=1'],
        {encoding: 'utf8'});
      try {
        const j = JSON.parse(r.stdout);
        const bm = j.benchmarks.find((x) => x.name === 'BM_GalleryFrame');
        native = bm.time_unit === 'ms' ? bm.real_time : bm.real_time / 1e6;
      } catch (e) {
        console.error(`budgets: render_gl_bench gave no figure: ${r.stderr || e.message}`);
      }
    } else {
      console.error(`budgets: ${opts.bench} is missing (scripts/build build/release release render_gl_bench)`);
    }
    if (native !== null) {
      rows.push({what: 'steady frame, phone, 1280 x 720, native (OpenGL 3.3, llvmpipe)', value: native, limit: null, unit: 'ms'});
      row('page frame / native frame', web / native, 2, 'x');
    }
    await page.close();
  } finally {
    await browser.close();
    srv.stop();
  }
  console.log('web budgets:');
  for (const r of rows) {
    const v = r.value.toFixed(r.unit === 'MiB' ? 2 : r.unit === 'x' ? 2 : 3);
    const lim = r.limit === null ? '' : `  (budget ${r.limit} ${r.unit}${r.over ? ': OVER' : ''})`;
    console.log(`  ${r.what.padEnd(64)} ${v.padStart(8)} ${r.unit}${lim}`);
  }
  return rows.some((r) => r.over) ? 1 : 0;
}

main().then((code) => process.exit(process.argv.includes('--strict') ? code : 0), (e) => {
  console.error(e.stack);
  process.exit(1);
});
