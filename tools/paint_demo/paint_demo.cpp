// Paints the demo gallery's images:
//   paint_demo CONTENT_DIR   writes CONTENT_DIR/paintings/<Name>/painting.png and layer_<k>.png (RGBA,
//                            back to front) for the five paintings, and the room's textures
//                            CONTENT_DIR/textures/ (planks, glow, ring, windmill, branch, bird, buoy)
// Everything is drawn from a few shapes and noise; the output is committed under content/demo.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/image_codec.h"

namespace {

// Colour with straight alpha: r, g and b are not multiplied by a. The default is fully
// transparent, which is what a new canvas holds and what a painter returns to leave a pixel alone.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// Takes 0xRRGGBB with alpha apart: 0xff8000 gives (1, 0.502, 0). Alpha defaults to opaque, which
// matters when the result goes into mix().
Rgba hex(unsigned v, float a = 1) {
  return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f, a};
}
// Alpha is blended along with the colour, so mixing an opaque colour into a soft edge also makes
// that edge more opaque. Painters that cut out a shape therefore set a after mixing or pass a
// colour that carries the current alpha.
Rgba mix(Rgba x, Rgba y, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}
// An S-curve from 0 at e0 to 1 at e1. The edges may be given in falling order to fade out instead:
// smooth(0.09, 0.05, x) is 1 up to 0.05, one half at 0.07 and 0 from 0.09. Equal edges would
// divide by zero.
float smooth(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Maps a lattice point and a seed to a fixed value in 0..1, both ends included, so each run paints
// the same images. The arithmetic is unsigned because it is meant to wrap, which would be
// undefined for int. The 24 bits kept at the end fit a float exactly.
float hash(int x, int y, int seed) {
  unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u + static_cast<unsigned>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xFFFFFF) / 16777215.0f;
}
// Blends the hashes of the four lattice points around (x, y), with eased weights so that no
// creases show along the cell borders. At whole coordinates it returns the hash itself. Using
// floor keeps negative input continuous: -0.3 lies in cell -1 at 0.7, where a plain cast would
// give cell 0.
float noise(float x, float y, int seed) {
  int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  float fx = x - xi, fy = y - yi;
  float u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
  float a = hash(xi, yi, seed), b = hash(xi + 1, yi, seed), c = hash(xi, yi + 1, seed), d = hash(xi + 1, yi + 1, seed);
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}
// Adds octaves of noise, each half as strong and about twice as fine as the one before. The
// weights sum to 1 - 0.5^octaves, so five octaves stay within 0..0.97 and centre near 0.48;
// thresholds such as 0.45 to 0.7 are to be read against that. The factor 2.03 keeps the octaves'
// lattices from lining up.
float fbm(float x, float y, int seed, int octaves = 5) {
  float s = 0, amp = 0.5f, f = 1;
  for (int i = 0; i < octaves; ++i) {
    s += amp * noise(x * f, y * f, seed + i * 17);
    amp *= 0.5f;
    f *= 2.03f;
  }
  return s;
}

// A layer: RGBA floats, (0, 0) at the top left; coordinates below are in 0..1 with y down.
struct Canvas {
  int w, h;
  // Row by row from the top: pixel (x, y) is at y * w + x.
  std::vector<Rgba> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_) {}
  // Paints every pixel where fn gives a colour with alpha, "over" what is there.
  void paint(const std::function<Rgba(float u, float v)>& fn) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Sampled at pixel centres, so u and v never reach 0 or 1 exactly.
        Rgba s = fn((x + 0.5f) / w, (y + 0.5f) / h);
        if (s.a <= 0) continue;
        Rgba& d = px[static_cast<std::size_t>(y) * w + x];
        // With straight alpha the weighted colours have to be divided by the combined alpha.
        // Half-opaque paint over a half-opaque pixel gives 0.5 + 0.5 * 0.5 = 0.75, with two thirds
        // of the new colour and one third of the old.
        float a = s.a + d.a * (1 - s.a);
        if (a <= 0) continue;
        d = {(s.r * s.a + d.r * d.a * (1 - s.a)) / a, (s.g * s.a + d.g * d.a * (1 - s.a)) / a,
             (s.b * s.a + d.b * d.a * (1 - s.a)) / a, a};
      }
  }
  // Lays a whole canvas on this one by the same rule as paint(). Pixels are matched by index, so
  // both canvases must have the same width and height.
  void over(const Canvas& top) {
    for (std::size_t i = 0; i < px.size(); ++i) {
      const Rgba& s = top.px[i];
      Rgba& d = px[i];
      float a = s.a + d.a * (1 - s.a);
      if (a <= 0) continue;
      d = {(s.r * s.a + d.r * d.a * (1 - s.a)) / a, (s.g * s.a + d.g * d.a * (1 - s.a)) / a,
           (s.b * s.a + d.b * d.a * (1 - s.a)) / a, a};
    }
  }
};

// Edge softness in pixels of a shape boundary at distance d (positive inside).
float cover(float d, float px) { return std::clamp(d / px + 0.5f, 0.0f, 1.0f); }

