#include "worlds/painting_palette.h"

#include <algorithm>
#include <cmath>
#include <vector>

using engine::Color;
using engine::Texture;

namespace worlds {
namespace {

Color mix(Color a, Color b, float t) {
  return Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f);
}

float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The painting reduced to w x h cells, each the average of its pixels: a cheap wide blur.
struct Reduced {
  int w = 0, h = 0;
  std::vector<Color> cells;
  std::vector<Color> rows;  // the average of every cell row

  Reduced(const Texture& p, int width, int height) : w(width), h(height), cells(std::size_t(width) * height) {
    const int pw = std::max(p.width(), 1), ph = std::max(p.height(), 1);
    for (int cy = 0; cy < h; ++cy)
      for (int cx = 0; cx < w; ++cx) {
        const int x0 = cx * pw / w, x1 = std::max(x0 + 1, (cx + 1) * pw / w);
        const int y0 = cy * ph / h, y1 = std::max(y0 + 1, (cy + 1) * ph / h);
        float r = 0, g = 0, b = 0;
        int n = 0;
        // Every second pixel is enough for an average.
        for (int y = y0; y < y1; y += 2)
          for (int x = x0; x < x1; x += 2) {
            const Color c = p.getPixel(x, y);
            // Transparent parts of a layer image say nothing about its colours.
            const float a = c.a;
            r += c.r * a;
            g += c.g * a;
            b += c.b * a;
            n += a > 0.0f ? 1 : 0;
          }
        const float k = n ? 1.0f / static_cast<float>(n) : 0.0f;
        cells[std::size_t(cy) * w + cx] = Color(r * k, g * k, b * k, 1);
      }
    // A row's colour is its cell of median brightness: a moon, a sun or a lit window in the row
    // does not tint the whole sky.
    rows.resize(std::size_t(h));
    std::vector<Color> line(static_cast<std::size_t>(w));
    for (int cy = 0; cy < h; ++cy) {
      std::copy_n(cells.begin() + std::ptrdiff_t(cy) * w, w, line.begin());
      auto brightness = [](const Color& c) { return c.r * 0.3f + c.g * 0.59f + c.b * 0.11f; };
      std::nth_element(line.begin(), line.begin() + w / 2, line.end(),
                       [&](const Color& a, const Color& b) { return brightness(a) < brightness(b); });
      rows[std::size_t(cy)] = line[std::size_t(w / 2)];
    }
  }

  // Bilinear between cell centres; x and y in 0..1 (y from the bottom), clamped.
  Color at(float x, float y) const {
    const float fx = std::clamp(x * w - 0.5f, 0.0f, w - 1.0f), fy = std::clamp(y * h - 0.5f, 0.0f, h - 1.0f);
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float tx = fx - x0, ty = fy - y0;
    auto c = [&](int cx, int cy) { return cells[std::size_t(cy) * w + cx]; };
    return mix(mix(c(x0, y0), c(x1, y0), tx), mix(c(x0, y1), c(x1, y1), tx), ty);
  }
  Color row(float y) const {
    const float fy = std::clamp(y * h - 0.5f, 0.0f, h - 1.0f);
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, h - 1);
    return mix(rows[std::size_t(y0)], rows[std::size_t(y1)], fy - y0);
  }
};

// A smooth pseudo-random value in 0..1 on a lattice of period `period` (so tiles stay seamless).
float hash(int x, int y) {
  unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xffffu) / 65535.0f;
}
float noise(float x, float y, int period) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float tx = x - x0, ty = y - y0;
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  auto v = [&](int a, int b) { return hash(((a % period) + period) % period, ((b % period) + period) % period); };
  const float top = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * sx;
  const float bottom = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * sx;
  return top + (bottom - top) * sy;
}

constexpr int kSkyW = 512, kSkyH = 256, kGroundS = 256;

