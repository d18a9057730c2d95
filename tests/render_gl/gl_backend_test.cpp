// The OpenGL backend on small scenes: what it draws for cameras, materials, textures, text and
// immediate quads, what it does with bad input, and that a steady frame uploads nothing.

#include "render_gl/gl_backend.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gl_test_support.h"
#include "host.h"
#include "input/vr_input.h"
#include "platform/log.h"
#include "platform/mesh_primitives.h"
#include "platform/quads.h"
#include "platform/renderer.h"
#include "platform/stereo.h"
#include "platform/text_mesh.h"
#include "render_gl/gl.h"
#include "render_gl/gl_platform.h"
#include "render_gl/window_context.h"
#include "scene_fx/mesh_particle_point.h"
#include "scene_fx/mesh_particle_system.h"
#include "startup_trace.h"
#include "tour.h"

using namespace engine;

namespace {

// Size of the offscreen picture. The checks address pixels as fractions of it, so the centre is
// (32, 24).
constexpr int kW = 64, kH = 48;

// A world with one camera, drawn into an offscreen picture that can be read back. Tests add
// renderers, call frame() and look at pixels or at the backend's counters for that frame.
class GlScene : public testing::Test {
 protected:
  void SetUp() override {
    // Tests count log lines, so messages of earlier tests must be gone.
    Log::clear();
    gl.attach(world);
    camNode = world.createNode("cam");
    cam = camNode->addComponent<Camera>();
    // Black background, so that any lit pixel comes from something that was drawn.
    cam->backgroundColor = Color(0, 0, 0, 1);
  }
  // Runs before the members are destroyed, so the backend lets go of the world while both still
  // exist.
  void TearDown() override { gl.detach(world); }

  // A quad filling most of the view 2 m ahead.
  MeshRenderer* quad(const char* shader, float z = 2.0f, float size = 3.0f) {
    // The node is named after its shader. Each quad gets a mesh and a material of its own, so a
    // test can change one without touching another.
    Node* n = world.createNode(shader);
    n->setLocalPosition({0, 0, z});
    n->addComponent<MeshFilter>()->mesh = primitives::quad(size, size);
    auto* r = n->addComponent<MeshRenderer>();
    r->setSharedMaterial(std::make_shared<Material>(Shader::find(shader)));
    return r;
  }

  // Each call advances the world by one step of 1/60 s and then reads the picture, so lastFrame()
  // afterwards describes exactly this frame.
  gl_test::Rgba frame() {
    world.step(1.0f / 60.0f);
    return gl.read();
  }

