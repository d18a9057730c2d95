// The browser gallery in Debian's headless Chromium: the three devices' tours print exactly the
// native app's trace and show the gallery; the live page follows the device orientation, touch
// taps and a resize; a broken shader, a missing data file and invalid content end with a message.
//
//   node tests/web/web_tests.js --web build/web --gallery build/release/apps/gallery/gallery --out DIR [--only NAME]
'use strict';
const {execFileSync, spawnSync} = require('child_process');
const fs = require('fs');
const path = require('path');
const b = require('./browser.js');

const opts = {web: path.join(b.root, 'build', 'web'), gallery: path.join(b.root, 'build', 'release', 'apps', 'gallery', 'gallery'),
  out: path.join(b.root, 'build', 'web-test'), only: ''};
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
fs.mkdirSync(opts.out, {recursive: true});

const results = [];
function check(name, ok, detail) {
  results.push({name, ok, detail});
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function status(page) {
  return page.evaluate(() => globalThis.luxmere && globalThis.luxmere.status());
}
async function waitForStatus(page, test, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  let s = null;
  while (Date.now() < end) {
    s = await status(page);
    if (s && test(s)) return s;
    await sleep(100);
  }
  throw new Error(`${what}: not within ${timeoutMs / 1000} s (last status ${JSON.stringify(s)})`);
}
function angleBetween(a, b) {
  const dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const n = Math.hypot(...a) * Math.hypot(...b);
  return Math.acos(Math.max(-1, Math.min(1, dot / n))) * 180 / Math.PI;
}

async function tours(browser, url) {
  for (const device of ['phone', 'cardboard', 'headset']) {
    const native = spawnSync(opts.gallery, ['--tour', '--device', device], {encoding: 'utf8'});
    const want = native.stdout.split('\n');
    if (want[want.length - 1] === '') want.pop();
    const {page, lines} = await b.openPage(browser, 960, 540);
    const t0 = Date.now();
    await page.goto(`${url}index.html?tour&device=${device}`);
    let title;
    try {
      title = await b.waitForTitle(page, (t) => t.startsWith('done'), 300000);
    } catch (e) {
      check(`tour ${device}`, false, e.message + '\n' + lines.error.join('\n'));
      await page.close();
      continue;
    }
    const seconds = (Date.now() - t0) / 1000;
    const got = lines.log;
    let first = -1;
    for (let i = 0; i < Math.max(want.length, got.length); ++i)
      if (want[i] !== got[i]) {
        first = i;
        break;
      }
    check(`tour ${device}: console trace equals gallery --tour --device ${device}`, first < 0 && want.length > 20,
      first < 0 ? `${got.length} lines in ${seconds.toFixed(1)} s`
        : `line ${first + 1}: native '${want[first]}', page '${got[first]}'`);
    check(`tour ${device}: exit code`, title === `done: exit ${native.status}`, `title '${title}', native exit ${native.status}`);
    const png = await page.screenshot();
    fs.writeFileSync(path.join(opts.out, `tour-${device}.png`), png);
    const problems = b.showsGallery(await b.pixelStats(browser, png));
    check(`tour ${device}: the screenshot shows the gallery`, problems.length === 0, problems.join(', '));
    await page.close();
  }
}

async function livePhone(browser, url) {
  const {page, lines} = await b.openPage(browser, 960, 540, async (p) => {
    await p.setViewport({width: 960, height: 540, deviceScaleFactor: 1, hasTouch: true, isMobile: true});
  });
  const cdp = await page.createCDPSession();
  // Held upright, facing north, before the page starts.
  await cdp.send('DeviceOrientation.setDeviceOrientationOverride', {alpha: 0, beta: 90, gamma: 0});
  await page.goto(`${url}index.html?device=phone`);
  try {
    await waitForStatus(page, () => lines.log.some((l) => l.startsWith('gallery running after')), 60000, 'the live gallery starts');
    await b.waitForTitle(page, (t) => t === 'Luxmere gallery - phone - outside', 5000);
    check('live phone: starts, title shows device and state', true, await page.title());
  } catch (e) {
    check('live phone: starts', false, e.message + '\n' + lines.error.join('\n'));
    await page.close();
    return;
  }

  // A tap on the painting left of the centre (the next one along the row) moves the row to it.
  const before = await status(page);
  await page.touchscreen.tap(120, 270);
  let moved = null;
  try {
    moved = await waitForStatus(page, (s) => s.rowTarget !== before.rowTarget, 5000, 'the row moves');
  } catch (e) {
    moved = null;
  }
  const rowLine = lines.log.find((l) => /row target/.test(l));
  check('live phone: a touch tap on a painting moves the row', moved !== null && rowLine !== undefined,
    moved ? `row target ${before.rowTarget} -> ${moved.rowTarget}; console '${rowLine && rowLine.trim()}'`
      : `row target stays ${before.rowTarget}`);
  await sleep(1500);

  // Turning the phone to the left, in small steps as a hand does: the view follows.
  const start = (await status(page)).forward;
  for (let a = 0; a <= 90; a += 3) {
    await cdp.send('DeviceOrientation.setDeviceOrientationOverride', {alpha: a, beta: 90, gamma: 0});
    await sleep(40);
  }
  await sleep(800);
  const turned = (await status(page)).forward;
  const angle = angleBetween(start, turned);
  // Facing north, a turn to the left (alpha grows) looks west: the view's x goes negative.
  check('live phone: the device orientation turns the view', angle > 30 && turned[0] < start[0],
    `forward (${start.map((v) => v.toFixed(2))}) -> (${turned.map((v) => v.toFixed(2))}), ${angle.toFixed(1)} degrees`);

  // Two fingers spreading apart zoom in: the camera's field of view narrows.
  const fovBefore = (await status(page)).fov;
  const point = (id, x) => ({x, y: 270, id, radiusX: 1, radiusY: 1, force: 1});
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [point(0, 430), point(1, 530)]});
  for (let d = 1; d <= 12; ++d) {
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: [point(0, 430 - 15 * d), point(1, 530 + 15 * d)]});
    await sleep(30);
  }
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  await sleep(1000);
  const fovAfter = (await status(page)).fov;
  check('live phone: a two-finger pinch zooms in', fovAfter < fovBefore - 1, `field of view ${fovBefore} -> ${fovAfter} degrees`);

  // A resize: the canvas follows, the gallery goes on drawing.
  await page.setViewport({width: 540, height: 800, deviceScaleFactor: 2, hasTouch: true, isMobile: true});
  let resized = null;
  try {
    resized = await waitForStatus(page, (s) => s.width === 1080 && s.height === 1600, 5000, 'the canvas follows');
    const f = resized.frames;
    resized = await waitForStatus(page, (s) => s.frames > f + 10, 5000, 'frames go on');
  } catch (e) {
    resized = null;
  }
  const png = await page.screenshot();
  fs.writeFileSync(path.join(opts.out, 'live-phone-portrait.png'), png);
  const problems = b.showsGallery(await b.pixelStats(browser, png));
  check('live phone: survives a resize (canvas in device pixels, still drawing)', resized !== null && problems.length === 0,
    resized ? `${resized.width} x ${resized.height}` + (problems.length ? '; ' + problems.join(', ') : '') : 'no');
  check('live phone: no errors on the console', lines.error.filter((l) => !/favicon/.test(l)).length === 0, lines.error.join(' | '));
  await page.close();
}