// The clouds and the ground's patches and grain do not depend on the painting: they are computed
// once per process, and each world only mixes its colours with them.
struct NoiseFields {
  std::vector<float> skyShade;     // per sky pixel: the cloud's brightness factor
  std::vector<float> groundBlend;  // per ground pixel: how far from the near colour towards the far one
  std::vector<float> groundShade;  // per ground pixel: the grain's brightness factor
  NoiseFields()
      : skyShade(std::size_t(kSkyW) * kSkyH),
        groundBlend(std::size_t(kGroundS) * kGroundS),
        groundShade(groundBlend.size()) {
    for (int y = 0; y < kSkyH; ++y) {
      const float elevation = ((y + 0.5f) / kSkyH) * 180.0f - 90.0f;
      for (int x = 0; x < kSkyW; ++x) {
        const float u = (x + 0.5f) / kSkyW;
        // Soft clouds of their own (a noise that repeats once around), so no shape of the
        // painting shows twice.
        const float cloud =
            noise(u * 24.0f, elevation / 5.0f, 24) * 0.6f + noise(u * 48.0f, elevation / 2.5f, 48) * 0.4f;
        skyShade[std::size_t(y) * kSkyW + x] = 0.97f + 0.06f * cloud;
      }
    }
    const int S = kGroundS;
    for (int y = 0; y < S; ++y)
      for (int x = 0; x < S; ++x) {
        const float patches = noise(x / 64.0f, y / 64.0f, S / 64) * 0.6f + noise(x / 32.0f, y / 32.0f, S / 32) * 0.4f;
        const float grain = noise(x / 2.0f, y / 2.0f, S / 2) * 0.45f + noise(x / 8.0f, y / 8.0f, S / 8) * 0.55f;
        groundBlend[std::size_t(y) * S + x] = 0.3f + 0.4f * smooth(0.25f, 0.75f, patches);
        groundShade[std::size_t(y) * S + x] = 0.82f + 0.36f * grain;
      }
  }
};

const NoiseFields& noiseFields() {
  // Kept for the whole program: worlds may still be made on worker threads while it exits.
  static const NoiseFields* fields = new NoiseFields();
  return *fields;
}

}  // namespace

Color horizonColor(const Texture& painting, const PaletteOptions& o) {
  const Reduced r(painting, 16, 32);
  return r.row(std::clamp(o.horizon + 0.03f, 0.0f, 1.0f));
}

std::shared_ptr<Texture> skyTexture(const Texture& painting, const PaletteOptions& o) {
  const int W = kSkyW, H = kSkyH;
  const Reduced coarse(painting, 32, 32);
  const float horizon = std::clamp(o.horizon, 0.05f, 0.95f);
  const Color top = mix(coarse.row(1.0f), Color(0, 0, 0, 1), 0.12f);
  const std::vector<float>& shade = noiseFields().skyShade;
  auto t = std::make_shared<Texture>(W, H, "sky");
  auto& px = t->mutablePixels();
  for (int y = 0; y < H; ++y) {
    const float elevation = ((y + 0.5f) / H) * 180.0f - 90.0f;
    // The painting's colours row by row, the same across the circle but for the clouds.
    Color c;
    if (elevation >= 0.0f) {
      const float py = horizon + (1.0f - horizon) * std::min(elevation / o.upAngle, 1.0f);
      c = mix(coarse.row(py), top, smooth(o.upAngle * 0.7f, 85.0f, elevation));
    } else {
      // The far ground just below the painting's horizon, hazing into the sky at the horizon.
      const Color far = coarse.row(std::max(horizon - 0.08f, 0.0f));
      c = mix(far, coarse.row(horizon + 0.02f), std::exp(elevation / 2.5f));
    }
    const float* k = shade.data() + std::size_t(y) * W;
    Color* out = px.data() + std::size_t(y) * W;
    for (int x = 0; x < W; ++x) out[x] = Color(c.r * k[x], c.g * k[x], c.b * k[x], 1);
  }
  t->wrapMode = engine::WrapMode::Repeat;
  t->apply();
  return t;
}

std::shared_ptr<Texture> groundTexture(const Texture& painting, const PaletteOptions& o) {
  const int S = kGroundS;
  const Reduced coarse(painting, 8, 32);
  const float band = std::clamp(o.horizon * 0.8f, 0.05f, 0.9f);
  // Two tones of the painting's lower band (its foot and the part towards the horizon), mixed by
  // large soft patches, with a finer grain on top: a surface, not a copy of the painting's shapes.
  const Color near = coarse.row(band * 0.2f), far = coarse.row(band * 0.75f);
  const NoiseFields& f = noiseFields();
  auto t = std::make_shared<Texture>(S, S, "ground");
  auto& px = t->mutablePixels();
  for (std::size_t i = 0; i < px.size(); ++i) {
    const Color base = mix(near, far, f.groundBlend[i]);
    const float k = f.groundShade[i];
    px[i] = Color(base.r * k, base.g * k, base.b * k, 1);
  }
  t->wrapMode = engine::WrapMode::Repeat;
  t->apply();
  return t;
}

void preparePalette() { noiseFields(); }

}  // namespace worlds
