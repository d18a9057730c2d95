/*
 * Rasterises the printable Latin-1 characters of one font into a single-channel atlas with
 * FreeType, then turns UTF-8 text into textured quads. A successful load must come first, as it
 * fills the pixels and the glyph table that measuring and layout read. Glyph metrics are stored as
 * fractions of the font's line height, so layout works in line units whatever the pixel size.
 * Measuring and placing share the same decoder and glyph lookup, so alignment matches what is
 * drawn.
 */
#include "render_gl/font_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>

namespace render_gl {
namespace {

// Decodes one UTF-8 sequence at text[i], advancing i; malformed bytes read as '?'.
std::uint32_t nextCodepoint(std::string_view text, std::size_t& i) {
  // The caller must ensure i < text.size(); at least one byte is consumed, so loops over a string
  // end.
  const auto b = static_cast<unsigned char>(text[i++]);
  if (b < 0x80) return b;
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return '?';
  // The mask keeps the lead byte's payload bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 233.
  std::uint32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so it is decoded next as a start of its own.
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return '?';
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return cp;
}

}  // namespace

std::string FontAtlas::defaultFontPath() {
  for (const char* p : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf",
                        "/usr/share/fonts/dejavu/DejaVuSans.ttf"})
    if (std::filesystem::exists(p)) return p;
  // An empty path makes load fail with its error message.
  return {};
}

// Members are written only once the face has opened, so a failed load keeps the previous atlas.
bool FontAtlas::load(const std::string& path, int pixelSize, std::string* error) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) {
    if (error) *error = "FreeType could not start";
    return false;
  }
  FT_Face face = nullptr;
  if (path.empty() || FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
    if (error) *error = "cannot read the font '" + path + "'";
    FT_Done_FreeType(lib);
    return false;
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
  // FreeType reports these metrics in 1/64 pixel: a height of 1216 is 19 pixels, and an advance of
  // 640 becomes 10 / 19 of a line.
  const float lineHeight = static_cast<float>(face->size->metrics.height) / 64.0f;
  ascent_ = static_cast<float>(face->size->metrics.ascender) / 64.0f / lineHeight;

  // Shelf packing into a square atlas; 16 x 16 cells of the pixel size always suffice.
  width_ = height_ = 16 * (pixelSize + 4);
  std::vector<std::uint8_t> top(static_cast<std::size_t>(width_) * height_, 0);  // row 0 at the top
  glyphs_.assign(256, Glyph{});
  int penX = 1, penY = 1, rowH = 0;
  for (std::uint32_t cp = 32; cp < 256; ++cp) {
    // Skips DEL and the C1 control codes.
    if (cp >= 127 && cp < 160) continue;
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const int w = static_cast<int>(g->bitmap.width), h = static_cast<int>(g->bitmap.rows);
    // With a width of 576, a 16-wide glyph at penX 560 reaches 577 and starts a new shelf below
    // the tallest glyph of this one.
    if (penX + w + 1 >= width_) {
      penX = 1;
      penY += rowH + 1;
      rowH = 0;
    }
    if (penY + h + 1 >= height_) break;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        top[static_cast<std::size_t>(penY + y) * width_ + penX + x] = g->bitmap.buffer[y * g->bitmap.pitch + x];
    Glyph& gl = glyphs_[cp];
    gl.present = true;
    gl.advance = static_cast<float>(g->advance.x) / 64.0f / lineHeight;
    // The offset runs from the pen on the baseline to the bitmap's lower left corner: top 10 with
    // 13 rows gives -3, a descender.
    gl.offset = {static_cast<float>(g->bitmap_left) / lineHeight, static_cast<float>(g->bitmap_top - h) / lineHeight};
    gl.size = {static_cast<float>(w) / lineHeight, static_cast<float>(h) / lineHeight};
    // Atlas rows are flipped below, so v = 1 - row / height.
    gl.uvMin = {static_cast<float>(penX) / width_, 1.0f - static_cast<float>(penY + h) / height_};
    gl.uvMax = {static_cast<float>(penX + w) / width_, 1.0f - static_cast<float>(penY) / height_};
    penX += w + 1;
    rowH = std::max(rowH, h);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  // Row 0 becomes the bottom row, as OpenGL expects and the v coordinates assume.
  pixels_.resize(top.size());
  for (int y = 0; y < height_; ++y)
    std::copy_n(top.begin() + static_cast<std::ptrdiff_t>(y) * width_, width_,
                pixels_.begin() + static_cast<std::ptrdiff_t>(height_ - 1 - y) * width_);
  return true;
}

const FontAtlas::Glyph& FontAtlas::glyph(std::uint32_t cp) const {
  if (cp < glyphs_.size() && glyphs_[cp].present) return glyphs_[cp];
  // Needs a loaded table, since the fallback is indexed unchecked.
  return glyphs_['?'];
}

float FontAtlas::lineWidth(std::string_view line) const {
  float w = 0;
  for (std::size_t i = 0; i < line.size();) w += glyph(nextCodepoint(line, i)).advance;
  return w;
}

// Quads are appended to out, with the anchor point at the origin and y upwards.
void FontAtlas::layout(std::string_view text, engine::TextAnchor anchor, engine::TextAlignment alignment,
                       float lineSpacing, std::vector<GlyphQuad>& out) const {
  if (glyphs_.empty()) return;
  // Lines and the block's size first, for the anchor.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A trailing line break does not add a visible line.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  float blockW = 0;
  for (auto l : lines) blockW = std::max(blockW, lineWidth(l));
  const float blockH = static_cast<float>(lines.size()) * lineSpacing;
  const engine::Vec2 pivot = engine::anchorPivot(anchor);
  // With pivot (0.5, 0.5), a block 4 wide and 2 high has left = -2 and topY = 1.
  const float left = -pivot.x * blockW;
  const float topY = (1.0f - pivot.y) * blockH;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const float w = lineWidth(lines[li]);
    float x = left;
    if (alignment == engine::TextAlignment::Center) x += (blockW - w) * 0.5f;
    if (alignment == engine::TextAlignment::Right) x += blockW - w;
    const float baseline = topY - static_cast<float>(li) * lineSpacing - ascent_;
    for (std::size_t i = 0; i < lines[li].size();) {
      const Glyph& g = glyph(nextCodepoint(lines[li], i));
      // Glyphs without a bitmap, such as the space, emit no quad but still advance the pen.
      if (g.size.x > 0 && g.size.y > 0) {
        GlyphQuad q;
        q.min = {x + g.offset.x, baseline + g.offset.y};
        q.max = {q.min.x + g.size.x, q.min.y + g.size.y};
        q.uvMin = g.uvMin;
        q.uvMax = g.uvMax;
        out.push_back(q);
      }
      x += g.advance;
    }
  }
}

}  // namespace render_gl