void save(const Canvas& c, const std::filesystem::path& file, int outW, int outH) {
  engine::Image img;
  img.width = outW;
  img.height = outH;
  img.rgba.resize(static_cast<std::size_t>(outW) * outH * 4);
  // Box-filtered downscale, so layers can be smaller than the painting.
  for (int y = 0; y < outH; ++y)
    for (int x = 0; x < outW; ++x) {
      // Each output pixel averages the source pixels from x0 up to but not including x1. From 512
      // to 384, outputs 0, 1 and 2 take columns 0, 1 and 2 to 3, so no column is skipped or used
      // twice. The max keeps at least one pixel in the box when the output is larger than the
      // canvas.
      int x0 = x * c.w / outW, x1 = std::max(x0 + 1, (x + 1) * c.w / outW);
      int y0 = y * c.h / outH, y1 = std::max(y0 + 1, (y + 1) * c.h / outH);
      float r = 0, g = 0, b = 0, a = 0;
      int n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          const Rgba& p = c.px[static_cast<std::size_t>(yy) * c.w + xx];
          // Colours are weighted by alpha so that the black stored in transparent pixels does not
          // darken the edges of a shape.
          r += p.r * p.a;
          g += p.g * p.a;
          b += p.b * p.a;
          a += p.a;
          ++n;
        }
      std::uint8_t* o = img.rgba.data() + (static_cast<std::size_t>(y) * outW + x) * 4;
      // Clamped before the cast, since a value above 255 would not fit the byte, and rounded
      // rather than cut off.
      auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
      // Dividing by the summed alpha returns to straight colour; a box with no paint at all is
      // written as transparent black.
      o[0] = byte(a > 0 ? r / a : 0);
      o[1] = byte(a > 0 ? g / a : 0);
      o[2] = byte(a > 0 ? b / a : 0);
      // Alpha is averaged over every pixel in the box, empty ones included, which is what softens
      // the edges.
      o[3] = byte(a / n);
    }
  std::string error;
  auto png = engine::encodePng(img, &error);
  // Encoding and writing share one exit: the program stops with status 1 on the first failure,
  // leaving the images already written in place. The text in error comes from the encoder.
  if (!png || !engine::writeFileAtomic(file.string(), *png)) {
    std::fprintf(stderr, "paint_demo: cannot write %s %s\n", file.string().c_str(), error.c_str());
    std::exit(1);
  }
}

// Layers are kept back to front and each has the painting's full size, as the compositing in
// main() requires. The name also becomes the output folder.
struct Painting {
  const char* name;
  int w, h;  // painting pixels
  std::vector<Canvas> layers;
};

// Ridge line of a mountain range: y (0 top .. 1 bottom) of the crest at u.
float ridge(float u, float base, float height, int seed, float freq) {
  // The crest lies between base and about base - 0.98 * height. The second term folds the noise
  // around 0.5, where it peaks at 1 with a sharp corner, and this gives pointed summits among the
  // rounded ones. With base 0.62 and height 0.3 the highest possible peak is near 0.325.
  float n = fbm(u * freq, 0.5f, seed, 5);
  float peaks = 1.0f - std::fabs(2.0f * noise(u * freq * 0.7f, 3.1f, seed + 5) - 1.0f);
  return base - height * (0.55f * n + 0.45f * peaks);
}

Painting kelvane() {
  Painting p{"Kelvane", 512, 384, {}};
  // One pixel expressed in u, the softness passed to cover(). Multiplying covers intersects shapes
  // and taking their maximum unites them. Distances in v use the same value, so on this wider than
  // tall canvas vertical edges and horizontal ones differ slightly in softness.
  const float px = 1.0f / 512;
  Canvas sky(p.w, p.h);
  sky.paint([](float u, float v) {
    // The sky is opaque everywhere, which makes the composite of all layers opaque too.
    Rgba c = mix(hex(0x1b2350), hex(0x8e4d78), smooth(0.0f, 0.45f, v));
    c = mix(c, hex(0xf3a35c), smooth(0.35f, 0.62f, v));
    // The factor 0.75 is 384 / 512; without it the sun would be an ellipse.
    float sun = std::hypot(u - 0.68f, (v - 0.5f) * 0.75f);
    c = mix(c, hex(0xffe9b0), smooth(0.09f, 0.05f, sun));
    c = mix(c, hex(0xffc27a), 0.35f * smooth(0.3f, 0.05f, sun));
    // Noise three times finer in v than in u gives flat streaks. The two fades confine them to a
    // belt that is gone above 0.1 and below 0.6.
    float cloud = fbm(u * 6, v * 18, 3) * smooth(0.1f, 0.4f, v) * smooth(0.6f, 0.35f, v);
    c = mix(c, hex(0xf6b8a0), smooth(0.45f, 0.7f, cloud) * 0.6f);
    return c;
  });
  Canvas far(p.w, p.h);
  far.paint([px](float u, float v) {
    float crest = ridge(u, 0.62f, 0.3f, 11, 3.0f);
    // v grows downwards, so d is positive inside the mountain.
    float d = v - crest;
    Rgba c = mix(hex(0x6d5a8f), hex(0x43406e), smooth(0.0f, 0.25f, d));
    c.a = cover(d, px);
    // Snow on the peaks.
    float snow = smooth(0.05f, 0.0f, d) * smooth(0.45f, 0.38f, crest) * smooth(0.4f, 0.6f, fbm(u * 40, v * 40, 2));
    // The snow colour carries the mountain's own alpha, so the mix leaves the soft crest as it is.
    c = mix(c, hex(0xf2dde8, c.a), snow);
    if (v > 0.66f) {  // the lake, with the sunset in it
      float ripple = 0.5f + 0.5f * std::sin(v * 600 + fbm(u * 20, v * 60, 4) * 6);
      Rgba lake = mix(hex(0xd98a6a), hex(0x2c3566), smooth(0.66f, 0.9f, v));
      // The light on the water stands at u 0.68, straight below the sun in the sky layer; move the
      // two together.
      lake = mix(lake, hex(0xffe2a8), smooth(0.1f, 0.0f, std::fabs(u - 0.68f)) * ripple * 0.7f);
      c = mix(c, lake, cover(v - 0.66f, px));
    }
    return c;
  });
  Canvas near(p.w, p.h);
  near.paint([px](float u, float v) {
    float crest = 0.8f - 0.12f * fbm(u * 2.2f, 0.3f, 21) - 0.1f * smooth(0.5f, 0.0f, u);
    // Pines: narrow triangles rising from the crest.
    float tree = 0;
    for (int i = 0; i < 40; ++i) {
      // The second argument of hash() picks an independent value for the same tree: 1 its place, 2
      // whether it is dropped, 3 its height. Places run from -0.05 to 1.05, so some trees are cut
      // by the image's edge.
      float tx = hash(i, 1, 7) * 1.1f - 0.05f;
      // Drops about three in five trees from this stretch, which keeps the view to the lake and
      // the sun open.
      if (tx > 0.42f && tx < 0.95f && hash(i, 2, 7) < 0.6f) continue;
      float th = 0.08f + 0.12f * hash(i, 3, 7);
      // Repeats the crest formula at the tree's own position, then sinks the foot by 0.01. If the
      // two formulas drift apart, the pines float or drown.
      float base = 0.8f - 0.12f * fbm(tx * 2.2f, 0.3f, 21) - 0.1f * smooth(0.5f, 0.0f, tx) + 0.01f;
      float top = base - th;
      if (v < top || v > base) continue;
      // The half width grows from 0.002 at the tip to 0.02 at the foot, and the sine below narrows
      // it by up to 35 percent at intervals, which gives the tiers of branches.
      float half = 0.018f * (v - top) / th + 0.002f;
      float saw = 1.0f - 0.35f * std::fabs(std::sin((v - top) / th * 18.0f));
      tree = std::max(tree, cover(half * saw - std::fabs(u - tx), px));
    }
    float a = std::max(cover(v - crest, px), tree);
    Rgba c = mix(hex(0x24324a), hex(0x101826), smooth(crest, crest + 0.15f, v));
    c.a = a;
    return c;
  });
  // Back to front: main() composites in this order and numbers the files by it.
  p.layers = {sky, far, near};
  return p;
}

