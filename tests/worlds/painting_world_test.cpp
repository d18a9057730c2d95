/*
 * Tests how one painting becomes a world to stand in: the sky and ground textures derived from it,
 * the meshes that carry them and the nodes built from both. A small synthetic landscape with known
 * colours feeds most tests, so the palette limits follow from its formula. World tests start from
 * a fresh engine world and either call the build functions directly or go through a scene file,
 * which is loaded, added under a name and then loaded into the world. Stored digests pin exact
 * pixels where the other palette tests allow a tolerance.
 */
#include "worlds/painting_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/asset_registry.h"
#include "platform/component_registry.h"
#include "platform/image_codec.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/mesh_primitives.h"
#include "platform/platform_components.h"
#include "platform/renderer.h"
#include "platform/scene_file.h"
#include "platform_scenes/scene_fixture.h"
#include "support/process_state_guard.h"
#include "worlds/painting_palette.h"
#include "worlds/world_components.h"
#include "worlds/world_meshes.h"

using engine::Color;
using engine::Node;
using engine::Texture;
using engine::Vec3;

namespace {

// A painting: a sky from deep blue (top) to pale (horizon) with a bright sun left of the centre,
// and below its horizon (0.4 of its height) a green field.
std::shared_ptr<Texture> landscape(int w = 96, int h = 64) {
  auto t = std::make_shared<Texture>(w, h, "landscape");
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Row 0 is the bottom, so v grows upwards and the field fills the low rows: at 64 rows, y =
      // 25 gives 0.398 and is still field, y = 26 gives 0.414 and is sky.
      const float v = (y + 0.5f) / h;
      // Blue is 1.0 throughout this sky while red falls from 0.66 at the horizon to 0.3 at the
      // top; in the field green stays at or above 0.5 and blue is 0.15. The limits in the palette
      // tests lean on these gaps.
      Color c = v < 0.4f ? Color(0.2f, 0.5f + 0.2f * v, 0.15f, 1) : Color(0.9f - 0.6f * v, 0.8f - 0.4f * v, 1.0f, 1);
      if (std::hypot(x - w * 0.3f, y - h * 0.75f) < 5.0f) c = Color(1, 1, 0.6f, 1);
      t->setPixel(x, y, c);
    }
  t->apply();
  return t;
}

// Sums the three colour differences and ignores alpha, so colours within 0..1 lie at most 3 apart
// and a limit of 0.03 means about 0.01 for each channel.
float distance(Color a, Color b) { return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b); }

// Looks at direct children only and returns the first match. A null parent gives null, so a failed
// build shows up as a missing part instead of a crash here.
Node* child(Node* n, std::string_view name) {
  for (std::size_t i = 0; n && i < n->childCount(); ++i)
    if (n->child(i)->name() == name) return n->child(i);
  return nullptr;
}

TEST(PaintingPalette, TheSkyClosesAroundTheHorizonAndTakesThePaintingsColours) {
  const auto painting = landscape();
  const auto sky = worlds::skyTexture(*painting);
  const int w = sky->width(), h = sky->height();
  for (int y = 0; y < h; y += 7) {
    SCOPED_TRACE(y);
    // The first and the last column meet: no seam behind the visitor.
    EXPECT_LT(distance(sky->getPixel(0, y), sky->getPixel(w - 1, y)), 0.03f);
  }
  // Just above the horizon the painting's pale lower sky, overhead its deep upper sky, below the
  // horizon its field.
  const Color above = sky->getPixel(w / 2, h / 2 + 4), overhead = sky->getPixel(w / 2, h - 2);
  // A quarter of the way up lies below the sky texture's horizon, which is at half its height.
  const Color below = sky->getPixel(w / 2, h / 4);
  EXPECT_GT(above.b, 0.9f);
  EXPECT_GT(above.r, overhead.r + 0.2f);
  EXPECT_GT(below.g, below.b + 0.2f);
}

// The sun is a feature of the painting, not of the sky all around: repeated around the circle it
// would show six suns. Every sky row stays close to its own average.
TEST(PaintingPalette, BrightFeaturesAreNotRepeatedAroundTheSky) {
  // At its centre the painted sun is about 1.45 away from the sky colour behind it, far beyond the
  // 0.35 allowed below, so even one copy of it in a row would fail the test.
  const auto sky = worlds::skyTexture(*landscape());
  float worst = 0;
  for (int y = 0; y < sky->height(); ++y) {
    Color sum(0, 0, 0, 0);
    for (int x = 0; x < sky->width(); ++x) {
      const Color c = sky->getPixel(x, y);
      sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, 1);
    }
    const float n = static_cast<float>(sky->width());
    const Color mean(sum.r / n, sum.g / n, sum.b / n, 1);
    // The largest single deviation is kept rather than an average, because a small bright spot
    // would vanish in the mean of a wide row.
    for (int x = 0; x < sky->width(); ++x) worst = std::max(worst, distance(sky->getPixel(x, y), mean));
  }
  EXPECT_LT(worst, 0.35f);
}