  // Declared before `gl`, so it is destroyed after it.
  World world;
  gl_test::Offscreen gl{kW, kH};
  Node* camNode = nullptr;
  Camera* cam = nullptr;
};

TEST_F(GlScene, UnknownShaderDrawsInTheFallbackColourAndIsLoggedOnce) {
  quad("Content/No Such Shader");
  // Two frames use the unknown shader, so the log count of 1 below shows that the message is not
  // repeated per frame.
  frame();
  const gl_test::Rgba img = frame();
  const std::uint8_t* c = img.at(kW / 2, kH / 2);
  // The fallback colour is recognised by strong red and blue with little green; the limits are
  // loose so that shading does not matter.
  EXPECT_GT(c[0], 200);
  EXPECT_LT(c[1], 120);
  EXPECT_GT(c[2], 150);
  EXPECT_EQ(Log::count("unknown shader 'Content/No Such Shader'"), 1u);
  ASSERT_EQ(gl.backend->unknownShaders().size(), 1u);
  EXPECT_EQ(gl.backend->unknownShaders()[0], "Content/No Such Shader");
}

TEST_F(GlScene, MissingTextureDrawsACheckerAndAGivenOneIsSampled) {
  MeshRenderer* r = quad("Luxmere/Painting");
  // No texture has been set yet. share() gives the part of the pixels that meet a test, and each
  // colour of the checker must cover more than a fifth of the picture.
  const gl_test::Rgba checker = frame();
  const double magenta = gl_test::share(checker, [](int r, int g, int b) { return r > 150 && g < 60 && b > 150; });
  const double dark = gl_test::share(checker, [](int r, int g, int b) { return r < 70 && g < 70 && b < 70; });
  EXPECT_GT(magenta, 0.2);
  EXPECT_GT(dark, 0.2);

  auto tex = std::make_shared<Texture>(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) tex->setPixel(x, y, Color(0.1f, 0.8f, 0.2f, 1));
  tex->apply();
  r->sharedMaterial()->setMainTexture(tex);
  const gl_test::Rgba green = frame();
  // The texture's colour is about (26, 204, 51) in bytes, and the limits leave room around it for
  // lighting.
  EXPECT_GT(gl_test::share(green, [](int r, int g, int b) { return g > 140 && r < 80 && b < 80; }), 0.8);
}

TEST_F(GlScene, MaterialPropertiesDriveTheShaders) {
  // Opacity: a white unlit panel over black at opacity 0.5 comes out mid grey.
  MeshRenderer* panel = quad("Luxmere/Unlit Opacity");
  panel->sharedMaterial()->setColor(Color(1, 1, 1, 1));
  panel->sharedMaterial()->setFloat("_Opacity", 0.5f);
  const gl_test::Rgba half = frame();
  // 0.5 * 255 is 127.5, so 128 with a tolerance for rounding.
  EXPECT_NEAR(half.at(kW / 2, kH / 2)[0], 128, 6);
  panel->sharedMaterial()->setFloat("_Opacity", 0.0f);
  EXPECT_LT(frame().at(kW / 2, kH / 2)[0], 5);

  // Dissolve 1 removes the whole painting; the wall's "_PosAndSize" cuts a hole.
  panel->node().setActive(false);
  MeshRenderer* painting = quad("Luxmere/Painting");
  painting->sharedMaterial()->setFloat("_Dissolve", 1.0f);
  EXPECT_LT(gl_test::share(frame(), [](int r, int g, int b) { return r + g + b > 30; }), 0.01);
  // Both quads stand 2 m ahead at the same place, so the painting is hidden before the wall is
  // judged.
  painting->node().setActive(false);
  MeshRenderer* wall = quad("Luxmere/Gallery Wall");
  EXPECT_GT(gl_test::share(frame(), [](int r, int g, int b) { return r + g + b > 150; }), 0.95);
  wall->sharedMaterial()->setVector("_PosAndSize", Vec4(0, 0, 1.0f, 1.0f));
  const gl_test::Rgba holed = frame();
  // With (0, 0, 1, 1) the hole lies around the middle of the wall. The pixel at (2, 2), near the
  // picture's corner, must still show the wall.
  EXPECT_LT(holed.at(kW / 2, kH / 2)[0], 5);
  EXPECT_GT(holed.at(2, 2)[0], 50);
}

// Each camera paints its own colour, so the corner pixel tells whose clear came last: red from the
// first, blue from the second. The quad is green and too small to reach the corner.
TEST_F(GlScene, CamerasDrawByDepthWithTheirClearSettings) {
  struct Case {
    CameraClearFlags overlayClear;
    bool redBorder;  // the first camera's red survives around the overlay's quad
  };
  // Clearing only depth, or nothing, keeps the first camera's red around the quad. A solid colour
  // replaces it with the overlay's blue.
  const Case cases[] = {
      {CameraClearFlags::Depth, true}, {CameraClearFlags::Nothing, true}, {CameraClearFlags::SolidColor, false}};
  cam->backgroundColor = Color(1, 0, 0, 1);
  cam->depth = 0;
  Node* second = world.createNode("overlay cam");
  auto* overlay = second->addComponent<Camera>();
  // The higher depth makes this camera draw second, over the first one.
  overlay->depth = 1;
  overlay->backgroundColor = Color(0, 0, 1, 1);
  MeshRenderer* q = quad("Luxmere/Unlit Opacity", 2.0f, 0.6f);
  q->sharedMaterial()->setColor(Color(0, 1, 0, 1));
  for (const Case& c : cases) {
    overlay->clearFlags = c.overlayClear;
    const gl_test::Rgba img = frame();
    // Green in the centre in all three cases: whatever the clear does to the background, the quad
    // is drawn on top of it.
    EXPECT_GT(img.at(kW / 2, kH / 2)[1], 200) << static_cast<int>(c.overlayClear);
    const std::uint8_t* corner = img.at(1, 1);
    EXPECT_EQ(corner[0] > 200, c.redBorder) << static_cast<int>(c.overlayClear);
    EXPECT_EQ(corner[2] > 200, !c.redBorder) << static_cast<int>(c.overlayClear);
  }
  EXPECT_EQ(gl.backend->lastFrame().cameras, 2);
}

// Draws a full-screen ortho quad in its camera's post-render, as the screen fade does.
class FadeProbe : public Behaviour {
 public:
  // Shared with the test, which changes its colour between frames. It must be set before the first
  // frame, because the draw reads its colour.
  std::shared_ptr<Material> m;

