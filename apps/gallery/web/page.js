// The gallery page: turns the address into the app's command line, shows the app's end and its
// errors on the page, and does for the app what only the page can (motion permission, fullscreen
// and the screen wake lock in the cardboard viewer, the browser's back gesture, WebXR).
//
//   index.html?device=phone|cardboard|headset   the simulated device (phone by default)
//   &tour                                       the built-in tour at the fixed frame time; the
//                                               title becomes "done: exit N" at its end
//   &content=NAME                               a content pack (NAME.js + NAME.data, served with
//                                               the page, possibly in a folder: packs/NAME)
//                                               instead of the built-in demo
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const device = params.get('device') || 'phone';
  const tour = params.has('tour');
  const content = params.get('content');
  const canvas = document.getElementById('canvas');
  const message = document.getElementById('message');
  const status = document.getElementById('status');
  const errors = [];
  let done = false;

  function fatal(text) {
    console.error('gallery page: ' + text);
    const lines = errors.length ? errors.join('\n') + '\n\n' : '';
    message.textContent = 'The gallery cannot run.\n\n' + lines + text;
    message.classList.add('shown');
    status.textContent = '';
    if (!done) {
      done = true;
      document.title = 'done: error';
    }
  }

  const luxmere = {
    device: device,
    started: false,
    wakeLock: 'none',
    firstFrameMs: -1,
    xr: {mode: 'none', poses: 0},
    finished(code) {
      done = true;
      if (code !== 0 && errors.length) {
        message.textContent = 'The gallery stopped (exit ' + code + ').\n\n' + errors.join('\n');
        message.classList.add('shown');
        console.error('gallery page: the gallery stopped with exit code ' + code);
      }
      document.title = 'done: exit ' + code;
    },
    fatal(text) { fatal(text); },
    // The app has drawn its first frame: milliseconds since the page's navigation began.
    firstFrame() {
      luxmere.firstFrameMs = performance.now();
      status.textContent = '';
    },
    // The app's state, row and view direction (what the browser tests read).
    status() { return luxmere.started ? JSON.parse(Module.ccall('luxmere_status', 'string', [], [])) : null; },
    stereo(on) { on ? enterViewer() : leaveViewer(); },
  };
  globalThis.luxmere = luxmere;

  window.addEventListener('error', (e) => {
    let text = e.message || String(e.error);
    if (/Loading data file|NetworkError for|: http/.test(text))
      text = 'Its data file could not be loaded (' + text + ').';
    fatal(text);
  });
  window.addEventListener('unhandledrejection', (e) => fatal(String(e.reason)));

  // Chromium gives no WebGL 2 context: say so instead of a blank canvas.
  canvas.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    fatal('The browser lost the WebGL context.');
  });

  const args = ['--device', device];
  if (tour) args.push('--tour');
  if (content) args.push('--content', '/content/' + content.replace(/.*\//, '').replace(/\.(js|data)$/, ''));
  // A pack's loader is a script that runs in this page, so only packs served beside the page are
  // taken: a relative path of plain names, nothing from another site.
  if (content && !/^([A-Za-z0-9_-]+\/)*[A-Za-z0-9_-]+(\.js|\.data)?$/.test(content)) {
    fatal('content=' + content + ': give the name of a pack served with the page, such as content=mypack or ' +
          'content=packs/mypack (scripts/pack-content makes one); packs from other sites are not loaded.');
    return;
  }

  // A pack's loader asks for its data file by name; it lies beside the loader, wherever that is.
  const packBase = content ? content.replace(/\.(js|data)$/, '') : '';
  const packName = packBase.replace(/.*\//, '');
  globalThis.Module = {
    arguments: args,
    locateFile(file, prefix) {
      if (content && file === packName + '.data') return packBase + '.data';
      return prefix + file;
    },
    canvas: canvas,
    print(text) { console.log(text); },
    printErr(text) {
      errors.push(text);
      console.error(text);
    },
    onAbort(what) { fatal('The program aborted: ' + what); },
    setStatus(text) { if (!done) status.textContent = text; },
    monitorRunDependencies() {},
    onRuntimeInitialized() { luxmere.started = true; },
  };

  // Motion sensors: the phones that ask (iOS) ask on the first tap.
  function askMotionPermission() {
    const D = globalThis.DeviceOrientationEvent;
    if (D && typeof D.requestPermission === 'function')
      D.requestPermission().catch((e) => console.warn('gallery page: no motion permission: ' + e));
  }
  window.addEventListener('touchend', askMotionPermission, {once: true});
  window.addEventListener('click', askMotionPermission, {once: true});

  // The cardboard viewer: fullscreen and a screen wake lock while it is on.
  let wakeLock = null;
  function enterViewer() {
    const el = document.documentElement;
    if (el.requestFullscreen && !document.fullscreenElement)
      el.requestFullscreen({navigationUI: 'hide'}).catch((e) => console.warn('gallery page: no fullscreen: ' + e));
    if (navigator.wakeLock && !wakeLock) {
      luxmere.wakeLock = 'asked';
      navigator.wakeLock.request('screen').then((l) => {
        wakeLock = l;
        luxmere.wakeLock = 'held';
        l.addEventListener('release', () => { luxmere.wakeLock = 'released'; });
      }).catch((e) => {
        luxmere.wakeLock = 'refused';
        console.warn('gallery page: no wake lock: ' + e);
      });
    }
  }
  function leaveViewer() {
    if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen().catch(() => {});
    if (wakeLock) wakeLock.release().catch(() => {});
    wakeLock = null;
  }
  // The wake lock goes when the page is hidden; coming back in the viewer takes it again.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && wakeLock && wakeLock.released) {
      wakeLock = null;
      enterViewer();
    }
  });

  // The browser's back gesture is the app's back key: an entry of our own in the history catches it.
  if (!tour) {
    history.pushState({luxmere: true}, '');
    window.addEventListener('popstate', () => {
      if (luxmere.started) Module.ccall('luxmere_back_gesture', null, [], []);
      history.pushState({luxmere: true}, '');
    });
  }

  // WebXR: the headset's head pose from an XR session: immersive where the browser offers it (on
  // the first tap, as browsers require), inline otherwise.
  async function xrPose(session, space, mode) {
    // Sessions deliver frames only to a layer; the canvas's own WebGL context serves (for an inline
    // session its framebuffer is the canvas's).
    const gl = canvas.getContext('webgl2');
    if (gl) {
      if (mode !== 'inline') await gl.makeXRCompatible();
      session.updateRenderState({baseLayer: new XRWebGLLayer(session, gl)});
    }
    luxmere.xr.mode = mode;
    const onFrame = (t, frame) => {
      const pose = frame.getViewerPose(space);
      if (pose && luxmere.started) {
        const o = pose.transform.orientation;
        // WebXR is right-handed (forward -z), the engine left-handed (forward +z).
        Module.ccall('luxmere_head_pose', null, ['number', 'number', 'number', 'number'], [-o.x, -o.y, o.z, o.w]);
        luxmere.xr.poses++;
      }
      session.requestAnimationFrame(onFrame);
    };
    session.requestAnimationFrame(onFrame);
    session.addEventListener('end', () => { luxmere.xr.mode = 'ended'; });
  }
  async function startXr() {
    const xr = navigator.xr;
    if (!xr) return;
    try {
      if (await xr.isSessionSupported('immersive-vr')) {
        const go = async () => {
          const session = await xr.requestSession('immersive-vr');
          await xrPose(session, await session.requestReferenceSpace('local'), 'immersive-vr');
        };
        window.addEventListener('click', () => go().catch((e) => console.warn('gallery page: ' + e)), {once: true});
        return;
      }
      if (await xr.isSessionSupported('inline')) {
        const session = await xr.requestSession('inline');
        await xrPose(session, await session.requestReferenceSpace('viewer'), 'inline');
      }
    } catch (e) {
      console.warn('gallery page: no XR session: ' + e);
    }
  }
  if (device === 'headset' && !tour) startXr();

  window.addEventListener('resize', () => { if (luxmere.started) Module.ccall('luxmere_resized', null, [], []); });

  function load(src, then) {
    const s = document.createElement('script');
    s.src = src;
    s.onload = then;
    s.onerror = () => fatal('Its script ' + src + ' could not be loaded.');
    document.body.appendChild(s);
  }
  if (content)
    load(packBase + '.js', () => load('gallery.js'));
  else
    load('gallery.js');
})();
