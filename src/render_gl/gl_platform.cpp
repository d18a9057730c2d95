#include "render_gl/gl_platform.h"

#include "render_gl/gl.h"

namespace render_gl {

std::string shaderPreamble(bool fragment) {
  // ES samplers default to low precision; the swarm's float poses need all their bits, in the vertex
  // stage too.
  (void)fragment;
  if (!isDesktopGl())
    return "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2D;\n";
  return "#version 330 core\n";
}

void applyPlatformState() {
#if !defined(__EMSCRIPTEN__)
  if (!isDesktopGl()) return;
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glEnable(GL_PROGRAM_POINT_SIZE);
#endif
}

}  // namespace render_gl