 protected:
  void onPostRender(Camera&) override {
    auto& d = world().service<ImmediateDraw>();
    d.setPass(m);
    // The push and pop around loadOrtho keep the changed matrix from reaching whatever is drawn
    // after this callback.
    d.pushMatrix();
    d.loadOrtho();
    d.begin(ImmediatePrimitive::Quads);
    // The colour is set before the vertices it applies to. The four corners run from 0 to 1 in
    // both directions, which is the whole view once loadOrtho is in effect.
    d.color(m->color());
    d.vertex(0, 0, -12);
    d.vertex(0, 1, -12);
    d.vertex(1, 1, -12);
    d.vertex(1, 0, -12);
    d.end();
    d.popMatrix();
  }
};

TEST_F(GlScene, ImmediateQuadsDrawOverBothEyes) {
  quad("Luxmere/Gallery Wall");
  auto* fade = camNode->addComponent<FadeProbe>();
  fade->m = std::make_shared<Material>(Shader::find("Luxmere/unlit Transparent Color"));
  fade->m->setColor(Color(0, 0, 0, 1));
  // Opaque black over the lit wall has to leave almost nothing visible.
  EXPECT_LT(gl_test::share(frame(), [](int r, int g, int b) { return r + g + b > 10; }), 0.01);
  // Stereo: two views, the fade over each.
  auto& stereo = world.service<StereoSettings>();
  stereo.loadDeviceByName("cardboard");
  // A step passes between loading the device and switching it on; the assertion then makes sure
  // that stereo is really on before the views are counted.
  world.step(0.01f);
  ASSERT_TRUE(stereo.setEnabled(true));
  // Alpha 0 gives the picture without any fade, the baseline for the comparison below.
  fade->m->setColor(Color(0, 0, 0, 0.0f));
  const gl_test::Rgba clear = frame();
  EXPECT_EQ(gl.backend->lastFrame().views, 2);
  fade->m->setColor(Color(0, 0, 0, 0.5f));
  const gl_test::Rgba half = frame();
  // Columns 16 and 48 are the middles of the left and the right eye's half.
  for (int x : {kW / 4, 3 * kW / 4}) {
    EXPECT_GT(clear.at(x, kH / 2)[0], 20) << x;
    // Black at alpha 0.5 leaves half of what was there, so the baseline is divided by 2. The check
    // that it is above 20 keeps the comparison from passing on a black picture.
    EXPECT_NEAR(half.at(x, kH / 2)[0], clear.at(x, kH / 2)[0] / 2.0, 3) << x;
  }
}

TEST_F(GlScene, LineRenderersAreRibbonsFacingTheCamera) {
  Node* hand = world.createNode("hand");
  hand->setLocalPosition({0.3f, -0.2f, 0});
  auto* line = hand->addComponent<LineRenderer>();
  // The points are relative to the hand, so in the world the line runs from (0.3, -0.2, 0.5) to
  // (0, 0, 3).
  line->useWorldSpace = false;
  line->positions = {Vec3(0, 0, 0.5f), Vec3(-0.3f, 0.2f, 3.0f)};
  line->startWidth = line->endWidth = 0.05f;
  line->setSharedMaterial(std::make_shared<Material>(Shader::find("Luxmere/Laser")));
  line->sharedMaterial()->setColor(Color(0, 1, 1, 1));
  const auto cyan = [](int r, int g, int b) { return r < 60 && g > 180 && b > 180; };
  const gl_test::Rgba img = frame();
  EXPECT_GT(gl_test::share(img, cyan), 0.005);
  // Local points follow the hand, which is to the right of the camera: the ribbon starts there.
  bool beyond = false;
  for (int y = 0; y < kH; ++y)
    for (int x = kW / 2 + 4; x < kW; ++x) beyond |= cyan(img.at(x, y)[0], img.at(x, y)[1], img.at(x, y)[2]);
  EXPECT_TRUE(beyond);
  line->sharedMaterial()->setColor(Color(0, 1, 1, 0));
  // With alpha 0 not a single pixel may keep the line's colour.
  EXPECT_EQ(gl_test::share(frame(), cyan), 0.0);
}

TEST_F(GlScene, ASwarmIsPlacedFromItsFloatTextureByInstancing) {
  // Two particles: left and right of the view's centre, 2 m ahead; the renderer's own node is
  // elsewhere, since the poses are world positions.
  MeshRenderer* r = quad("Luxmere/Mesh Particles", 2.0f, 1.0f);
  r->node().setLocalPosition({0, 0, 2});
  // One row per particle: the first texel holds the position in r, g, b and the scale in alpha,
  // the second the rotation as a quaternion. The values include -0.5 and 2, so the texture has to
  // keep floats outside 0 to 1 all the way to the shader.
  auto poses = std::make_shared<Texture>(2, 2);
  // Neighbouring texels hold unrelated values, a position next to a rotation, so they must not be
  // blended.
  poses->filterMode = FilterMode::Point;
  poses->setPixel(0, 0, Color(-0.5f, 0, 2, 0.3f));  // particle 0: position, scale
  poses->setPixel(1, 0, Color(0, 0, 0, 1));         // its rotation (identity)
  poses->setPixel(0, 1, Color(0.5f, 0, 2, 0.3f));   // particle 1
  poses->setPixel(1, 1, Color(0, 0, 0, 1));
  poses->apply();
  r->sharedMaterial()->setTexture("_ParticleTransforms", poses);
  const gl_test::Rgba img = frame();
  auto lit = [&](int x, int y) { return img.at(x, y)[0] > 100; };
  // 0.5 m at 2 m is about 0.25 of the half width at this aspect: x ~ W/2 +- W/8 ... W/5.
  bool left = false, right = false;
  // The three columns next to the centre are left out on each side, so a lit pixel belongs clearly
  // to one half.
  for (int x = 0; x < kW / 2 - 3; ++x) left |= lit(x, kH / 2);
  for (int x = kW / 2 + 3; x < kW; ++x) right |= lit(x, kH / 2);
  EXPECT_TRUE(left);
  EXPECT_TRUE(right);
  EXPECT_FALSE(lit(kW / 2, kH / 2));  // nothing where the renderer's own quad would be
  // The pose texture is the only one the material was given.
  EXPECT_EQ(gl.backend->lastFrame().textureUploads, 1);
  // The swarm moves: its texture changes, one upload.
  poses->setPixel(0, 0, Color(0, 0, 2, 0.3f));
  poses->apply();
  const gl_test::Rgba moved = frame();
  // This pixel was dark in the first picture, so the particle has moved there from the left.
  EXPECT_GT(moved.at(kW / 2, kH / 2)[0], 100);
  EXPECT_EQ(gl.backend->lastFrame().textureUploads, 1);
}

// Culling by the node would drop the swarm in every case, because the node stays 5 m behind the
// camera. Only bounds taken from the particles can tell the four cases apart.
TEST_F(GlScene, ASwarmIsCulledByWhereItsParticlesAreNotByItsNode) {
  // The swarm's node and its mesh are behind the camera; its two particles follow point nodes.
  MeshRenderer* r = quad("Luxmere/Mesh Particles", -5.0f, 1.0f);
  auto* ps = r->node().addComponent<MeshParticleSystem>();
  ps->FollowNodes = true;
  ps->BaseScale = 0.3f;
  Node* points[2];
  // A reference to the array element, so the assignment stores each new node in `points`.
  for (Node*& p : points) {
    p = world.createNode("p", &r->node());
    p->addComponent<MeshParticlePoint>();
  }
  // `drawn` is checked twice, by the number of draw calls and by the picture, so a swarm that is
  // submitted but not visible fails too.
  struct Case {
    const char* what;
    Vec3 a, b;
    bool drawn;
  };
  const Case cases[] = {
      {"both particles ahead", {-0.5f, 0, 2}, {0.5f, 0, 2}, true},
      {"one ahead, one behind", {0, 0, 2}, {0, 0, -8}, true},
      {"both behind, like the node", {0, 0, -4}, {0.5f, 0, -6}, false},
      {"both off to the side", {40, 0, 2}, {45, 0, 2}, false},
  };
  for (const Case& c : cases) {
    // World positions, so the parent's place behind the camera does not shift the points.
    points[0]->setPosition(c.a);
    points[1]->setPosition(c.b);
    gl_test::Rgba img = frame();
    img = frame();  // the bounds the culling uses are those of the frame's update
    EXPECT_EQ(gl.backend->lastFrame().drawCalls > 0, c.drawn) << c.what;
    bool lit = false;
    for (int x = 0; x < kW; ++x) lit |= img.at(x, kH / 2)[0] > 100;
    EXPECT_EQ(lit, c.drawn) << c.what;
  }
  // The box covers the pieces drawn around the particles, not only their centres.
  const Bounds b = r->bounds();
  // These bounds belong to the last case in the table, with x at 40 and 45, so that row has to
  // stay last. The quad of size 1 at scale 0.3 reaches 0.15 to each side, and its corner 0.15 *
  // sqrt(2), about 0.212, which holds for any turn in its plane. The box therefore runs from about
  // 39.788 to 45.212.
  EXPECT_NEAR(b.min().x, 40.0f - 0.15f * std::sqrt(2.0f), 1e-4f);
  EXPECT_NEAR(b.max().x, 45.0f + 0.15f * std::sqrt(2.0f), 1e-4f);
}

TEST_F(GlScene, TextMeshesAreDrawnWithTheFont) {
  // The renderer's own quad is tiny and, with alpha 0, invisible, so the bright pixels below come
  // from the text.
  MeshRenderer* r = quad("Luxmere/Unlit Opacity", 1.0f, 0.01f);
  r->sharedMaterial()->setColor(Color(0, 0, 0, 0));
  auto* t = r->node().addComponent<TextMesh>();
  t->text = "HELLO";
  t->characterSize = 3.0f;
  t->anchor = TextAnchor::MiddleCenter;
  const double lit = gl_test::share(frame(), [](int r, int g, int b) { return r + g + b > 400; });
  EXPECT_GT(lit, 0.02);
  // The upper limit tells letters from solid blocks: glyphs leave gaps.
  EXPECT_LT(lit, 0.6);
  // The field is changed directly, with no call to announce it, and the next frame must already
  // draw without the text.
  t->text.clear();
  EXPECT_EQ(gl_test::share(frame(), [](int r, int g, int b) { return r + g + b > 400; }), 0.0);
}

// The counters cover a single frame, so each change below is followed by one frame and the numbers
// for that frame.
TEST_F(GlScene, ChangesAreUploadedOnceAndASteadyFrameUploadsNothing) {
  MeshRenderer* r = quad("Luxmere/Painting");
  auto tex = std::make_shared<Texture>(8, 8);
  tex->apply();
  r->sharedMaterial()->setMainTexture(tex);
  frame();
  EXPECT_EQ(gl.backend->lastFrame().meshUploads, 1);
  EXPECT_EQ(gl.backend->lastFrame().textureUploads, 1);
  frame();
  EXPECT_EQ(gl.backend->lastFrame().meshUploads, 0);
  EXPECT_EQ(gl.backend->lastFrame().textureUploads, 0);
  // The draw call shows that the quad was still drawn, so the zero uploads do not come from a
  // frame that drew nothing.
  EXPECT_EQ(gl.backend->lastFrame().drawCalls, 1);

  // No apply() follows here: setPixel alone is enough for the texture to be sent again with the
  // next frame.
  tex->setPixel(1, 1, Color::white());
  frame();
  EXPECT_EQ(gl.backend->lastFrame().textureUploads, 1);
  // The mesh's data is edited in place, so markModified is what announces a change. Only the mesh
  // is sent again, not the texture.
  r->getComponent<MeshFilter>()->mesh->markModified();
  frame();
  EXPECT_EQ(gl.backend->lastFrame().meshUploads, 1);
  EXPECT_EQ(gl.backend->lastFrame().textureUploads, 0);
  // Material values are not uploads.
  r->sharedMaterial()->setFloat("_EmissiveMul", 2.0f);
  frame();
  EXPECT_EQ(gl.backend->lastFrame().meshUploads + gl.backend->lastFrame().textureUploads, 0);
}

TEST_F(GlScene, BlendShapeWeightsMorphTheMesh) {
  // A small quad with one shape that moves it to the right by 0.8 m at full weight.
  Node* n = world.createNode("morphed");
  n->setLocalPosition({0, 0, 2});
  auto mesh = primitives::quad(0.4f, 0.4f);
  BlendShape shape;
  shape.name = "right";
  // One offset per vertex, as many as the mesh has. All are equal, so the whole quad shifts
  // without changing its shape.
  shape.deltaVertices.assign(mesh->vertices.size(), Vec3(0.8f, 0, 0));
  mesh->blendShapes.push_back(shape);
  // Announces the added shape, as the mesh was changed after it was made.
  mesh->markModified();
  auto* r = n->addComponent<SkinnedMeshRenderer>();
  r->sharedMesh = mesh;
  r->setSharedMaterial(std::make_shared<Material>(Shader::find("Luxmere/Unlit Opacity")));
  r->sharedMaterial()->setColor(Color(1, 1, 1, 1));
  auto litAt = [](const gl_test::Rgba& img, int x) { return img.at(x, kH / 2)[0] > 200; };
  const gl_test::Rgba rest = frame();
  EXPECT_TRUE(litAt(rest, kW / 2));
  EXPECT_FALSE(litAt(rest, 3 * kW / 4));
  // Weights run in percent: 100 applies the full offset of 0.8 m, which at 2 m distance moves the
  // quad from column 32 to around column 48.
  ASSERT_TRUE(r->setBlendShapeWeight(0, 100.0f));
  const gl_test::Rgba moved = frame();
  EXPECT_FALSE(litAt(moved, kW / 2));
  EXPECT_TRUE(litAt(moved, 3 * kW / 4));
  EXPECT_EQ(gl.backend->lastFrame().meshUploads, 0);  // the mesh itself stays as uploaded
  // Back to weight 0, which shows that the offsets are not added up from frame to frame.
  ASSERT_TRUE(r->setBlendShapeWeight(0, 0.0f));
  EXPECT_TRUE(litAt(frame(), kW / 2));
}

TEST_F(GlScene, GpuCopiesGoWithTheirObjects) {
  MeshRenderer* r = quad("Luxmere/Painting");
  auto tex = std::make_shared<Texture>(4, 4);
  tex->apply();
  r->sharedMaterial()->setMainTexture(tex);
  r->node().addComponent<TextMesh>()->text = "A";
  frame();
  // Of the three copies on the GPU, one goes with the texture below and the other two with the
  // node.
  EXPECT_EQ(gl.backend->liveResources(), 3u);
  r->sharedMaterial()->setMainTexture(nullptr);
  // The material let go of the texture on the line before, so this drops the last reference. The
  // count falls at once, without a frame in between.
  tex.reset();
  EXPECT_EQ(gl.backend->liveResources(), 2u);
  world.destroy(&r->node());
  // The destroyed node's copies are counted after a further frame, unlike the texture's.
  frame();
  EXPECT_EQ(gl.backend->liveResources(), 0u);
}

TEST(GlDemo, TheSteadyGalleryFrameUploadsNothing) {
  // The input state is static, so what an earlier test left there would otherwise reach this run.
  Luxmere::VRInput::ResetState();
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  gl_test::Offscreen gl(96, 54);
  ASSERT_TRUE(gl.ok());
  gl.attach(host.world());
  // The device is set up before startup runs, and the backend is attached before both, so startup
  // is already drawn by it.
  gallery_app::setupDevice(host.world(), gallery_app::Device::Phone);
  ASSERT_EQ(gallery_app::runStartup(host, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
  // Half a second at 60 frames per second lets uploads left over from startup finish. The counters
  // read next are those of the last step only.
  for (int i = 0; i < 30; ++i) host.step();
  const render_gl::FrameStats s = gl.backend->lastFrame();
  EXPECT_EQ(s.meshUploads, 0);
  EXPECT_EQ(s.textureUploads, 0);
  // Guards against a pass for the wrong reason: an empty scene uploads nothing either.
  EXPECT_GT(s.drawCalls, 5);
  EXPECT_TRUE(gl.backend->unknownShaders().empty());
  // Needed before the end of the scope, where `gl` and then `host` are destroyed.
  gl.detach(host.world());
}

// The message has to contain the requested size, so the reader sees which value was refused. A
// zero in one dimension is enough, and so is a negative one.
TEST(GlContexts, ZeroSizesAreRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(render_gl::HeadlessContext::create(0, 0, &error), nullptr);
  EXPECT_NE(error.find("0 x 0"), std::string::npos) << error;
  // Cleared between the calls, so a message left by the previous call cannot satisfy the next
  // check.
  error.clear();
  EXPECT_EQ(render_gl::HeadlessContext::create(640, -1, &error), nullptr);
  EXPECT_NE(error.find("640 x -1"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(render_gl::WindowContext::create(0, 480, "t", &error), nullptr);
  EXPECT_NE(error.find("0 x 480"), std::string::npos) << error;
}

TEST(GlContexts, BothApisBuildEveryProgramOfTheLibrary) {
  for (const render_gl::GlApi api : {render_gl::GlApi::Desktop, render_gl::GlApi::Es}) {
    SCOPED_TRACE(render_gl::toString(api));
    std::string error;
    auto context = render_gl::HeadlessContext::create(16, 16, &error, 0, api);
    ASSERT_NE(context, nullptr) << error;
    EXPECT_EQ(context->api(), api);
    // The GL needs a current context to answer. OpenGL ES reports a version string that begins
    // with "OpenGL ES", while desktop GL begins with the number.
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    EXPECT_EQ(version.starts_with("OpenGL ES 3"), api == render_gl::GlApi::Es) << version;
    EXPECT_EQ(render_gl::shaderPreamble(true).starts_with("#version 300 es"), api == render_gl::GlApi::Es);
    // Made after the context and therefore destroyed before it, so its GL objects are released
    // while the context still exists.
    render_gl::GlBackend backend;  // throws when a built-in program does not compile
    for (const render_gl::ShaderSource& src : render_gl::shaderSources()) {
      Shader shader(src.name);
      // Creates each library program and destroys it at once; naming the source makes a failing
      // one easy to find among the rest.
      EXPECT_NO_THROW(backend.destroyShader(backend.createShader(shader).handle)) << src.name;
    }
    EXPECT_TRUE(backend.unknownShaders().empty());
    // GL errors are kept until they are asked for, so one check at the end covers the calls made
    // above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

struct ProgramRun {
  // Stays -1 when the program could not be started or ended by a signal, so it matches no expected
  // exit code.
  int exitCode = -1;
  std::string output;
};

// Runs the built program through the shell and collects what it prints. `env` goes in front of the
// command and may be assignments or an `env -u` call, and stderr is merged into the output. The
// callers check LUXMERE_BUILD_DIR first, because a null pointer must not reach the string built
// here.
ProgramRun runGallery(const std::string& env, const std::string& args) {
  ProgramRun r;
  const char* dir = std::getenv("LUXMERE_BUILD_DIR");
  const std::string cmd = env + " " + std::string(dir) + "/apps/gallery/gallery " + args + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reads until the program closes its end. The pipe has to be drained before pclose waits, or a
  // program with much output would block on a full pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = pclose(p);
  // pclose returns a wait status, not the exit code, so the code has to be extracted, and only
  // after a normal exit.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(GlProgram, WithoutDisplayOrGlThePicturesExitThreeAndTheTraceStillRuns) {
  if (!std::getenv("LUXMERE_BUILD_DIR")) GTEST_SKIP() << "LUXMERE_BUILD_DIR is not set (run through ctest)";
  // Exit codes tell the cases apart: 3 when no picture can be made, 2 for a size that is refused,
  // and 0 for the plain trace.
  const ProgramRun window = runGallery("env -u DISPLAY -u WAYLAND_DISPLAY", "--window --seconds 1");
  EXPECT_EQ(window.exitCode, 3) << window.output;
  EXPECT_NE(window.output.find("cannot open a window"), std::string::npos) << window.output;
  // No EGL vendor: no GL at all.
  const ProgramRun headless =
      runGallery("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json", "--snapshot 7=/tmp/never.png");
  EXPECT_EQ(headless.exitCode, 3) << headless.output;
  EXPECT_NE(headless.output.find("cannot render headless"), std::string::npos) << headless.output;
  // Without a window, snapshot or frames option the program needs no GL, so the same crippled
  // environment must not stop it.
  const ProgramRun trace = runGallery("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json env -u DISPLAY", "--fps 30");
  EXPECT_EQ(trace.exitCode, 0) << trace.output;
  const ProgramRun size = runGallery("", "--frames /tmp/never --size 0x0");
  EXPECT_EQ(size.exitCode, 2) << size.output;
}

TEST(GlProgram, FramesSnapshotsAndTheContactSheetAreWritten) {
  if (!std::getenv("LUXMERE_BUILD_DIR")) GTEST_SKIP() << "LUXMERE_BUILD_DIR is not set (run through ctest)";
  const auto dir = gl_test::outputDir() / "program";
  // Pictures from an earlier run would otherwise satisfy the checks even if this run wrote
  // nothing.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  const ProgramRun r =
      runGallery("", "--device phone --size 96x54 --frames " + d + "/frames --every 10 --snapshot 7=" + d +
                         "/at7.png --contact-sheet " + d + "/sheet.png");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The tour is 50 s long: frames at 0, 10, ..., 50.
  for (int i = 1; i <= 6; ++i) {
    char name[32];
    // File numbers start at 1: frame_0001 is the picture at 0 s and frame_0006 the one at 50 s.
    // The name takes 22 characters, so it fits the buffer.
    std::snprintf(name, sizeof name, "/frames/frame_%04d.png", i);
    gl_test::Rgba f;
    EXPECT_TRUE(gl_test::readPng(d + name, f)) << name;
    EXPECT_EQ(f.w, 96);
    EXPECT_EQ(f.h, 54);
  }
  // No seventh picture: with one every 10 s the tour ends at the sixth.
  EXPECT_FALSE(std::filesystem::exists(d + "/frames/frame_0007.png"));
  gl_test::Rgba snap, sheet;
  ASSERT_TRUE(gl_test::readPng(d + "/at7.png", snap));
  // At 7 s the room is lit: not the black of the start.
  EXPECT_GT(gl_test::share(snap, [](int r, int g, int b) { return r + g + b > 200; }), 0.5);
  ASSERT_TRUE(gl_test::readPng(d + "/sheet.png", sheet));
  // More than 1280 pixels wide although a single frame here has 96, so the sheet is not just one
  // of the frames.
  EXPECT_GT(sheet.w, 4 * 320);
  EXPECT_NE(r.output.find("contact sheet"), std::string::npos);
}

}  // namespace