Painting orchard() {
  Painting p{"Orchard", 410, 512, {}};
  const float px = 1.0f / 410;
  Canvas sky(p.w, p.h);
  sky.paint([](float u, float v) {
    Rgba c = mix(hex(0x4f9be0), hex(0xcfe8f7), smooth(0.0f, 0.5f, v));
    float cl = fbm(u * 4 + 3, v * 9, 8);
    c = mix(c, hex(0xffffff), smooth(0.52f, 0.68f, cl) * smooth(0.5f, 0.15f, v));
    return c;
  });
  Canvas hills(p.w, p.h);
  hills.paint([px](float u, float v) {
    float c1 = 0.5f - 0.08f * std::sin(u * 5 + 1) - 0.05f * fbm(u * 3, 1, 4);
    float c2 = 0.6f - 0.06f * std::sin(u * 7 + 3);
    Rgba far = mix(hex(0x8fbf7a), hex(0x6da35d), smooth(c1, c1 + 0.2f, v));
    far.a = cover(v - c1, px);
    // The furrow lines below divide by v + 0.2, which makes them converge with distance: their
    // phase turns 75 radians per unit of u at v = 0.6 and 50 at v = 1, so the rows widen towards
    // the viewer.
    Rgba mid = mix(hex(0x5e9e45), hex(0x3f7d33), smooth(c2, c2 + 0.3f, v));
    // Furrows of the orchard rows.
    mid = mix(mid, hex(0x2f6628), 0.25f * smooth(0.6f, 1.0f, std::sin((u - 0.5f) * 60.0f / (v + 0.2f))));
    mid.a = cover(v - c2, px);
    // The nearer hill's coverage is the weight: where it is 1 only that hill shows, where it is 0
    // only the far one.
    return mix(far, mid, mid.a);
  });
  Canvas trees(p.w, p.h);
  trees.paint([px](float u, float v) {
    Rgba out{};
    for (int i = 0; i < 9; ++i) {
      // Nine trees in three rows, farthest first, so nearer trees are painted over the ones
      // behind. From row to row the radius grows from 0.07 to 0.10 to 0.13 and the crown moves
      // down by 0.1.
      float row = static_cast<float>(i / 3);
      float tx = 0.17f + 0.33f * static_cast<float>(i % 3) + 0.05f * (hash(i, 0, 3) - 0.5f) + row * 0.06f - 0.06f;
      float ty = 0.6f + row * 0.1f;
      float r = 0.07f + row * 0.03f;
      float trunk = cover(0.008f + row * 0.004f - std::fabs(u - tx), px) * cover(v - ty, px) * cover(ty + r * 1.6f - v, px);
      if (trunk > 0) out = mix(out, hex(0x5a3a22), trunk);
      // Noise moves the rim between 0.85 and about 1.09 of the radius for a leafy outline. Here d
      // is negative inside, hence the minus sign in the next line.
      float d = std::hypot(u - tx, (v - ty) * 1.1f) - r * (0.85f + 0.25f * fbm(u * 30, v * 30, i));
      float leaf = cover(-d, px);
      if (leaf > 0) {
        Rgba g = mix(hex(0x3d8a3a), hex(0x7cc05a), fbm(u * 50, v * 50, i + 9));
        out = mix(out, g, leaf);
        out.a = std::max(out.a, leaf);
      }
      // Fruit.
      for (int k = 0; k < 7; ++k) {
        float fx = tx + (hash(i, k, 5) - 0.5f) * r * 1.4f, fy = ty + (hash(i, k, 6) - 0.5f) * r * 1.2f;
        // Multiplied by leaf so that fruit shows only on its own tree's foliage.
        float f = cover(0.008f + row * 0.002f - std::hypot(u - fx, v - fy), px) * leaf;
        if (f > 0) out = mix(out, hex(0xe3342f), f);
      }
    }
    return out;
  });
  Canvas meadow(p.w, p.h);
  meadow.paint([px](float u, float v) {
    float crest = 0.86f - 0.03f * std::sin(u * 9);
    Rgba c = mix(hex(0x5fae3e), hex(0x3b7f2a), smooth(crest, 1.0f, v));
    c.a = cover(v - crest, px);
    for (int k = 0; k < 60; ++k) {
      // The height is measured from the crest at the current pixel, so the flowers follow the
      // ground line. They start 0.02 below it, where the meadow is already opaque, and the mix
      // leaves the edge's alpha alone.
      float fx = hash(k, 1, 12), fy = crest + 0.02f + hash(k, 2, 12) * (1.0f - crest);
      float f = cover(0.006f - std::hypot(u - fx, v - fy), px);
      if (f > 0) c = mix(c, hash(k, 3, 12) < 0.5f ? hex(0xfff3a8) : hex(0xf4a3c6), f);
    }
    return c;
  });
  p.layers = {sky, hills, trees, meadow};
  return p;
}