// The phone put into the cardboard viewer by the corner tap: stereo on, and the page asks for
// fullscreen and a wake lock; the back key takes it out again and lets go of them.
async function liveCardboard(browser, url) {
  const {page, lines} = await b.openPage(browser, 960, 540, async (p) => {
    await p.setViewport({width: 960, height: 540, deviceScaleFactor: 1, hasTouch: true, isMobile: true});
  });
  await page.goto(`${url}index.html?device=phone`);
  try {
    await waitForStatus(page, () => lines.log.some((l) => l.startsWith('gallery running after')), 60000, 'the live gallery starts');
    await page.touchscreen.tap(20, 525);
    const s = await waitForStatus(page, (x) => x.stereo, 5000, 'stereo on after the corner tap');
    await sleep(500);
    const page1 = await page.evaluate(() => ({fullscreen: Boolean(document.fullscreenElement), wakeLock: globalThis.luxmere.wakeLock}));
    const title = await page.title();
    check('live phone: in the viewer the title names the cardboard device', title === 'Luxmere gallery - cardboard - outside', title);
    check('live phone: the corner tap enters the cardboard viewer with fullscreen and a wake lock',
      s.stereo && page1.fullscreen && page1.wakeLock === 'held', `stereo ${s.stereo}, fullscreen ${page1.fullscreen}, wake lock ${page1.wakeLock}` +
        (lines.warn.length ? '; ' + lines.warn.join(' | ') : ''));
    await page.keyboard.press('Escape');
    const off = await waitForStatus(page, (x) => !x.stereo, 5000, 'stereo off after the back key');
    await sleep(500);
    const page2 = await page.evaluate(() => ({fullscreen: Boolean(document.fullscreenElement), wakeLock: globalThis.luxmere.wakeLock}));
    check('live phone: the back key leaves the viewer and lets go of fullscreen and the wake lock',
      !off.stereo && !page2.fullscreen && page2.wakeLock !== 'held', `fullscreen ${page2.fullscreen}, wake lock ${page2.wakeLock}`);
  } catch (e) {
    check('live phone: cardboard viewer', false, e.message + '\n' + lines.error.join('\n'));
  }
  await page.close();
}