TEST(PaintingPalette, TheGroundTilesWithoutSeamsInThePaintingsLowerColours) {
  const auto ground = worlds::groundTexture(*landscape());
  ASSERT_EQ(ground->wrapMode, engine::WrapMode::Repeat);
  // The width serves as the side for both axes, so the tile has to be square.
  const int s = ground->width();
  float seam = 0, inside = 0;
  for (int i = 0; i < s; ++i) {
    // Both sums take 2 * s neighbouring pairs, half across each axis, so they can be compared
    // without dividing. Here the pairs meet across the tile's edges, as they do when the texture
    // repeats.
    seam += distance(ground->getPixel(0, i), ground->getPixel(s - 1, i)) +
            distance(ground->getPixel(i, 0), ground->getPixel(i, s - 1));
    inside += distance(ground->getPixel(s / 2, i), ground->getPixel(s / 2 + 1, i)) +
              distance(ground->getPixel(i, s / 2), ground->getPixel(i, s / 2 + 1));
  }
  // Across the tile's edges the colour changes no more than between neighbours inside it.
  EXPECT_LT(seam, inside * 1.5f + 0.5f);
  const Color c = ground->getPixel(s / 3, s / 3);
  EXPECT_GT(c.g, c.b + 0.15f);
  // Not one flat colour: a surface.
  EXPECT_GT(inside / (2.0f * s), 0.005f);
}