Painting harbour() {
  Painting p{"Harbour", 640, 360, {}};
  const float px = 1.0f / 640;
  Canvas sky(p.w, p.h);
  sky.paint([](float u, float v) {
    Rgba c = mix(hex(0x2b3f7a), hex(0xf28c6a), smooth(0.05f, 0.58f, v));
    c = mix(c, hex(0xffd38a), smooth(0.45f, 0.6f, v));
    // 1.78 is 640 / 360, which makes the sun round, with distances counted in image heights.
    float sun = std::hypot((u - 0.35f) * 1.78f, v - 0.56f);
    c = mix(c, hex(0xfff0c0), smooth(0.07f, 0.055f, sun));
    float band = fbm(u * 3, v * 25, 31) * smooth(0.15f, 0.35f, v) * smooth(0.55f, 0.4f, v);
    c = mix(c, hex(0xc8607a), smooth(0.4f, 0.62f, band) * 0.7f);
    return c;
  });
  Canvas sea(p.w, p.h);
  sea.paint([px](float u, float v) {
    // Leaves one pixel of room above the waterline for the soft edge that cover() draws further
    // down.
    if (v < 0.6f - px) return Rgba{};
    Rgba c = mix(hex(0x7a5a8a), hex(0x1c2d55), smooth(0.6f, 1.0f, v));
    // Dividing by v + 0.1 packs the waves together in the distance: they are about two and a half
    // times denser at the horizon (0.6) than at the lower edge.
    float wave = 0.5f + 0.5f * std::sin(v * 400 / (v + 0.1f) + fbm(u * 12, v * 40, 6) * 8);
    // The sun's path on the water widens from 0.024 at the horizon to 0.216 at the lower edge,
    // centred on the sun's own u of 0.35.
    float glint = smooth(0.12f * (v - 0.55f) * 4, 0.0f, std::fabs(u - 0.35f)) * wave;
    c = mix(c, hex(0xffe0a0), glint * 0.8f);
    c.a = cover(v - 0.6f, px);
    return c;
  });
  Canvas shore(p.w, p.h);
  shore.paint([px](float u, float v) {
    Rgba out{};
    // Headland on the right with the lighthouse.
    float land = 0.6f - 0.18f * smooth(0.62f, 0.8f, u) + 0.02f * fbm(u * 10, 2, 3);
    if (u > 0.6f) out = mix(out, hex(0x2a2238), cover(v - land, px));
    // The tower stands at 0.84, past the point (0.8) where the headland has finished rising, so
    // its foot is on nearly level ground.
    float lx = 0.84f, top = land - 0.26f;
    // The half width grows from 0.012 at the top to about 0.022 at the foot, which goes 0.01 into
    // the land so that no gap shows.
    float tower = cover(0.012f + (v - top) * 0.04f - std::fabs(u - lx), px) * cover(v - top, px) * cover(land + 0.01f - v, px);
    if (tower > 0) {
      // Bands of 1/30 of the image height alternate, which puts nearly eight on a tower 0.26 high.
      bool stripe = std::fmod((v - top) * 30.0f, 2.0f) < 1.0f;
      out = mix(out, stripe ? hex(0xf1ece4) : hex(0xc2363a), tower);
    }
    float lamp = cover(0.012f - std::hypot((u - lx) * 1.78f, v - top + 0.01f), px);
    out = mix(out, hex(0xfff5b0), lamp);
    float beam = smooth(0.05f, 0.0f, std::fabs(v - top + 0.01f - (u - lx) * 0.15f)) * smooth(lx, 0.3f, u) * 0.5f;
    if (u < lx) out = mix(out, hex(0xfff5b0, beam), beam);
    // The pier.
    float pier = cover(v - 0.66f, px) * cover(0.69f - v, px) * cover(u - 0.05f, px) * cover(0.45f - u, px);
    out = mix(out, hex(0x3a2a2a), pier);
    // Ten posts, 0.04 apart, begin just inside the deck's lower edge (0.68 against 0.69) so that
    // they join it.
    for (int k = 0; k < 10; ++k) {
      float x = 0.07f + k * 0.04f;
      out = mix(out, hex(0x2a1d1d), cover(0.003f - std::fabs(u - x), px) * cover(v - 0.68f, px) * cover(0.76f - v, px));
    }
    return out;
  });
  Canvas boats(p.w, p.h);
  boats.paint([px](float u, float v) {
    Rgba out{};
    // Parallel arrays, one entry for each boat. The lower a boat lies in the picture, the nearer
    // and so the larger it is: 0.6 at 0.74, 1.0 at 0.83, 1.3 at 0.9.
    const float bx[3] = {0.2f, 0.52f, 0.66f}, by[3] = {0.83f, 0.74f, 0.9f}, bs[3] = {1.0f, 0.6f, 1.3f};
    const unsigned sail[3] = {0xf7efe0, 0xf3c9a0, 0xe9e4f2};
    for (int i = 0; i < 3; ++i) {
      float s = bs[i] * 0.06f;
      // From here the shape is described in units of the boat's size, with negative dy upwards.
      // Distances are multiplied by s again before cover(), which expects image units.
      float dx = (u - bx[i]) / s, dy = (v - by[i]) / s;
      // Hull: a trapezoid.
      float hull = cover((0.25f - std::fabs(dy)) * s, px) * cover((1.0f - std::fabs(dx) - std::max(0.0f, dy) * 0.6f) * s, px);
      if (dy > -0.25f && dy < 0.25f) out = mix(out, hex(0x4a2c2a), hull);
      // Sail: a triangle above the hull.
      if (dy < -0.3f && dy > -2.4f) {
        // Runs from 0 at the sail's foot (dy = -0.3) to 1 at its tip (dy = -2.4), where the width
        // reaches zero.
        float t = (-0.3f - dy) / 2.1f;
        float sailC = cover((0.9f * (1 - t) - std::fabs(dx + 0.1f - 0.5f * (1 - t) * 0.0f)) * s, px) * (dx > -0.1f ? 1.0f : 0.0f);
        out = mix(out, hex(sail[i]), sailC);
      }
      // The mast stands at dx = -0.1, the same line at which the sail is cut off on its left.
      float mast = cover(0.02f * s - std::fabs(u - bx[i] + 0.1f * s), px) * (dy < -0.2f && dy > -2.5f ? 1.0f : 0.0f);
      out = mix(out, hex(0x2a1d1d), mast);
    }
    return out;
  });
  p.layers = {sky, sea, shore, boats};
  return p;
}