async function liveHeadsetXr(browser, url) {
  const {page, lines} = await b.openPage(browser, 960, 540);
  await page.goto(`${url}index.html?device=headset`);
  const hasXr = await page.evaluate(() => Boolean(navigator.xr));
  if (!hasXr) {
    console.log('skip live headset: this Chromium has no navigator.xr, so no XR session can be tested');
    await page.close();
    return;
  }
  try {
    await waitForStatus(page, () => lines.log.some((l) => l.startsWith('gallery running after')), 60000, 'the live gallery starts');
    const xr = await page.evaluate(async () => {
      for (let i = 0; i < 50 && globalThis.luxmere.xr.poses === 0; ++i) await new Promise((r) => setTimeout(r, 100));
      return globalThis.luxmere.xr;
    });
    check('live headset: an inline XR session starts and feeds the head pose', xr.mode === 'inline' && xr.poses > 0,
      `mode ${xr.mode}, ${xr.poses} poses` + (lines.warn.length ? '; ' + lines.warn.join(' | ') : ''));
  } catch (e) {
    check('live headset: starts', false, e.message + '\n' + lines.error.join('\n'));
  }
  await page.close();
}

// The page ends with `expect` on the page and on the console, and a title that says it ended.
async function expectMessage(browser, name, pageUrl, expect, prepare) {
  const {page, lines} = await b.openPage(browser, 960, 540, prepare);
  await page.goto(pageUrl);
  let title = '';
  try {
    title = await b.waitForTitle(page, (t) => t.startsWith('done'), 60000);
  } catch (e) {
    title = e.message;
  }
  const shown = await page.evaluate(() => {
    const m = document.getElementById('message');
    return m.classList.contains('shown') ? m.textContent : '';
  });
  const onConsole = lines.error.some((l) => expect.test(l));
  check(`${name}: a message on the page and on the console`, expect.test(shown) && onConsole,
    `title '${title}'; page '${shown.replace(/\s+/g, ' ').slice(0, 160)}'; console ${onConsole ? 'has it' : 'lacks it: ' + lines.error.join(' | ')}`);
  fs.writeFileSync(path.join(opts.out, `error-${name.replace(/ /g, '-')}.png`), await page.screenshot());
  await page.close();
}

