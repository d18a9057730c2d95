/*
 * Turns the opaque part of an image into a flat or depth-displaced triangle mesh. GetJob snapshots
 * the component's settings with Args and chains a mesh job onto the image-load job, so Process
 * receives decoded pixels and a plain settings struct and never touches the component. Inside
 * Process, data moves through three coordinate spaces: image pixels are averaged into grid cells,
 * outline and triangles are built in cell units, and the vertices are mapped back to pixels and
 * then to mesh units. The process pointer is static and shared by the instances; the constructor
 * fills it before GetJob can use it.
 */
#include "gencache/lx_mesh_from_image_alpha.h"

#include <algorithm>
#include <cmath>

#include "gencache/alpha_outline.h"
#include "gencache/polygon_triangulation.h"
#include "platform/log.h"
#include "platform/renderer.h"
#include "toolkit/lx_mesh.h"
#include "toolkit/lx_pixels.h"

namespace LxGen {

using engine::Vec2;
using engine::Vec3;

LxMeshFromImageAlpha::LxMeshFromImageAlpha() {
  if (!process)
    process = LxGCache::GlobalCacheInstance().RegisterProcess<MeshItem, ArgsData, LxGCacheLib::ImageLoadOutPut>(
        "ImageAlphaMesh", &Process);
}

void LxMeshFromImageAlpha::start() {
  if (!getComponent<engine::MeshFilter>()) node().addComponent<engine::MeshFilter>();
  if (!getComponent<engine::MeshRenderer>()) node().addComponent<engine::MeshRenderer>();
}

LxMeshFromImageAlpha::ArgsData LxMeshFromImageAlpha::Args() const {
  ArgsData a;
  a.quality = quality;
  a.size = size;
  a.aspectShift = aspectShift;
  a.handle = handle;
  a.cropW = cropW;
  a.cropH = cropH;
  a.cropOffset = cropOffset;
  a.flip = flip;
  // Without a usable depth map the path is cleared as well, so editing an unused path leaves the
  // job's arguments equal.
  a.useDepthMap = useDepthMap && !depthMapPath.empty();
  a.depthMapPath = a.useDepthMap ? depthMapPath : std::string();
  a.depthMapSmooth = depthMapSmooth;
  a.depthMapScale = depthMapScale;
  a.depthMapOffset = depthMapOffset;
  a.alphaThreshold = alphaThreshold;
  a.trimSemiTransparent = trimSemiTransparent;
  a.bendX = bendX;
  a.bendY = bendY;
  return a;
}

bool LxMeshFromImageAlpha::CheckForChange(const engine::Node*) {
  if (LxMeshStack::PlayMode) return false;
  return InputT.WasUpdated(inputTexturePath) || DepthT.WasUpdated(depthMapPath) || QualityT.WasUpdated(quality) ||
         SizeT.WasUpdated(size) || AspectT.WasUpdated(aspectShift) || ThresholdT.WasUpdated(alphaThreshold) ||
         DepthScaleT.WasUpdated(depthMapScale) || DepthOffsetT.WasUpdated(depthMapOffset) ||
         DepthSmoothT.WasUpdated(depthMapSmooth) || CropWT.WasUpdated(cropW) || CropHT.WasUpdated(cropH) ||
         CropOffsetT.WasUpdated(cropOffset) || FlipT.WasUpdated(flip) || UseDepthT.WasUpdated(useDepthMap);
}

Job LxMeshFromImageAlpha::GetJob(const engine::Node*) {
  if (inputTexturePath.empty()) throw MeshStackError("LxMeshFromImageAlpha: no input image");
  // OnlyAlpha is false here and in GetImageData, so both ask for an image under the same
  // arguments.
  Job image = LxGCacheLib::GetImageLoadProcess()->CreateJob({inputTexturePath, false});
  return process->CreateJob(Args(), image);
}

std::shared_ptr<const MeshItem> LxMeshFromImageAlpha::Request() { return GetJob().Request<MeshItem>(); }

namespace {

float sampleBilinear(const std::vector<float>& map, int w, int h, float x, float y) {
  // Clamping first repeats the border pixels outside the map. At x = w - 1 both columns coincide
  // and fx is 0, so no read passes the last column.
  x = std::clamp(x, 0.0f, float(w - 1));
  y = std::clamp(y, 0.0f, float(h - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float fx = x - float(x0), fy = y - float(y0);
  auto at = [&](int xx, int yy) { return map[static_cast<std::size_t>(yy) * w + xx]; };
  const float a = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
  const float b = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
  return a + (b - a) * fy;
}

}  // namespace

std::shared_ptr<const MeshItem> LxMeshFromImageAlpha::Process(const ArgsData& d,
                                                              const LxGCacheLib::ImageLoadOutPut& image,
                                                              ProcessMetrics& outMetrics) {
  if (LxMeshStack::DoLog) engine::Log::info("LxMeshFromImageAlpha Process");
  const int W = image.Width, H = image.Height;
  const float fx0 = std::clamp(d.cropOffset.x, 0.0f, 1.0f) * W, fy0 = std::clamp(d.cropOffset.y, 0.0f, 1.0f) * H;
  // The far edge is clamped separately, so a crop hanging over the border shrinks: offset -0.25
  // with width 0.5 covers 0 to 0.25 of the image.
  const float fx1 = std::clamp(d.cropOffset.x + d.cropW, 0.0f, 1.0f) * W;
  const float fy1 = std::clamp(d.cropOffset.y + d.cropH, 0.0f, 1.0f) * H;
  const float cw = fx1 - fx0, ch = fy1 - fy0;
  // The negated form also rejects NaN sizes. Past it cw and ch are at least 1, which the divisions
  // by them below rely on.
  if (!(cw >= 1.0f && ch >= 1.0f)) throw MeshStackError("LxMeshFromImageAlpha: the crop holds no pixel");

  // 1. Coverage grid.
  const float longer = std::max(cw, ch);
  const int cells = std::clamp(static_cast<int>(d.quality * 16.0f), 8, 1024);
  // Quality 15 gives 240 cells, so a 960 by 480 crop has 4-pixel cells and a 240 by 120 grid. A
  // 100-pixel crop stays at one pixel per cell and gets just 100 cells.
  const float cs = std::max(1.0f, longer / static_cast<float>(cells));  // pixels per cell
  const int gw = std::max(1, static_cast<int>(std::ceil(cw / cs))),
            gh = std::max(1, static_cast<int>(std::ceil(ch / cs)));
  // Scaled to the 0..255 range of the alpha bytes; the default 0.5 becomes 127.5.
  const float threshold = (d.trimSemiTransparent ? 254.0f / 255.0f : d.alphaThreshold) * 255.0f;
  std::vector<std::uint8_t> opaque(static_cast<std::size_t>(gw) * gh, 0);
  const int px0 = static_cast<int>(fx0), py0 = static_cast<int>(fy0);
  const int px1 = std::min(W, static_cast<int>(std::ceil(fx1))), py1 = std::min(H, static_cast<int>(std::ceil(fy1)));
  // 32 bits suffice even if a whole 4096 by 4096 image fell into one cell: 16777216 pixels times
  // 255 is still below 2^32.
  std::vector<std::uint32_t> sum(opaque.size(), 0), count(opaque.size(), 0);
  for (int y = py0; y < py1; ++y) {
    // With a fractional crop start, the first row can lie just before fy0. For fy0 = 2.5, row 2
    // gives -0.5 at one pixel per cell, which truncates to cell 0.
    const int gy = std::min(gh - 1, static_cast<int>((float(y) - fy0) / cs));
    const auto* row = image.Data.data() + static_cast<std::size_t>(y) * W;
    for (int x = px0; x < px1; ++x) {
      const std::size_t g =
          static_cast<std::size_t>(gy) * gw + std::min(gw - 1, static_cast<int>((float(x) - fx0) / cs));
      sum[g] += row[x].a;
      ++count[g];
    }
  }
  // Compares sums instead of dividing, and a cell that received no pixel stays transparent. The
  // test is strict: alphas 255, 255, 0, 0 sum to 510, which equals 127.5 times 4, so that cell is
  // not opaque.
  for (std::size_t g = 0; g < opaque.size(); ++g)
    opaque[g] = count[g] && float(sum[g]) > threshold * float(count[g]) ? 1 : 0;

  // 2. Outline and triangles, with interior points every few cells for the relief.
  auto polygons = AlphaOutline::Trace(opaque, gw, gh, 0.75f);
  std::vector<Vec2> interior;
  // A grid 240 cells long gets a point every 6 cells; small grids fall back to every 2.
  const int step = std::max(2, std::max(gw, gh) / 40);
  for (int y = step; y < gh; y += step)
    for (int x = step; x < gw; x += step) {
      bool inside = true;  // the four cells around the point, so it keeps off the outline
      // Starting at step, which is at least 2, keeps x - 1 and y - 1 inside the grid.
      for (int dy = -1; dy <= 0 && inside; ++dy)
        for (int dx = -1; dx <= 0 && inside; ++dx)
          inside = opaque[static_cast<std::size_t>(y + dy) * gw + (x + dx)] != 0;
      if (inside) interior.emplace_back(float(x), float(y));
    }
  const PolygonTriangulation::Result tri = PolygonTriangulation::Triangulate(polygons, interior);

  // 3. Vertices.
  std::vector<float> depth;
  int dw = 0, dh = 0;
  if (d.useDepthMap && !d.depthMapPath.empty()) {
    // The depth image is loaded here rather than as an input job; its path is among the arguments,
    // so a different path makes a different mesh job.
    auto px = LxGCacheLib::GetImageData(d.depthMapPath, dw, dh);
    depth.resize(px->size());
    for (std::size_t i = 0; i < px->size(); ++i) depth[i] = (*px)[i].r / 255.0f;
    // The radius is truncated to whole pixels: 2.7 blurs by 2, and values under 1 skip the blur.
    if (d.depthMapSmooth >= 1.0f) {
      std::vector<float> blurred, tmp;
      LxHelpers::LxPixels::BoxBlur(static_cast<int>(d.depthMapSmooth), 2, dw, dh, depth, blurred, tmp);
      depth.swap(blurred);
    }
  }
  const float width = d.size * (1.0f + d.aspectShift);
  const float height = d.size * ch / cw;
  auto mesh = std::make_shared<engine::Mesh>();
  mesh->name = "ImageAlphaMesh";
  std::vector<Vec2> uvs;
  mesh->vertices.reserve(tri.vertices.size());
  uvs.reserve(tri.vertices.size());
  for (const Vec2& c : tri.vertices) {
    // Rounding the grid up can push its last corner past the crop. A crop 5.5 pixels high with
    // 1-pixel cells has 6 rows, and corner 6 is pulled back to 5.5.
    const float px = std::clamp(fx0 + c.x * cs, fx0, fx1), py = std::clamp(fy0 + c.y * cs, fy0, fy1);
    const Vec2 uv(px / float(W), py / float(H));
    const float u = (px - fx0) / cw, v = (py - fy0) / ch;
    Vec3 p((u - d.handle.x) * width, (v - d.handle.y) * height, -d.handle.z);
    if (d.flip) p.x = -p.x;
    // Depth is looked up by whole-image UV, so the depth image may differ in size from the input.
    // Subtracting 0.5 puts samples on pixel centres: with dw = 4, u = 0.125 reads exactly column
    // 0.
    if (!depth.empty())
      p.z -= sampleBilinear(depth, dw, dh, uv.x * float(dw) - 0.5f, uv.y * float(dh) - 0.5f) * d.depthMapScale +
             d.depthMapOffset;
    // Bending comes last, so it acts on the mirrored and displaced position.
    if (d.bendX != 0.0f || d.bendY != 0.0f) p = LxHelpers::LxMesh::Bend3DCoord(p, d.bendX, d.bendY);
    mesh->vertices.push_back(p);
    uvs.push_back(uv);
  }
  mesh->triangles = tri.triangles;
  // Triangle (0, 1, 2) becomes (0, 2, 1); this has to precede the normal calculation.
  if (d.flip)  // mirrored: keep the faces' winding
    for (std::size_t t = 0; t + 2 < mesh->triangles.size(); t += 3)
      std::swap(mesh->triangles[t + 1], mesh->triangles[t + 2]);
  mesh->setUv(0, uvs);
  mesh->recalculateNormals();
  mesh->recalculateBounds();
  return LxMeshStack::CreateMeshItemAndCalcMetrics({mesh}, outMetrics);
}

}  // namespace LxGen