Painting lantern() {
  Painting p{"Lantern", 384, 512, {}};
  const float px = 1.0f / 384;
  Canvas sky(p.w, p.h);
  sky.paint([](float u, float v) {
    Rgba c = mix(hex(0x0b1030), hex(0x2d2a5a), smooth(0.0f, 0.6f, v));
    // The sky is cut into 300 x 400 cells and about one in 250 becomes a star. Hashing the cell
    // rather than the pixel gives all samples of one star the same value.
    float star = hash(static_cast<int>(u * 300), static_cast<int>(v * 400), 5);
    if (star > 0.996f) c = mix(c, hex(0xfff8e0), 0.8f);
    float moon = std::hypot((u - 0.7f) * 0.75f, v - 0.14f);
    c = mix(c, hex(0xf5ecd0), smooth(0.052f, 0.045f, moon));
    c = mix(c, hex(0x5a5a8a), 0.4f * smooth(0.18f, 0.05f, moon));
    return c;
  });
  Canvas houses(p.w, p.h);
  houses.paint([px](float u, float v) {
    // Two rows of houses leaning into a narrow street.
    Rgba out{};
    for (int side = 0; side < 2; ++side) {
      for (int k = 0; k < 5; ++k) {
        // The left fronts shrink from 0.34 to 0.22 as k grows while the right ones stay near 0.68,
        // so the open street widens towards the viewer.
        float x0 = side == 0 ? -0.05f + k * 0.002f : 0.68f + k * 0.002f, x1 = side == 0 ? 0.34f - k * 0.03f : 1.05f;
        float top = 0.25f + k * 0.14f + 0.03f * hash(k, side, 2);
        float bottom = top + 0.16f;
        float inside = cover(u - x0, px) * cover(x1 - u, px) * cover(v - top, px) * cover(bottom - v, px);
        if (inside <= 0) continue;
        Rgba wall = mix(hex(0x3b2f4a), hex(0x2a2238), hash(k, side, 9));
        // Windows, some lit.
        float gx = std::fmod((u - x0) * 22.0f, 1.0f), gy = std::fmod((v - top) * 20.0f, 1.0f);
        bool win = gx > 0.3f && gx < 0.7f && gy > 0.3f && gy < 0.75f;
        // Combines column, storey, house and side, and stays constant within one window, so a pane
        // is lit or dark as a whole.
        int wid = static_cast<int>((u - x0) * 22) + static_cast<int>((v - top) * 20) * 31 + k * 7 + side * 101;
        if (win) wall = hash(wid, 0, 4) < 0.45f ? hex(0xffc865) : hex(0x1a1730);
        out = mix(out, wall, inside);
      }
    }
    // The cobbled street.
    float street = cover(v - 0.86f, px);
    Rgba cob = mix(hex(0x4a3a3a), hex(0x2e2427), fbm(u * 60, v * 80, 4));
    cob = mix(cob, hex(0xffb060), 0.35f * smooth(0.3f, 0.0f, std::fabs(u - 0.5f)) * smooth(0.86f, 1.0f, v));
    out = mix(out, cob, street);
    return out;
  });
  Canvas lanterns(p.w, p.h);
  lanterns.paint([px](float u, float v) {
    Rgba out{};
    // A string across the street with paper lanterns.
    for (int row = 0; row < 2; ++row) {
      float y0 = 0.42f + row * 0.17f;
      // Half a sine wave: the string is fixed at both image edges and hangs 0.06 lower in the
      // middle.
      float sag = y0 + 0.06f * std::sin(3.14159f * u);
      out = mix(out, hex(0x1a1420), cover(0.0025f - std::fabs(v - sag), px));
      for (int k = 0; k < 6; ++k) {
        float lx = 0.1f + k * 0.16f + row * 0.08f;
        // The string's height at the lantern's own place plus 0.035, so the lantern, about 0.03 in
        // radius, hangs just beneath it.
        float ly = y0 + 0.06f * std::sin(3.14159f * lx) + 0.035f;
        float d = std::hypot((u - lx) * 1.15f, (v - ly) * 0.9f);
        float body = cover(0.03f - d, px);
        Rgba col = (k + row) % 3 == 0 ? hex(0xff5a3c) : (k + row) % 3 == 1 ? hex(0xffb347) : hex(0xffd86b);
        Rgba glow = col;
        glow.a = 0.45f * smooth(0.12f, 0.02f, d);
        out = mix(out, glow, glow.a);
        // mix() blends alpha too, so over an empty pixel a glow of 0.45 would end at 0.45 * 0.45,
        // about 0.2. Taking the maximum restores the intended strength.
        out.a = std::max(out.a, glow.a);
        Rgba lit = mix(col, hex(0xfff4d0), smooth(0.02f, 0.0f, d));
        out = mix(out, lit, body);
        out.a = std::max(out.a, body);
      }
    }
    return out;
  });
  p.layers = {sky, houses, lanterns};
  return p;
}

