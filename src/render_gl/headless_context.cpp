/*
 * Sets up GL rendering without a window: it opens an EGL display, creates a context, and builds
 * two framebuffers, a multisampled one to draw into and a single-sampled one to read from.
 * Creation runs in a fixed order, display, API, config, context, make current, since each step
 * needs the one before. A frame is drawn into the first framebuffer; reading it back resolves it
 * into the second and flips its rows. The destructor gives back the GL objects, the context and
 * the pbuffer, but keeps the display.
 */
#include "render_gl/headless_context.h"

#include <epoxy/egl.h>
#include "render_gl/gl.h"

#include <algorithm>

namespace render_gl {
namespace {

// Tries Mesa's surfaceless platform first, as it needs no display server, and the default display
// if that platform is absent or does not initialise. The extension is asked of EGL_NO_DISPLAY
// because it belongs to the EGL client and has to be known before a display exists.
EGLDisplay openDisplay() {
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  return EGL_NO_DISPLAY;
}

}  // namespace

std::unique_ptr<HeadlessContext> HeadlessContext::create(int width, int height, std::string* error, int samples,
                                                         GlApi api) {
  // `error` may be null; the caller then learns of the failure from the null result alone.
  auto fail = [&](const std::string& why) -> std::unique_ptr<HeadlessContext> {
    if (error) *error = why;
    return nullptr;
  };
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    return fail("image size " + std::to_string(width) + " x " + std::to_string(height) + " is not within 1..8192");
  EGLDisplay d = openDisplay();
  if (d == EGL_NO_DISPLAY) return fail("no EGL display (is Mesa's libegl-mesa0 installed?)");
  auto ctx = std::unique_ptr<HeadlessContext>(new HeadlessContext());
  ctx->display_ = d;
  ctx->api_ = api;
  const bool es = api == GlApi::Es;
  // eglCreateContext makes a context for the API bound at that moment, so this has to come first.
  if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API))
    return fail(es ? "EGL has no OpenGL ES" : "EGL has no desktop OpenGL");
  // A pbuffer-capable config is asked for because the fallback below may need one. No depth or
  // samples are requested: frames go into renderbuffers of our own, not into an EGL surface.
  const EGLint configAttrs[] = {EGL_SURFACE_TYPE,
                                EGL_PBUFFER_BIT,
                                EGL_RENDERABLE_TYPE,
                                es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT,
                                EGL_RED_SIZE,
                                8,
                                EGL_GREEN_SIZE,
                                8,
                                EGL_BLUE_SIZE,
                                8,
                                EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // Finding no match still counts as success for EGL, so `count` is checked as well.
  if (!eglChooseConfig(d, configAttrs, &config, 1, &count) || count == 0)
    return fail(std::string("no EGL configuration for ") + toString(api));
  const EGLint desktopAttrs[] = {
      EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  const EGLint esAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, es ? esAttrs : desktopAttrs);
  if (c == EGL_NO_CONTEXT) return fail(std::string("no ") + toString(api) + " context");
  ctx->context_ = c;
  EGLSurface surface = EGL_NO_SURFACE;
  // With this extension a context can be current without a surface. Otherwise a 1 x 1 pbuffer
  // stands in; its size does not matter, as nothing is drawn into it.
  if (!epoxy_has_egl_extension(d, "EGL_KHR_surfaceless_context")) {
    const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(d, config, pb);
    ctx->surface_ = surface;
  }
  if (!eglMakeCurrent(d, surface, surface, c)) return fail("cannot make the GL context current");
  ctx->width_ = width;
  ctx->height_ = height;
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // glGetString can return null, from which a std::string must not be built.
  ctx->renderer_ = name ? name : "?";
  // Needs the context current and width_ and height_ set. On failure `ctx` is destroyed here and
  // takes the objects made so far with it; names still 0 are ignored by the glDelete calls.
  if (!ctx->makeTargets(samples, error)) return nullptr;
  return ctx;
}

bool HeadlessContext::makeTargets(int samples, std::string* error) {
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  // Asking for 16 samples where the driver allows 8 gives 8; a negative count becomes 0, which
  // means single-sampled storage.
  samples = std::clamp(samples, 0, static_cast<int>(maxSamples));
  glGenRenderbuffers(1, &colorRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRb_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width_, height_);
  glGenRenderbuffers(1, &depthRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
  // Colour and depth must have the same sample count, or the framebuffer is incomplete.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width_, height_);
  glGenFramebuffers(1, &drawFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    if (error) *error = "the offscreen framebuffer is incomplete";
    return false;
  }
  // glReadPixels cannot read a multisampled framebuffer, so a single-sampled copy of the same size
  // and format receives the resolved colour. It needs no depth.
  glGenRenderbuffers(1, &resolveRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, resolveRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
  glGenFramebuffers(1, &resolveFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveRb_);
  // Leaves the drawing framebuffer bound, ready for the first frame.
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  return true;
}

void HeadlessContext::finish() { glFinish(); }

bool HeadlessContext::makeCurrent() {
  const auto s = static_cast<EGLSurface>(surface_ ? surface_ : EGL_NO_SURFACE);
  return eglMakeCurrent(display_, s, s, context_) == EGL_TRUE;
}

void HeadlessContext::readPixels(std::vector<std::uint8_t>& rgba) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
  // Resolving a multisampled source needs equal rectangles and the same colour format on both
  // sides.
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  readFramebuffer(resolveFbo_, width_, height_, rgba, rows_);
  // readFramebuffer leaves resolveFbo_ bound for reading; this puts both the read and the draw
  // binding back on drawFbo_.
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
}

HeadlessContext::~HeadlessContext() {
  if (!display_) return;
  if (context_) {
    glDeleteFramebuffers(1, &drawFbo_);
    glDeleteFramebuffers(1, &resolveFbo_);
    const unsigned rbs[3] = {colorRb_, depthRb_, resolveRb_};
    glDeleteRenderbuffers(3, rbs);
    // A context that is still current is only marked for destruction, so it is released from the
    // thread first.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  if (surface_) eglDestroySurface(display_, surface_);
  // The display stays initialised for the process: terminating it unloads Mesa's driver, which the
  // next context would load again, and leaves what the driver keeps for itself unattributed.
}

}  // namespace render_gl