// The sky and the ground a world shows are a fixed function of its painting: every build, on every
// thread and in the browser, gives the same pixels (digests of the textures as they were first made).
std::uint64_t pixelDigest(const Texture& t) {
  // Each channel's 32 bits are xored in before a multiplication that wraps modulo 2^64, so the
  // order of pixels and channels counts as well as their values.
  std::uint64_t h = 1469598103934665603ull;
  for (const Color& c : t.pixels())
    for (float f : {c.r, c.g, c.b, c.a}) {
      std::uint32_t bits;
      // Copying the bytes is the defined way to read a float's bits. The comparison is therefore
      // exact: a difference in the last bit of one channel gives other input to the digest.
      std::memcpy(&bits, &f, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
  return h;
}

TEST(PaintingPalette, SkyAndGroundPixelsNeverChange) {
  struct Case {
    float horizon;
    std::uint64_t sky, ground;
  };
  for (const Case& c : {Case{0.42f, 0xdbf7324a523e435eull, 0xb657f322e76b239bull},
                        Case{0.2f, 0xd5d3b16cd83ad957ull, 0xcb7f77f2d747e94bull},
                        Case{0.97f, 0xd9bc3a765022cfa4ull, 0xb943693b6a966a9ull}}) {
    worlds::PaletteOptions o;
    o.horizon = c.horizon;
    // The stored digests belong to this 97 x 61 painting. Changing landscape() or these sizes
    // changes the input, and the digests then say nothing about the palette code.
    const auto painting = landscape(97, 61);
    const std::uint64_t sky = pixelDigest(*worlds::skyTexture(*painting, o));
    const std::uint64_t ground = pixelDigest(*worlds::groundTexture(*painting, o));
    EXPECT_EQ(sky, c.sky) << "horizon " << c.horizon;
    EXPECT_EQ(ground, c.ground) << "horizon " << c.horizon;
  }
}

TEST(WorldMeshes, TheGroundReachesFarAndFacesUpTheSkyEnclosesTheEye) {
  const auto ground = worlds::groundDiscMesh(380, -1.7f, 9);
  EXPECT_NEAR(ground->bounds.max().x, 380.0f, 1.0f);
  EXPECT_NEAR(ground->bounds.min().z, -380.0f, 1.0f);
  EXPECT_FLOAT_EQ(ground->bounds.max().y, -1.7f);
  // Every triangle faces up (counter-clockwise seen from above in the engine's axes, like the
  // platform's plane).
  int up = 0, down = 0;
  // Three consecutive indices form a triangle; the bound on t + 2 keeps an incomplete last group
  // from being read.
  for (std::size_t t = 0; t + 2 < ground->triangles.size(); t += 3) {
    const Vec3 a = ground->vertices[std::size_t(ground->triangles[t])];
    const Vec3 b = ground->vertices[std::size_t(ground->triangles[t + 1])];
    const Vec3 c = ground->vertices[std::size_t(ground->triangles[t + 2])];
    // The sign of the normal's y tells which way a triangle faces. Those within 1e-6 of zero, such
    // as degenerate ones, count for neither side.
    const float ny = Vec3::cross(b - a, c - a).y;
    up += ny > 1e-6f;
    down += ny < -1e-6f;
  }
  // The platform's own plane decides which winding means up, so the test does not have to assume
  // the engine's handedness.
  const auto plane = engine::primitives::plane(1, 1);
  const Vec3 pa = plane->vertices[std::size_t(plane->triangles[0])],
             pb = plane->vertices[std::size_t(plane->triangles[1])],
             pc = plane->vertices[std::size_t(plane->triangles[2])];
  const bool planeUp = Vec3::cross(pb - pa, pc - pa).y > 0;
  EXPECT_GT(planeUp ? up : down, 0);
  EXPECT_EQ(planeUp ? down : up, 0);
  const auto sky = worlds::skyDomeMesh(400, 64);
  // At radius 400 the dome lies outside the ground disc of radius 380. The bounds below show that
  // it is a whole sphere, reaching under the eye as well as over it.
  for (const Vec3& v : sky->vertices) EXPECT_NEAR(v.magnitude(), 400.0f, 0.5f);
  EXPECT_LT(sky->bounds.min().y, -399.0f);
  EXPECT_GT(sky->bounds.max().y, 399.0f);
}

// Members are destroyed in reverse order, so the guard, declared first, outlives the world. Keep
// that order when adding members.
class PaintingWorldTest : public ::testing::Test {
 protected:
  test_support::ProcessStateGuard guard;
  engine::World world;
};

TEST_F(PaintingWorldTest, TheDefaultWorldFromOneImageHasSkyGroundAndTheImageAsBackdrop) {
  Node* parent = world.createNode("Scenery");
  const auto painting = landscape();
  Node* built = worlds::buildDefaultWorld(world, parent, painting);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->parent(), parent);
  for (const char* part : {"Sky", "Ground", "Layer0"}) {
    SCOPED_TRACE(part);
    Node* n = child(built, part);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->getComponent<engine::MeshFilter>() && n->getComponent<engine::MeshFilter>()->mesh);
    ASSERT_TRUE(n->getComponent<engine::MeshRenderer>()->sharedMaterial());
    EXPECT_TRUE(n->getComponent<engine::MeshRenderer>()->sharedMaterial()->mainTexture());
  }
  // The backdrop shows the very texture object that was passed in, not a copy with equal pixels.
  EXPECT_EQ(child(built, "Layer0")->getComponent<engine::MeshRenderer>()->sharedMaterial()->mainTexture(), painting);
  // The sky draws before everything, the ground lies under the visitor's feet.
  EXPECT_LT(child(built, "Sky")->getComponent<engine::MeshRenderer>()->sharedMaterial()->renderQueue(), 2000);
  const auto& g = child(built, "Ground")->getComponent<engine::MeshFilter>()->mesh->bounds;
  // Node height and mesh height have to cancel out: a mesh whose top is at -1.7 needs its node at
  // 1.7 to bring the ground to 0.
  EXPECT_NEAR(child(built, "Ground")->position().y + g.max().y, 0.0f, 0.05f);
  // Without a painting there is nothing to build, and the caller gets null.
  EXPECT_EQ(worlds::buildDefaultWorld(world, parent, nullptr), nullptr);
}

TEST_F(PaintingWorldTest, LayersStandAtGrowingDepthsAndMeltIntoTheGround) {
  worlds::WorldDescription d;
  d.painting = landscape();
  for (int k = 0; k < 3; ++k) d.layers[std::size_t(k)] = landscape(32, 24);
  Node* built = worlds::buildPaintingWorld(world, world.createNode("Scenery"), d);
  // Starts beyond any real depth so that the first layer passes the comparison.
  float last = 1e9f;
  for (int k = 0; k < 3; ++k) {
    Node* n = child(built, "Layer" + std::to_string(k));
    ASSERT_NE(n, nullptr);
    const auto& b = n->getComponent<engine::MeshFilter>()->mesh->bounds;
    const float depth = b.center.z - d.eye.z;
    EXPECT_LT(depth, last);  // back to front
    last = depth;
    // Its lower edge is under the ground, where the board fades out.
    EXPECT_LT(b.min().y, 0.0f);
    // The material's value is a fraction of the board's height and has to land just under the
    // ground, at y = -0.03. A board from -0.5 to 1.5 would need 0.235, since -0.5 + 0.235 * 2 =
    // -0.03.
    const float groundV = n->getComponent<engine::MeshRenderer>()->sharedMaterial()->getFloat("_GroundV");
    EXPECT_NEAR(b.min().y + groundV * (b.max().y - b.min().y), -0.03f, 1e-3f);
  }
}