Painting nocturne() {
  Painting p{"Nocturne", 512, 512, {}};
  const float px = 1.0f / 512;
  Canvas sky(p.w, p.h);
  sky.paint([](float u, float v) {
    // The sines shift the position at which the noise is read, which bends its blobs into swirls.
    float sw = fbm(u * 3 + std::sin(v * 6) * 0.5f, v * 3 + std::cos(u * 6) * 0.5f, 14);
    Rgba c = mix(hex(0x10204f), hex(0x2f56a0), sw);
    c = mix(c, hex(0x6f9bd8), smooth(0.62f, 0.8f, sw) * 0.7f);
    // Swirling bands.
    float band = std::sin((u * 8 + v * 3) + sw * 9);
    c = mix(c, hex(0x9fc0f0), smooth(0.85f, 1.0f, band) * 0.35f * smooth(0.7f, 0.2f, v));
    // Fourteen stars at hashed places in the upper 55 percent. Each has a core fading out at 2.5
    // times its radius and a weaker halo reaching to 5 times.
    for (int k = 0; k < 14; ++k) {
      float sx = hash(k, 1, 40), sy = hash(k, 2, 40) * 0.55f;
      float d = std::hypot(u - sx, v - sy);
      float r = 0.01f + 0.012f * hash(k, 3, 40);
      c = mix(c, hex(0xfff6c8), smooth(r * 2.5f, r * 0.4f, d));
      c = mix(c, hex(0xe8e27a), 0.35f * smooth(r * 5, r, d));
    }
    // The canvas is square, so no aspect factor is needed for a round moon.
    float moon = std::hypot(u - 0.82f, v - 0.14f);
    c = mix(c, hex(0xfbe58a), smooth(0.07f, 0.055f, moon));
    c = mix(c, hex(0xf0d060), 0.4f * smooth(0.16f, 0.06f, moon));
    return c;
  });
  Canvas hills(p.w, p.h);
  hills.paint([px](float u, float v) {
    float crest = 0.62f - 0.07f * std::sin(u * 4 + 0.5f) - 0.05f * fbm(u * 5, 1, 2);
    Rgba c = mix(hex(0x1d3a6a), hex(0x0f1f3d), smooth(crest, crest + 0.3f, v));
    c.a = cover(v - crest, px);
    // Village lights.
    for (int k = 0; k < 30; ++k) {
      float lx = 0.1f + hash(k, 1, 70) * 0.6f, ly = crest + 0.0f + 0.08f + hash(k, 2, 70) * 0.1f;
      // Houses sit at fixed heights between 0.70 and 0.82, and the light below uses the same hash
      // so that it falls in the middle of its house. Both are multiplied by c.a to keep them on
      // the hill.
      float house = cover(0.012f - std::fabs(u - lx), px) * cover(0.01f - std::fabs(v - 0.7f - hash(k, 2, 70) * 0.12f), px);
      c = mix(c, hex(0x2a3550), house * c.a);
      float light = cover(0.004f - std::hypot(u - lx, v - 0.7f - hash(k, 2, 70) * 0.12f), px);
      c = mix(c, hex(0xffd870), light * c.a);
      (void)ly;
    }
    return c;
  });
  Canvas cypress(p.w, p.h);
  cypress.paint([px](float u, float v) {
    // A flame-shaped cypress rising from the lower left.
    float t = std::clamp((v - 0.12f) / 0.88f, 0.0f, 1.0f);
    float half = 0.09f * std::sqrt(t) * (1.0f - 0.2f * t) + 0.02f * fbm(v * 20, u * 5, 9) - 0.01f;
    float cx = 0.18f + 0.04f * std::sin(v * 9);
    float d = half - std::fabs(u - cx);
    Rgba c = mix(hex(0x0e2a1e), hex(0x21482e), fbm(u * 30, v * 12, 5));
    c.a = cover(d, px) * cover(v - 0.12f, px);
    return c;
  });
  p.layers = {sky, hills, cypress};
  return p;
}

}  // namespace

