/*
 * Reads a framebuffer's pixels into `rows` as GL delivers them, then copies row by row into `rgba`
 * in reverse order, so `rgba` and `rows` must be two different vectors.
 */
#include "render_gl/gl_context.h"

#include <cstring>

#include "render_gl/gl.h"

namespace render_gl {

const char* toString(GlApi api) { return api == GlApi::Es ? "OpenGL ES 3.0" : "OpenGL 3.3 core"; }

void readFramebuffer(unsigned framebuffer, int width, int height, std::vector<std::uint8_t>& rgba,
                     std::vector<std::uint8_t>& rows) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  rows.resize(row * static_cast<std::size_t>(height));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  // Keeps GL from padding rows, as the `row` stride assumes: with alignment 8, a width of 3 would
  // take 16 bytes, not 12.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  rgba.resize(rows.size());
  // GL's first row is the bottom one.
  for (int y = 0; y < height; ++y)
    std::memcpy(rgba.data() + static_cast<std::size_t>(y) * row,
                rows.data() + static_cast<std::size_t>(height - 1 - y) * row, row);
}

}  // namespace render_gl