TEST_F(PaintingWorldTest, ScenesPlaceTheWorldAndTheTunnelByName) {
  // Both registrations come before the load, which has to resolve the type and generator names
  // used in the JSON.
  engine::registerPlatformComponents();
  worlds::registerWorldTypes();
  scenes_test::ContentDir dir;
  engine::Image img;
  img.width = 8;
  img.height = 8;
  img.rgba.assign(8 * 8 * 4, 200);
  // The scene asks for "painting.png" while the file lies in p/, so image names are resolved from
  // the scene file's own folder.
  dir.writeBytes("p/painting.png", *engine::encodePng(img));
  dir.write("p/world.json", R"({"nodes": [
    {"name": "Tunnel", "components": [{"type": "MeshFilter", "settings": {"mesh": {"generator": "tunnel", "length": 4}}}]},
    {"name": "Scenery", "components": [{"type": "PaintingWorld", "settings": {"image": "painting.png", "horizon": 0.5}}]}
  ]})");
  engine::ContentErrors errors;
  auto scene = engine::SceneFile::load(engine::ContentFolder(dir.path()), "p/world.json", errors);
  ASSERT_TRUE(scene) << errors.text();
  engine::SceneRegistry::add("test", engine::SceneFile::builder(scene));
  ASSERT_NE(world.loadScene("test", engine::LoadSceneMode::Additive), nullptr);
  Node* tunnel = world.find("Tunnel");
  ASSERT_NE(tunnel, nullptr);
  EXPECT_NEAR(tunnel->getComponent<engine::MeshFilter>()->mesh->bounds.max().z, 4.0f, 1e-4f);
  Node* scenery = world.find("Scenery");
  ASSERT_NE(scenery, nullptr);
  auto* pw = scenery->getComponent<worlds::PaintingWorld>();
  ASSERT_NE(pw, nullptr);
  EXPECT_FLOAT_EQ(pw->description.horizon, 0.5f);
  // No frame has been stepped since loadScene, so a world loaded at once is complete when that
  // call returns.
  ASSERT_NE(pw->built(), nullptr);
  EXPECT_TRUE(child(pw->built(), "Sky") && child(pw->built(), "Ground") && child(pw->built(), "Layer0"));
}

// Built in the background, a world makes its slow parts while its load waits; the built world takes
// them, and is the world a build at once makes.
TEST_F(PaintingWorldTest, AWorldLoadedInTheBackgroundMakesItsPartsAhead) {
  engine::registerPlatformComponents();
  worlds::registerWorldTypes();
  scenes_test::ContentDir dir;
  engine::Image img;
  img.width = 16;
  img.height = 8;
  img.rgba.resize(16 * 8 * 4);
  // The cast keeps the low eight bits (i = 52 gives 260, stored as 4), so the pixels vary and
  // comparing the two builds further down means something.
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 5);
  dir.writeBytes("p/painting.png", *engine::encodePng(img));
  dir.write("p/world.json", R"({"nodes": [
    {"name": "Scenery", "components": [{"type": "PaintingWorld", "settings": {"image": "painting.png"}}]}]})");
  engine::ContentErrors errors;
  auto scene = engine::SceneFile::load(engine::ContentFolder(dir.path()), "p/world.json", errors);
  ASSERT_TRUE(scene) << errors.text();
  engine::SceneFile::add("test", scene);
  auto op = world.loadSceneAsync("test", engine::LoadSceneMode::Additive);
  // Has to be cleared before the first step, or the scene could activate before the prepared parts
  // are looked up.
  op->allowSceneActivation = false;
  auto& assets = world.service<engine::AssetRegistry>();
  // The scene sets no horizon, so the key carries the default: "p/painting.png#0.420000". It must
  // match the key used by the preparing code character for character, or the loop below runs to
  // its end and finds nothing.
  const std::string key = "p/painting.png#" + std::to_string(0.42f);
  std::shared_ptr<void> sky, ground;
  // Made on worker threads and taken on a later frame, while the load is held.
  for (int i = 0; i < 5000 && !(sky && ground); ++i) {
    // Each round steps one frame and then sleeps for at least a millisecond, so the workers get
    // about five seconds or more before the test gives up.
    world.step(0.016f);
    sky = assets.find("worlds:sky:" + key);
    ground = assets.find("worlds:ground:" + key);
    if (!(sky && ground)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sky && ground) << "made ahead, before the scene activates";
  EXPECT_EQ(world.find("Scenery"), nullptr);
  op->allowSceneActivation = true;
  for (int i = 0; i < 10 && !op->isDone(); ++i) world.step(0.016f);
  ASSERT_TRUE(op->isDone());
  Node* built = world.find("Scenery")->getComponent<worlds::PaintingWorld>()->built();
  ASSERT_NE(built, nullptr);
  // Equal pointers prove that the activated world took the prepared textures instead of making its
  // own.
  EXPECT_EQ(child(built, "Sky")->getComponent<engine::MeshRenderer>()->sharedMaterial()->mainTexture(), sky);
  EXPECT_EQ(child(built, "Ground")->getComponent<engine::MeshRenderer>()->sharedMaterial()->mainTexture(), ground);

  // The same world built at once, in a world of its own: the same pixels and the same haze.
  engine::World once;
  ASSERT_NE(once.loadScene("test", engine::LoadSceneMode::Additive), nullptr);
  Node* other = once.find("Scenery")->getComponent<worlds::PaintingWorld>()->built();
  ASSERT_NE(other, nullptr);
  for (const char* part : {"Sky", "Ground"}) {
    SCOPED_TRACE(part);
    const auto* a = child(built, part)->getComponent<engine::MeshRenderer>()->sharedMaterial().get();
    const auto* b = child(other, part)->getComponent<engine::MeshRenderer>()->sharedMaterial().get();
    // Values are compared rather than pointers, so the check holds whether or not the two worlds
    // share texture objects.
    EXPECT_EQ(a->mainTexture()->pixels(), b->mainTexture()->pixels());
  }
  EXPECT_TRUE(child(built, "Ground")->getComponent<engine::MeshRenderer>()->sharedMaterial()->getVector("_HazeColor") ==
              child(other, "Ground")->getComponent<engine::MeshRenderer>()->sharedMaterial()->getVector("_HazeColor"));
}