// The room's textures (floor planks, the lit frame's glow, the welcome spinner's ring) and those
// of the painting worlds' moving parts.
void roomTextures(const std::filesystem::path& dir) {
  // The folder has to exist before the first save() into it.
  std::filesystem::create_directories(dir);
  Canvas planks(256, 256);
  planks.paint([](float u, float v) {
    const int plank = static_cast<int>(u * 8.0f);
    // Each plank is divided along v into boards, three to the image's length. A hashed offset
    // staggers their joints between neighbouring planks, and each board gets a brightness from
    // 0.85 to 1.15.
    const float shade = 0.85f + 0.3f * hash(plank, static_cast<int>(v * 3.0f + hash(plank, 7, 1) * 3.0f), 2);
    const float grain = 0.06f * std::sin(v * 90.0f + hash(plank, 3, 1) * 20.0f + std::sin(u * 50.0f) * 2.0f);
    // A plank is 32 pixels wide, and only the first pixel centre (0.016 of its width) lies below
    // 0.03, so the seam is one dark column.
    const float seam = std::fmod(u * 8.0f, 1.0f) < 0.03f ? 0.55f : 1.0f;
    const float k = (shade + grain) * seam;
    return Rgba{0.62f * k, 0.45f * k, 0.30f * k, 1.0f};
  });
  save(planks, dir / "planks.png", 256, 256);
  Canvas glow(64, 64);
  glow.paint([](float u, float v) {
    // The larger of the two distances gives square contours, matching a frame. The glow is full up
    // to two thirds of the way out and reaches zero at the edge.
    const float d = std::max(std::fabs(u - 0.5f), std::fabs(v - 0.5f)) * 2.0f;
    const float a = std::clamp((1.0f - d) * 3.0f, 0.0f, 1.0f);
    return Rgba{1.0f, 0.86f, 0.55f, a * a};
  });
  save(glow, dir / "glow.png", 64, 64);
  Canvas ring(64, 64);
  ring.paint([](float u, float v) {
    const float d = std::hypot(u - 0.5f, v - 0.5f) * 2.0f;
    const float a = std::clamp(1.0f - std::fabs(d - 0.75f) * 8.0f, 0.0f, 1.0f);
    // Alpha rises with the angle from 0.35 to 1 around the ring. Without that tail a turning ring
    // would look still.
    const float angle = std::atan2(v - 0.5f, u - 0.5f);
    return Rgba{0.9f, 0.95f, 1.0f, a * (0.35f + 0.65f * (angle + 3.14159f) / 6.28318f)};
  });
  save(ring, dir / "ring.png", 64, 64);

  // The painting worlds' moving parts: a windmill's sails, a fruit branch, a bird, a buoy.
  const float px = 1.0f / 128;
  Canvas sails(128, 128);
  sails.paint([px](float u, float v) {
    const float x = u - 0.5f, y = v - 0.5f;
    float a = 0;
    for (int k = 0; k < 4; ++k) {
      const float ang = k * 1.5707963f + 0.2f;
      // Turns the pixel into the arm's own axes, so one upright sail serves all four.
      const float along = x * std::cos(ang) + y * std::sin(ang), across = -x * std::sin(ang) + y * std::cos(ang);
      // The sail lies off centre, from -0.02 to 0.1 across its arm. Its far corner is 0.49 from
      // the middle, so a full turn stays inside the image.
      a = std::max(a, cover(0.06f - std::fabs(across - 0.04f), px) * cover(along - 0.04f, px) * cover(0.48f - along, px));
    }
    Rgba c = mix(hex(0xf1e6d0), hex(0x8a6a4a), 0.3f * (std::fmod(u * 20.0f + v * 20.0f, 2.0f) < 1.0f ? 1.0f : 0.0f));
    c.a = a;
    const float hub = cover(0.06f - std::hypot(x, y), px);
    c = mix(c, hex(0x5a3a22), hub);
    // Set again because the hub also covers places where no sail is.
    c.a = std::max(c.a, hub);
    return c;
  });
  save(sails, dir / "windmill.png", 128, 128);
  Canvas branch(128, 128);
  branch.paint([px](float u, float v) {
    Rgba out{};
    const float stem = cover(0.012f - std::fabs(v - 0.5f - 0.15f * (u - 0.5f)), px) * cover(u - 0.05f, px) * cover(0.95f - u, px);
    out = mix(out, hex(0x5a3a22), stem);
    out.a = stem;
    for (int k = 0; k < 9; ++k) {
      // Leaves alternate 0.09 below and above the stem, and every third one, starting with the
      // second, carries a fruit 0.05 further out on the same side.
      const float lx = 0.12f + 0.09f * k, ly = 0.5f + 0.15f * (lx - 0.5f) + (k % 2 ? 0.09f : -0.09f);
      const float d = std::hypot((u - lx) * 1.6f, v - ly);
      const float leaf = cover(0.07f - d, px);
      out = mix(out, mix(hex(0x3d8a3a), hex(0x7cc05a), hash(k, 1, 8)), leaf);
      out.a = std::max(out.a, leaf);
      if (k % 3 == 1) {
        const float fruit = cover(0.035f - std::hypot(u - lx, v - ly + (k % 2 ? -0.05f : 0.05f)), px);
        out = mix(out, hex(0xe3342f), fruit);
        out.a = std::max(out.a, fruit);
      }
    }
    return out;
  });
  save(branch, dir / "branch.png", 128, 128);
  Canvas bird(128, 128);
  bird.paint([px](float u, float v) {
    // Two wing arcs meeting at the body.
    const float x = u - 0.5f, y = v - 0.5f;
    // Distance to a curve mirrored at the body: it starts at y = 0.05, rises to about -0.064 at
    // 0.227 to either side and drops again towards the wing tips.
    const float wing = std::fabs(y + 0.25f * std::fabs(x) * (1.0f - 2.2f * std::fabs(x)) * 4.0f - 0.05f);
    Rgba c = hex(0x2a2a33);
    c.a = cover(0.03f - wing, px) * cover(0.42f - std::fabs(x), px);
    return c;
  });
  save(bird, dir / "bird.png", 128, 128);
  Canvas buoy(128, 128);
  buoy.paint([px](float u, float v) {
    const float x = u - 0.5f, y = v - 0.55f;
    // The second factor cuts the float off flat at 0.75. Its top is near 0.32, so the mast, which
    // ends at 0.35, reaches into it without a gap.
    const float body = cover(0.3f - std::hypot(x, y * 1.3f), px) * cover(0.75f - v, px);
    const bool stripe = std::fmod((v + 0.1f) * 8.0f, 2.0f) < 1.0f;
    Rgba c = stripe ? hex(0xd8302e) : hex(0xf3efe6);
    c.a = body;
    const float mast = cover(0.02f - std::fabs(x), px) * cover(v - 0.12f, px) * cover(0.35f - v, px);
    c = mix(c, hex(0x2a2a33), mast);
    c.a = std::max(c.a, mast);
    const float lamp = cover(0.05f - std::hypot(x, v - 0.12f), px);
    c = mix(c, hex(0xfff2a0), lamp);
    c.a = std::max(c.a, lamp);
    return c;
  });
  save(buoy, dir / "buoy.png", 128, 128);

  // Kelvane's figure (0.9 x 1.8 m, its eyes 0.18 m below the top) and the lids its blink shows.
  Canvas figure(256, 512);
  // At 256 x 512 on a figure of 0.9 x 1.8 m, u and v cover metres differently: 0.1 is 0.09 m
  // across but 0.18 m down. The constants below are converted accordingly.
  const float fpx = 1.0f / 256;
  figure.paint([fpx](float u, float v) {
    const float x = u - 0.5f;
    // A hooded cloak widening to the ground, a pale face in the hood.
    const float halfWidth = 0.16f + 0.26f * smooth(0.12f, 1.0f, v) + 0.02f * std::sin(v * 40.0f);
    // In metres the eyes lie 0.18 m below the top, 0.04 m either side of the middle, 0.044 m wide.
    const float hood = cover(1.0f - std::hypot(x / 0.16f, (v - 0.125f) / 0.1f), fpx * 8.0f);
    // The hem stops short of the image's lower edge: repeated textures wrap, and an opaque last row
    // would show along the top edge.
    const float cloak =
        std::max(hood, cover(halfWidth - std::fabs(x), fpx) * cover(v - 0.12f, fpx) * cover(0.985f - v, fpx));
    Rgba c = mix(hex(0x2b3a5e), hex(0x141b2e), smooth(0.1f, 1.0f, v));
    c = mix(c, hex(0x3d5080), 0.35f * smooth(0.05f, -0.1f, x) * smooth(0.2f, 0.9f, v));
    const float fold = 0.5f + 0.5f * std::sin(x * 60.0f + v * 6.0f);
    c = mix(c, hex(0x0e1322), 0.25f * fold * smooth(0.3f, 1.0f, v));
    c.a = cloak;
    // The distance is measured in units of the ellipse, not of the image, so the softness is
    // scaled up: 10 / 256 of a half width of 0.094 is about one pixel.
    const float face = cover(1.0f - std::hypot(x / 0.094f, (v - 0.125f) / 0.061f), fpx * 10.0f);
    c = mix(c, hex(0xe6c3a5), face);
    // 0.0444 of 0.9 m is the 0.04 m offset, and a half width of 0.0244 is 0.022 m. The eyelid
    // images rely on these places and sizes; change them together.
    for (float ex : {-0.0444f, 0.0444f}) {
      const float eye = std::hypot((x - ex) / 0.0244f, (v - 0.1f) / 0.0067f);
      c = mix(c, hex(0xf4efe6), cover(1.0f - eye, 0.15f) * face);
      const float iris = std::hypot((x - ex) / 0.011f, (v - 0.1f) / 0.0055f);
      c = mix(c, hex(0x1d2b3a), cover(1.0f - iris, 0.2f) * face);
    }
    return c;
  });
  save(figure, dir / "figure.png", 128, 256);
  for (int k = 0; k < 2; ++k) {
    const bool closed = k == 0;
    Canvas lids(128, 64);
    lids.paint([closed](float u, float v) {
      // Two lids over eyes 0.044 m wide on a 0.16 x 0.04 m quad: centres at u 0.25 and 0.75.
      Rgba c = hex(0xd9b394);
      float a = 0;
      for (float ex : {0.25f, 0.75f}) {
        // On the 0.16 x 0.04 m quad these half axes are 0.022 m and 0.012 m, the same as the eye
        // in the figure.
        const float d = std::hypot((u - ex) / 0.1375f, (v - 0.5f) / 0.3f);
        // Closed: the whole eye is lid; half closed: the lid comes down to the middle.
        const float lid = cover(1.0f - d, 0.1f) * (closed ? 1.0f : cover(v - 0.5f, 1.0f / 64));
        a = std::max(a, lid);
        const float lashV = closed ? 0.42f : 0.5f;
        const float lash = cover(0.04f - std::fabs(v - lashV), 1.0f / 64) * cover(1.0f - std::fabs(u - ex) / 0.14f, 0.1f);
        // Lashes are kept to the eye's own ellipse, with 5 percent to spare, so they do not run
        // out into the face.
        c = mix(c, hex(0x3a2418), lash * (d < 1.05f ? 1.0f : 0.0f));
        a = std::max(a, lash * (d < 1.05f ? 1.0f : 0.0f));
      }
      // Alpha is collected over both eyes and set last, because the mixes above work on an opaque
      // colour.
      c.a = a;
      return c;
    });
    save(lids, dir / (closed ? "eyelids_closed.png" : "eyelids_half.png"), 64, 32);
  }
  // The owls' dead tree (2 x 3.2 m): a trunk, a branch rising to the right, three owls on it whose
  // eyes sit where the owls' eye overlays are.
  Canvas snag(256, 410);
  const float spx = 1.0f / 256;
  snag.paint([spx](float u, float v) {
    Rgba out{};
    const float trunk = cover(0.045f - 0.03f * v - std::fabs(u - 0.3f - 0.03f * std::sin(v * 9.0f)), spx) *
                        cover(v - 0.33f, spx) * cover(0.99f - v, spx);
    // The branch climbs from 0.37 at the trunk to 0.26 at its end.
    const float branchV = 0.37f - 0.22f * (u - 0.3f);
    const float branch = cover(0.012f - std::fabs(v - branchV), spx) * cover(u - 0.28f, spx) * cover(0.8f - u, spx);
    const float wood = std::max(trunk, branch);
    out = mix(out, mix(hex(0x3b3140), hex(0x221c26), smooth(0.3f, 1.0f, v)), wood);
    out.a = wood;
    // Each pair of eyes is about 0.045 above the branch at that place, and the body is centred
    // 0.03 below the eyes, so the owl overlaps the branch it sits on. Moving the branch means
    // moving these.
    const float eyes[3][2] = {{0.35f, 0.3125f}, {0.5f, 0.281f}, {0.65f, 0.25f}};
    for (const auto& e : eyes) {
      const float body = cover(0.05f - std::hypot((u - e[0]) / 0.8f, (v - e[1] - 0.03f) / 1.1f), spx);
      out = mix(out, mix(hex(0x7a6250), hex(0x4a3a30), smooth(e[1], e[1] + 0.06f, v)), body);
      out.a = std::max(out.a, body);
      for (float ex : {-0.0125f, 0.0125f}) {
        const float ring = cover(0.011f - std::hypot(u - e[0] - ex, (v - e[1]) * 0.625f), spx);
        // Multiplied by body to keep the eye on the owl. The pupil is mixed in afterwards, or the
        // ring would cover it.
        out = mix(out, hex(0xf0c040), ring * body);
        const float pupil = cover(0.005f - std::hypot(u - e[0] - ex, (v - e[1]) * 0.625f), spx);
        out = mix(out, hex(0x101010), pupil * body);
      }
    }
    return out;
  });
  save(snag, dir / "owl_tree.png", 256, 410);
}

