#pragma once
// The GL entry points of the renderer, from one place: libepoxy on the desktop (which resolves them
// for whatever context is current, desktop OpenGL 3.3 core or OpenGL ES 3), the OpenGL ES 3.0
// headers in the browser, where WebGL 2 is the context.

#if defined(__EMSCRIPTEN__)
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif

namespace render_gl {

// True on a desktop OpenGL context, false on OpenGL ES and WebGL.
inline bool isDesktopGl() {
#if defined(__EMSCRIPTEN__)
  return false;
#else
  return epoxy_is_desktop_gl();
#endif
}

}  // namespace render_gl