TEST_F(PaintingWorldTest, BadWorldSettingsAreNamedWhereTheyAre) {
  engine::registerPlatformComponents();
  worlds::registerWorldTypes();
  scenes_test::ContentDir dir;
  struct Case {
    const char* scene;
    const char* message;
  };
  const Case cases[] = {
      {R"({"nodes": [{"name": "T", "components": [{"type": "MeshFilter", "settings": {"mesh": {"generator": "tunnel", "length": -1}}}]}]})",
       "expected a number above 0"},
      {R"({"nodes": [{"name": "T", "components": [{"type": "MeshFilter", "settings": {"mesh": {"generator": "tunnel", "width": 1}}}]}]})",
       "unknown setting 'width' of the tunnel generator (length)"},
      {R"({"nodes": [{"name": "S", "components": [{"type": "PaintingWorld", "settings": {"model": "missing.glb"}}]}]})",
       "file 'missing.glb' not found"},
      {R"({"nodes": [{"name": "S", "components": [{"type": "PaintingWorld", "settings": {"layer9": "a.png"}}]}]})",
       "unknown setting 'layer9' of PaintingWorld"},
  };
  // Each case overwrites the same file and starts with an empty error list, so a message cannot
  // come from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    dir.write("s.json", c.scene);
    engine::ContentErrors errors;
    EXPECT_FALSE(engine::SceneFile::load(engine::ContentFolder(dir.path()), "s.json", errors));
    // One mistake has to give exactly one error, without follow-up messages.
    ASSERT_EQ(errors.size(), 1u) << errors.text();
    EXPECT_NE(errors.text().find(c.message), std::string::npos) << errors.text();
  }
}

TEST_F(PaintingWorldTest, AModelThatCannotBeLoadedFallsBackToTheLayersWithAWarning) {
  scenes_test::ContentDir dir;
  // The file exists but is not a model, so the failure comes from reading its content and not from
  // a missing path.
  dir.write("world.glb", "not glTF");
  worlds::WorldDescription d;
  d.painting = landscape();
  d.model = engine::ContentFile{dir.path().string(), "world.glb"};
  // Layers are switched off, yet Layer0 is expected below: the fallback overrides this setting.
  d.showLayers = false;
  Node* built = worlds::buildPaintingWorld(world, world.createNode("Scenery"), d);
  // child() also gives null when nothing was built, so it is the Layer0 check after this one that
  // proves a world exists.
  EXPECT_EQ(child(built, "World"), nullptr);
  EXPECT_NE(child(built, "Layer0"), nullptr);
  EXPECT_TRUE(engine::Log::contains("content problem: " + (dir.path() / "world.glb").string()));
  EXPECT_TRUE(engine::Log::contains("; showing the layers instead"));
}

}  // namespace