int main(int argc, char** argv) {
  // Checked before anything is created, so a wrong call writes no files.
  if (argc != 2) {
    std::fprintf(stderr, "usage: paint_demo CONTENT_DIR\n");
    return 2;
  }
  roomTextures(std::filesystem::path(argv[1]) / "textures");
  const std::filesystem::path out = std::filesystem::path(argv[1]) / "paintings";
  // All five paintings are built before the first is saved, since the list is evaluated as a
  // whole, and each pass then works on its own copy.
  for (Painting p : {kelvane(), orchard(), harbour(), lantern(), nocturne()}) {
    const auto dir = out / p.name;
    std::filesystem::create_directories(dir);
    // Begins fully transparent; the opaque sky, always layer 0, fills it.
    Canvas all(p.w, p.h);
    for (std::size_t k = 0; k < p.layers.size(); ++k) {
      all.over(p.layers[k]);
      // Layers at three quarters of the painting's size: they are seen from further away.
      save(p.layers[k], dir / ("layer_" + std::to_string(k) + ".png"), p.w * 3 / 4, p.h * 3 / 4);
    }
    // Saved at the canvas's own size, so each box in save() is a single pixel and nothing is
    // resampled.
    save(all, dir / "painting.png", p.w, p.h);
    std::printf("%s: %zu layers\n", p.name, p.layers.size());
  }
  return 0;
}