async function packsAndErrors(browser, url) {
  // A shader that does not compile: the driver's verdict is overridden for the first fragment shader.
  await expectMessage(browser, 'broken shader', `${url}index.html?device=phone`, /cannot draw: .*shader|compile/i, async (p) => {
    await p.evaluateOnNewDocument(() => {
      const C = WebGL2RenderingContext.prototype;
      const real = C.getShaderParameter, realLog = C.getShaderInfoLog;
      let broken = null;
      C.getShaderParameter = function (s, what) {
        if (what === this.COMPILE_STATUS && broken === null && real.call(this, s, this.SHADER_TYPE) === this.FRAGMENT_SHADER) broken = s;
        if (what === this.COMPILE_STATUS && s === broken) return false;
        return real.call(this, s, what);
      };
      C.getShaderInfoLog = function (s) { return s === broken ? 'ERROR: 0:1: injected compile failure' : realLog.call(this, s); };
    });
  });

  // The page's folder without its data file.
  const noData = path.join(opts.out, 'site-without-data');
  fs.rmSync(noData, {recursive: true, force: true});
  fs.mkdirSync(noData);
  for (const f of fs.readdirSync(opts.web)) if (f !== 'gallery.data') fs.copyFileSync(path.join(opts.web, f), path.join(noData, f));
  const srv = await b.serve(noData);
  await expectMessage(browser, 'missing data file', `${srv.url}index.html?device=phone`, /data file/i);
  srv.stop();

  // A content pack whose gallery file is not valid.
  const bad = path.join(opts.out, 'broken-content');
  fs.rmSync(bad, {recursive: true, force: true});
  fs.cpSync(path.join(b.root, 'content', 'demo'), bad, {recursive: true});
  fs.writeFileSync(path.join(bad, 'gallery.json'), '{"scenes": [ this is not JSON');
  execFileSync(path.join(b.root, 'scripts', 'pack-content'), [bad, 'broken', opts.web], {stdio: 'ignore'});
  await expectMessage(browser, 'content error', `${url}index.html?device=phone&content=broken`, /not valid/);
  for (const f of ['broken.js', 'broken.data']) fs.rmSync(path.join(opts.web, f), {force: true});

  // A good pack in a folder beside the page: its tour is the native tour of the same folder.
  const packs = path.join(opts.web, 'packs');
  execFileSync(path.join(b.root, 'scripts', 'pack-content'), [path.join(b.root, 'content', 'demo'), 'demo2', packs], {stdio: 'ignore'});
  const native = spawnSync(opts.gallery, ['--tour', '--device', 'phone', '--content', path.join(b.root, 'content', 'demo')], {encoding: 'utf8'});
  const want = native.stdout.replace(path.join(b.root, 'content', 'demo'), '/content/demo2').split('\n').filter((l) => l !== '');
  {
    const {page, lines} = await b.openPage(browser, 960, 540);
    await page.goto(`${url}index.html?tour&device=phone&content=packs/demo2`);
    let title = '';
    try {
      title = await b.waitForTitle(page, (t) => t.startsWith('done'), 300000);
    } catch (e) {
      title = e.message;
    }
    const same = lines.log.length === want.length && lines.log.every((l, i) => l === want[i]);
    check('content pack: its tour equals gallery --tour --content on the same folder', same && title === 'done: exit 0',
      `title '${title}', ${lines.log.length} lines against ${want.length}` + (same ? '' : `; first page line '${lines.log[0]}', native '${want[0]}'`));
    await page.close();
  }
  fs.rmSync(packs, {recursive: true, force: true});

  // A pack from another site would run its loader in the page: refused with a message.
  await expectMessage(browser, 'foreign content pack', `${url}index.html?content=https://example.invalid/pack`,
    /packs from other sites are not loaded/);

  // A page that is hidden pauses the engine, shown again it resumes.
  const {page} = await b.openPage(browser, 960, 540);
  await page.goto(`${url}index.html?device=phone`);
  await waitForStatus(page, (s) => s.frames > 5, 60000, 'the page runs');
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', {configurable: true, get: () => h});
    Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => (h ? 'hidden' : 'visible')});
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  const hidden = await status(page);
  await setHidden(false);
  const shown = await status(page);
  check('page hidden and shown: the engine pauses and resumes', hidden.paused === true && shown.paused === false,
    `paused ${hidden.paused} when hidden, ${shown.paused} when shown`);
  await page.close();
}

// The page server hands out the served folder's files and nothing else.
async function server(browser, url) {
  const http = require('http');
  const get = (p, method = 'GET') => new Promise((resolve) => {
    const u = new URL(url);
    const req = http.request({host: u.hostname, port: u.port, path: p, method}, (res) => {
      res.resume();
      resolve({code: res.statusCode, type: res.headers['content-type']});
    });
    req.on('error', (e) => resolve({code: -1, type: e.message}));
    req.end();
  });
  const cases = [
    ['/', 200, /text\/html/], ['/gallery.wasm', 200, /application\/wasm/], ['/nothing-here.js', 404, null],
    ['/../../../../etc/passwd', 404, null], ['/%2e%2e/%2e%2e/%2e%2e/etc/passwd', 404, null], ['/%zz', 400, null],
  ];
  for (const [p, code, type] of cases) {
    const r = await get(p);
    check(`page server: GET ${p}`, r.code === code && (!type || type.test(r.type)), `${r.code} ${r.type || ''}`);
  }
  const post = await get('/index.html', 'POST');
  check('page server: POST is refused', post.code === 405, String(post.code));
}

(async () => {
  const srv = await b.serve(opts.web);
  const browser = await b.launch();
  const suites = {server, tours, livePhone, liveCardboard, liveHeadsetXr, packsAndErrors};
  try {
    for (const [name, fn] of Object.entries(suites)) {
      if (opts.only && opts.only !== name) continue;
      try {
        await fn(browser, srv.url);
      } catch (e) {
        check(name, false, e.stack);
      }
    }
  } finally {
    await browser.close();
    srv.stop();
  }
  const failed = results.filter((r) => !r.ok);
  console.log(`web tests: ${results.length - failed.length} of ${results.length} checks passed`);
  process.exit(failed.length || results.length === 0 ? 1 : 0);
})();
