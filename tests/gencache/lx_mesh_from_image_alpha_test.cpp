/*
 * Turns small generated PNGs into meshes and checks that the triangles follow the opaque pixels.
 * The tests write an image to a temporary directory, give its path to the generator and read back
 * the first mesh of the requested item. Geometry is compared in pixels, after the mesh has been
 * scaled back by its known width. The last test lets a stack driver pull from the generator, so a
 * changed setting has to travel through the whole chain.
 */
#include "gencache/lx_mesh_from_image_alpha.h"

#include <cmath>
#include <functional>

#include "gencache/lx_mesh_stack_vertex_color.h"
#include "gencache/mesh_stack_driver.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/renderer.h"
#include "stack_fixture.h"
#include "toolkit/temp_dir.h"

namespace {

using engine::Vec2;
using engine::Vec3;
using gencache_test::Job;
using gencache_test::LxGCache;
using LxGen::LxMeshFromImageAlpha;

// A w × h PNG; px(x, y) gives the pixel with y counted from the bottom row.
std::string writeImage(const toolkit_test::TempDir& dir, const std::string& name, int w, int h,
                       const std::function<LxGen::LxGCacheLib::Color32(int, int)>& px) {
  engine::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Image rows run from the top down while px counts from the bottom, so the row is mirrored:
      // in a 32 high image, stored row 0 asks for px row 31.
      auto c = px(x, h - 1 - y);
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  auto png = engine::encodePng(img);
  const std::string path = dir.file(name);
  // The check is EXPECT because ASSERT cannot be used in a function that returns a value. The &&
  // keeps a failed encode from being dereferenced.
  EXPECT_TRUE(png && engine::writeFileAtomic(path, *png));
  return path;
}

// An opaque ring around the centre of a 64 × 32 image: radius 6 to 14 pixels around (32, 16).
LxGen::LxGCacheLib::Color32 ring(int x, int y) {
  // Half a pixel is added to measure from pixel centres. Pixel (38, 16) is 6.52 away and opaque,
  // while (37, 16) is 5.52 away and clear.
  const float d = std::hypot(x + 0.5f - 32.0f, y + 0.5f - 16.0f);
  return {200, 100, 50, std::uint8_t(d >= 6 && d <= 14 ? 255 : 0)};
}

// The ring image is written before each test, and the temporary directory lives as long as the
// fixture, so its path stays usable throughout a test.
struct ImageAlphaTest : gencache_test::StackFixture {
  toolkit_test::TempDir dir;
  LxMeshFromImageAlpha* gen = nullptr;
  void SetUp() override {
    StackFixture::SetUp();
    gen = stack->addComponent<LxMeshFromImageAlpha>();
    gen->inputTexturePath = writeImage(dir, "ring.png", 64, 32, ring);
  }
  // Requests afresh on each call, so settings edited in between take effect. The returned
  // reference is kept alive by item_, which the next call replaces; copy what is needed from an
  // earlier mesh first.
  const engine::Mesh& mesh() {
    item_ = gen->Request();
    return *(*item_->EngineMeshes)[0];
  }
  std::shared_ptr<const LxGen::MeshItem> item_;
};

float meshArea(const engine::Mesh& m) {
  float a = 0;
  for (std::size_t t = 0; t < m.triangles.size(); t += 3) {
    const Vec3 p = m.vertices[m.triangles[t]], q = m.vertices[m.triangles[t + 1]], r = m.vertices[m.triangles[t + 2]];
    // The magnitude has no sign, so winding does not matter and overlapping triangles add up
    // instead of cancelling.
    a += 0.5f * Vec3::cross(q - p, r - p).magnitude();
  }
  return a;
}

TEST_F(ImageAlphaTest, CoversTheOpaqueRingAndKeepsItsHole) {
  gen->size = 2;  // 2 wide, 1 high: 1 unit = 32 pixels
  const auto& m = mesh();
  ASSERT_GT(m.triangleCount(), 10u);
  const float pixel = 2.0f / 64.0f;
  // A pixel is 2 / 64 = 0.03125 units, so the ring covers about 3.1416 * 160 * 0.000977 = 0.49
  // square units. The 6 % tolerance allows for straight edges along a round outline.
  const float expected = 3.14159265f * (14 * 14 - 6 * 6) * pixel * pixel;
  EXPECT_NEAR(meshArea(m), expected, expected * 0.06f);
  auto uv = m.uv(0);
  ASSERT_EQ(uv.size(), m.vertexCount());
  for (std::size_t i = 0; i < m.vertexCount(); ++i) {
    const float r = m.vertices[i].magnitude() / pixel;  // the handle (the middle) is the origin
    // The ring's radii are 6 and 14, so each limit leaves one pixel of slack.
    EXPECT_GT(r, 5.0f) << i;
    EXPECT_LT(r, 15.0f) << i;
    EXPECT_NEAR(uv[i].x * 2.0f - 1.0f, m.vertices[i].x, 1e-4f) << i;  // UVs span the whole image
    EXPECT_EQ(m.vertices[i].z, 0.0f);
  }
  // No triangle spans the hole.
  for (std::size_t t = 0; t < m.triangles.size(); t += 3) {
    // All vertices lie on the ring even if a triangle bridges the hole, so the vertex checks above
    // cannot catch that; the centroid can.
    const Vec3 c =
        (m.vertices[m.triangles[t]] + m.vertices[m.triangles[t + 1]] + m.vertices[m.triangles[t + 2]]) / 3.0f;
    EXPECT_GT(c.magnitude() / pixel, 5.0f);
  }
  EXPECT_EQ(m.normals.size(), m.vertexCount());
  EXPECT_EQ(gencache_test::processLines("LxMeshFromImageAlpha"), 1u);
}

TEST_F(ImageAlphaTest, OneDecodeServesEverySettingAndCropsAndFlipsAsAsked) {
  const auto& full = mesh();
  const auto fullBounds = full.bounds;
  // Read after the first request, so the image decode and the full mesh are already in the count.
  const auto computes = LxGCache::GlobalCacheInstance().ComputeCount();
  gen->cropW = 0.5f;  // the left half: the ring's left side
  gen->flip = true;
  const auto& half = mesh();
  EXPECT_EQ(LxGCache::GlobalCacheInstance().ComputeCount(), computes + 1);  // the mesh only, not the image
  // The ring's left side lies in the right part of the crop (x > 0); mirrored it lies at x < 0.
  for (const Vec3& v : half.vertices) EXPECT_LT(v.x, 0.01f);
  // The ring is 28 pixels high. At a width of 1 that is 28 / 64 = 0.4375 for the full image and 28
  // / 32 = 0.875 for the crop.
  EXPECT_NEAR(half.bounds.size().y, fullBounds.size().y * 2.0f, 0.1f);  // 1 wide now, the crop's aspect 1:1
  auto uv = half.uv(0);
  // UVs still refer to the whole image, so the left half ends at u = 0.5. The flip mirrors
  // positions without moving the UVs out of that half.
  for (const Vec2& t : uv) EXPECT_LE(t.x, 0.5f + 1e-5f);
}

// The depth image is white on the left and black on the right. The expected z is -(depth * scale +
// offset): -(1 * 0.5 + 0.1) = -0.6 and -(0 * 0.5 + 0.1) = -0.1.
TEST_F(ImageAlphaTest, DepthImageMovesVerticesTowardsTheViewer) {
  gen->depthMapPath = writeImage(dir, "depth.png", 64, 32, [](int x, int) {
    return LxGen::LxGCacheLib::Color32{std::uint8_t(x < 32 ? 255 : 0), 0, 0, 255};
  });
  gen->depthMapScale = 0.5f;
  gen->depthMapOffset = 0.1f;
  const auto& m = mesh();
  int near = 0, far = 0;
  for (const Vec3& v : m.vertices) {
    // Vertices within 0.05 of the middle are skipped, because the depth jumps there.
    if (v.x < -0.05f) {
      EXPECT_NEAR(v.z, -0.6f, 1e-3f);
      ++near;
    } else if (v.x > 0.05f) {
      EXPECT_NEAR(v.z, -0.1f, 1e-3f);
      ++far;
    }
  }
  // Without these counts the loop would also pass if no vertex fell on one of the sides.
  EXPECT_GT(near, 3);
  EXPECT_GT(far, 3);
  gen->useDepthMap = false;
  // Switching the map off drops the offset as well as the scaled depth, so z is exactly 0 although
  // both are still set.
  for (const Vec3& v : mesh().vertices) EXPECT_EQ(v.z, 0.0f);
}

TEST_F(ImageAlphaTest, BadInputIsReported) {
  gen->inputTexturePath.clear();
  // An empty path is already refused when the job is built, whereas the missing files below are
  // tested through a full request.
  EXPECT_THROW(gen->GetJob(), LxGen::MeshStackError);
  gen->inputTexturePath = dir.file("none.png");
  EXPECT_THROW(gen->Request(), LxGen::ImageLoadError);
  // The main image is made valid again so that only the depth path can cause the next failure.
  gen->inputTexturePath = writeImage(dir, "ring2.png", 64, 32, ring);
  gen->depthMapPath = dir.file("no-depth.png");
  EXPECT_THROW(gen->Request(), LxGen::ImageLoadError);
  gen->depthMapPath.clear();
  gen->cropW = 0;
  EXPECT_THROW(gen->Request(), LxGen::MeshStackError);
  // A transparent image gives an empty mesh, not an error.
  gen->cropW = 1;
  gen->inputTexturePath = writeImage(dir, "clear.png", 8, 8, [](int, int) { return LxGen::LxGCacheLib::Color32{}; });
  // The helper reads element 0, so the item must still hold one mesh, just without vertices.
  EXPECT_EQ(mesh().vertexCount(), 0u);
}

TEST_F(ImageAlphaTest, DrivesAStackAsItsSupplier) {
  auto* s = stack->addComponent<LxGen::LxMeshStack>();
  s->SetMainInputSupplier(gen);
  world.createNode("Colour", stack)->addComponent<LxGen::LxMeshStack_VertexColor>();
  auto* driver = stack->addComponent<LxGen::MeshStackDriver>();
  world.step(0.016f);
  ASSERT_EQ(driver->RebuildCount(), 1);
  ASSERT_NE(stack->getComponent<engine::MeshRenderer>(), nullptr);  // added when the supplier starts
  const auto* m = stack->getComponent<engine::MeshFilter>()->mesh.get();
  ASSERT_NE(m, nullptr);
  // One colour per vertex shows that the colour step ran on the supplier's mesh.
  EXPECT_EQ(m->colors.size(), m->vertexCount());
  engine::Log::clear();
  // Only the generator is edited, yet both steps must run once more, because the colour step's
  // input is now a different job.
  gen->quality = 5;
  world.step(0.016f);
  EXPECT_EQ(driver->RebuildCount(), 2);
  EXPECT_EQ(gencache_test::processLines("LxMeshFromImageAlpha"), 1u);
  EXPECT_EQ(gencache_test::processLines("LxMeshStack_VertexColor"), 1u);
}

}  // namespace
