// paint_titles CONTENT_DIR [FONT.ttf]   writes the painting titles that follow the system language:
//   CONTENT_DIR/resources/title.png (English, the fallback), de/title.png, fr/title.png.
// A title is set in the font (DejaVu Serif by default) as light lettering with a soft dark halo on a
// transparent ground, so it reads over any sky.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/image_codec.h"

namespace {

// Mask, halo and image all share these dimensions and index a pixel as y * kWidth + x, so the
// buffers line up element for element.
constexpr int kWidth = 1024;
constexpr int kHeight = 160;

// Decodes UTF-8 into the code points FreeType looks up. The lead byte's high bits give the number
// of continuation bytes, and each of those adds six bits. For "ä", bytes C3 A4: extra is 1, C3 &
// 1F leaves 3, and (3 << 6) | 24 gives E4.
std::vector<std::uint32_t> codepoints(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    std::uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    ++i;
    // The size check ends a sequence cut off by the end of the string instead of reading past it.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    out.push_back(cp);
  }
  return out;
}

// Coverage of `text` rendered at `pixelSize`, centred in a kWidth x kHeight mask (row 0 at the top).
bool renderMask(FT_Face face, std::string_view text, int pixelSize, std::vector<float>& mask) {
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) return false;
  const auto cps = codepoints(text);
  // The whole line is measured before anything is drawn, since centring needs the total width.
  // Advances are in 1/64 pixel, hence the shift by 6.
  long width = 0;
  for (std::uint32_t cp : cps) {
    if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) != 0) return false;
    width += face->glyph->advance.x >> 6;
  }
  // Leaves at least 32 pixels free on each side. Returning before the assign keeps the caller's
  // mask empty when the text is too wide.
  if (width > kWidth - 64) return false;
  mask.assign(static_cast<std::size_t>(kWidth) * kHeight, 0.0f);
  const long ascender = face->size->metrics.ascender >> 6, descender = face->size->metrics.descender >> 6;
  // FreeType's descender is normally negative, so this centres the span from ascender to
  // descender. With 111 and -29 the baseline is (160 + 111 - 29) / 2 = 121, and the line runs from
  // row 10 to row 150.
  const long baseline = (kHeight + ascender + descender) / 2;
  long penX = (kWidth - width) / 2;
  for (std::uint32_t cp : cps) {
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) return false;
    const FT_GlyphSlot g = face->glyph;
    for (unsigned y = 0; y < g->bitmap.rows; ++y)
      for (unsigned x = 0; x < g->bitmap.width; ++x) {
        const long px = penX + g->bitmap_left + static_cast<long>(x);
        const long py = baseline - g->bitmap_top + static_cast<long>(y);
        if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
        // Rows are pitch bytes apart, which may be more than the glyph's width.
        const float v = g->bitmap.buffer[y * static_cast<unsigned>(g->bitmap.pitch) + x] / 255.0f;
        float& m = mask[static_cast<std::size_t>(py) * kWidth + static_cast<std::size_t>(px)];
        // Neighbouring glyph boxes can overlap; taking the maximum stops the empty part of one
        // from erasing the other.
        m = std::max(m, v);
      }
    penX += g->advance.x >> 6;
  }
  return true;
}

// A blurred copy of the mask: the halo behind the letters.
std::vector<float> halo(const std::vector<float>& mask, int radius) {
  std::vector<float> tmp(mask.size()), out(mask.size());
  const float n = static_cast<float>(2 * radius + 1);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float s = 0;
      for (int k = -radius; k <= radius; ++k) s += mask[static_cast<std::size_t>(y) * kWidth + std::clamp(x + k, 0, kWidth - 1)];
      tmp[static_cast<std::size_t>(y) * kWidth + x] = s / n;
    }
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float s = 0;
      for (int k = -radius; k <= radius; ++k) s += tmp[static_cast<std::size_t>(std::clamp(y + k, 0, kHeight - 1)) * kWidth + x];
      // The gain strengthens the thin average that narrow strokes leave; a mean above about 0.45
      // already saturates at 1.
      out[static_cast<std::size_t>(y) * kWidth + x] = std::min(1.0f, s / n * 2.2f);
    }
  return out;
}

// Tries sizes from 120 down in steps of 6 and keeps the first that renderMask accepts. The last
// size tried is 24; if that is too wide as well, the mask is still empty and nothing is written.
bool paint(FT_Face face, std::string_view text, const std::filesystem::path& file) {
  std::vector<float> mask;
  int size = 120;
  while (size > 20 && !renderMask(face, text, size, mask)) size -= 6;
  if (mask.empty()) return false;
  const std::vector<float> glow = halo(mask, 10);
  engine::Image img;
  img.width = kWidth;
  img.height = kHeight;
  img.rgba.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
  const float ink[3] = {0.99f, 0.93f, 0.80f}, shade[3] = {0.10f, 0.07f, 0.16f};
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const float a = mask[i], h = glow[i] * 0.75f;
    // Lettering composited over the halo: with a = 0.5 and h = 0.75, alpha is 0.5 + 0.75 * 0.5 =
    // 0.875.
    const float alpha = a + h * (1.0f - a);
    for (int c = 0; c < 3; ++c) {
      // Dividing by alpha stores straight, not premultiplied, colour; the test avoids 0 / 0 where
      // both layers are empty.
      const float v = alpha > 0 ? (ink[c] * a + shade[c] * h * (1.0f - a)) / alpha : 0.0f;
      img.rgba[i * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    }
    img.rgba[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255));
  }
  std::string error;
  auto png = engine::encodePng(img, &error);
  std::filesystem::create_directories(file.parent_path());
  if (!png || !engine::writeFileAtomic(file.string(), *png)) {
    std::fprintf(stderr, "paint_titles: cannot write %s %s\n", file.string().c_str(), error.c_str());
    return false;
  }
  // A string_view need not end in a null, so the length is passed explicitly.
  std::printf("%s: \"%.*s\" at %d px\n", file.string().c_str(), static_cast<int>(text.size()), text.data(), size);
  return true;
}

}  // namespace

// Exits with 2 on wrong usage, 1 if the font cannot be opened or a title fails, and 0 once all are
// written.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: paint_titles CONTENT_DIR [FONT.ttf]\n");
    return 2;
  }
  const std::string font = argc == 3 ? argv[2] : "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, font.c_str(), 0, &face) != 0) {
    std::fprintf(stderr, "paint_titles: cannot open the font %s\n", font.c_str());
    return 1;
  }
  const std::filesystem::path out = std::filesystem::path(argv[1]) / "resources";
  const struct {
    const char* folder;
    const char* text;
  } titles[] = {{"", "Kelvane at Dusk"}, {"de", "Kelvane in der Dämmerung"}, {"fr", "Kelvane au crépuscule"}};
  bool ok = true;
  // paint stands left of && so that one failed title does not skip the remaining ones.
  for (const auto& t : titles) ok = paint(face, t.text, out / t.folder / "title.png") && ok;
  // The face belongs to the library, so it is released first.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return ok ? 0 : 1;
}
