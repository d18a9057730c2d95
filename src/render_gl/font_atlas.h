#pragma once
// A font rasterised once into a single-channel atlas (FreeType), and text laid out as quads.
//
// The atlas holds printable ASCII and Latin-1; other characters show as '?'. Layout works in
// "line units": one line is 1.0 high, the baseline of the first line at y = -ascent, x growing to
// the right; callers scale the result to their text size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/text_mesh.h"

namespace render_gl {

struct GlyphQuad {
  engine::Vec2 min, max;      // position in line units
  engine::Vec2 uvMin, uvMax;  // in the atlas (v grows upwards)
};

class FontAtlas {
 public:
  // Rasterises the font file at `pixelSize`; false with `error` set when FreeType cannot read it.
  bool load(const std::string& path, int pixelSize, std::string* error);
  bool loaded() const { return !pixels_.empty(); }

  int width() const { return width_; }
  int height() const { return height_; }
  // Coverage, row 0 at the bottom (texture convention).
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  // Lays out UTF-8 `text` ('\n' breaks lines) with the anchor and alignment of a text mesh.
  // Quads are appended to `out`.
  void layout(std::string_view text, engine::TextAnchor anchor, engine::TextAlignment alignment, float lineSpacing,
              std::vector<GlyphQuad>& out) const;
  // Width of one line in line units.
  float lineWidth(std::string_view line) const;

  // The first font of the usual system places that exists (DejaVu Sans from fonts-dejavu-core).
  static std::string defaultFontPath();

 private:
  struct Glyph {
    bool present = false;
    float advance = 0;          // line units
    engine::Vec2 offset, size;  // bitmap placement from the pen, line units
    engine::Vec2 uvMin, uvMax;
  };
  const Glyph& glyph(std::uint32_t codepoint) const;

  int width_ = 0;
  int height_ = 0;
  float ascent_ = 0.8f;
  std::vector<std::uint8_t> pixels_;
  std::vector<Glyph> glyphs_;  // indexed by code point, 0..255
};

}  // namespace render_gl
