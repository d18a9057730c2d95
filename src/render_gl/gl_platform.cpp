/*
 * Asks libepoxy which kind of GL is current, so both functions need a current context, and both
 * ask again on every call.
 */
#include "render_gl/gl_platform.h"

#include <epoxy/gl.h>

namespace render_gl {

std::string shaderPreamble(bool fragment) {
  if (!epoxy_is_desktop_gl()) return fragment ? "#version 300 es\nprecision highp float;\n" : "#version 300 es\n";
  return "#version 330 core\n";
}

void applyPlatformState() {
  if (!epoxy_is_desktop_gl()) return;
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glEnable(GL_PROGRAM_POINT_SIZE);
}

}  // namespace render_gl
