#include "render_gl/gl_platform.h"

#include "render_gl/gl.h"

namespace render_gl {

std::string shaderPreamble(bool fragment) {
  if (!isDesktopGl()) return fragment ? "#version 300 es\nprecision highp float;\n" : "#version 300 es\n";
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
