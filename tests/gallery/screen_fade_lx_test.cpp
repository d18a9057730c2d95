/*
 * Checks a camera's full-screen fade by what it draws: the alpha of its overlay quad in each
 * frame, read back from the recorded immediate-mode batches. Enabling the component starts a
 * fade-in, and triggerFade restarts it in either direction. The routine sets the alpha after the
 * frame has been drawn, so a new value shows one step later. The class also keeps up to three live
 * instances in static slots, which outlast a single world and so have to be emptied between tests.
 */
#include "gallery/screen_fade_lx.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/camera.h"
#include "platform/material.h"
#include "platform/quads.h"
#include "platform/world.h"
#include "support/gallery_fixtures.h"

using engine::Node;

namespace {

// The fade time of 2 s and steps of 0.5 s give alphas in quarters, which floats hold exactly, so
// the tests can compare them with ==.
class ScreenFadeTest : public ::testing::Test {
 protected:
  // Declared before the world, so it is destroyed after it, once the world's fades are gone.
  gallery_test::RegistryGuard guard;
  engine::World world;

  // A camera with a fade, configured before it is first enabled.
  ScreenFadeLX* makeFade(const char* name = "Camera", float fadeTime = 2.0f) {
    Node* n = world.createNode(name);
    // Enabling starts the fade at once, so the node stays inactive until fadeTime has been
    // written.
    n->setActive(false);
    n->addComponent<engine::Camera>();
    auto* f = n->addComponent<ScreenFadeLX>();
    f->fadeTime = fadeTime;
    n->setActive(true);
    return f;
  }

  // The overlay alphas drawn in the last frame by `f` (one per quad).
  std::vector<float> drawnAlphas(const ScreenFadeLX& f) {
    std::vector<float> out;
    const auto& gl = world.service<engine::ImmediateDraw>();
    for (const auto& b : gl.batches()) {
      // Other callbacks on the camera may draw too; only batches with this fade's material count.
      if (b.material != f.fadeMaterial) continue;
      EXPECT_EQ(b.primitive, engine::ImmediatePrimitive::Quads);
      EXPECT_TRUE(b.ortho);
      EXPECT_EQ(b.vertexCount, 4u);
      // The EXPECT above does not stop the function, so this keeps a short batch from being read
      // past its end.
      if (b.vertexCount == 4) {
        // The quad covers the whole screen in 0 to 1 coordinates, running from the lower left over
        // the upper left.
        const engine::Vec3 corners[] = {{0, 0, -12}, {0, 1, -12}, {1, 1, -12}, {1, 0, -12}};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(exactEquals(gl.vertexOf(b, i).position, corners[i]));
        out.push_back(gl.vertexOf(b, 0).color.a);
      }
    }
    return out;
  }
};

TEST_F(ScreenFadeTest, FadeInDrawsFourFramesOfFallingAlphaThenNothing) {
  ScreenFadeLX* f = makeFade();
  ASSERT_TRUE(f->isFading);
  ASSERT_NE(f->fadeMaterial, nullptr);
  EXPECT_EQ(f->fadeMaterial->shader()->name(), "Luxmere/unlit Transparent Color");
  const float expected[] = {1.0f, 0.75f, 0.5f, 0.25f};
  for (float a : expected) {
    world.step(0.5f);
    EXPECT_EQ(drawnAlphas(*f), std::vector<float>{a});
  }
  // The fourth step still draws 0.25 and then brings the elapsed time to 2 s, so the fade is over
  // before the fifth step draws.
  EXPECT_FALSE(f->isFading);
  EXPECT_FALSE(f->fadeRoutine);
  for (int i = 0; i < 3; ++i) {
    world.step(0.5f);
    EXPECT_TRUE(drawnAlphas(*f).empty());
  }
}

TEST_F(ScreenFadeTest, FadeOutRaisesTheAlphaFromZero) {
  ScreenFadeLX* f = makeFade();
  f->fadeColor = engine::Color(0.2f, 0.4f, 0.6f, 1.0f);
  f->triggerFade(false);
  // The restarted fade begins fully covered with fadeColor, then rises from 0.
  EXPECT_TRUE(exactEquals(f->fadeMaterial->color(), f->fadeColor));
  // The first frame is drawn before the routine has written an alpha, hence 1.0; after that come
  // 0.5 / 2 = 0.25 and its multiples.
  const float expected[] = {1.0f, 0.25f, 0.5f, 0.75f};
  for (float a : expected) {
    world.step(0.5f);
    EXPECT_EQ(drawnAlphas(*f), std::vector<float>{a});
  }
  // The material is left at alpha 1, but the overlay is drawn only while a fade is running, so
  // nothing appears.
  world.step(0.5f);
  EXPECT_TRUE(drawnAlphas(*f).empty());
  EXPECT_FLOAT_EQ(f->fadeMaterial->color().r, 0.2f);
  EXPECT_FLOAT_EQ(f->fadeMaterial->color().a, 1.0f);
}

TEST_F(ScreenFadeTest, TriggerRestartsFromTheBeginning) {
  ScreenFadeLX* f = makeFade();
  world.step(0.5f);
  world.step(0.5f);
  world.step(0.5f);  // alpha 0.25 set at the end of this frame
  f->triggerFade(true);
  // The interrupted routine has to be stopped: two of them would write different alphas to the
  // same material.
  EXPECT_EQ(f->runningRoutineCount(), 1u);
  world.step(0.5f);
  EXPECT_EQ(drawnAlphas(*f), std::vector<float>{1.0f});
  world.step(0.5f);
  EXPECT_EQ(drawnAlphas(*f), std::vector<float>{0.75f});
}

TEST_F(ScreenFadeTest, TriggerOnAnInactiveNodeDoesNothing) {
  ScreenFadeLX* f = makeFade();
  // Four steps finish the fade started by enabling, so isFading can only become true again through
  // the trigger.
  for (int i = 0; i < 5; ++i) world.step(0.5f);
  ASSERT_FALSE(f->isFading);
  f->node().setActive(false);
  f->triggerFade(true);
  EXPECT_FALSE(f->isFading);
  EXPECT_EQ(f->runningRoutineCount(), 0u);
}

// Initialisation happens once per component and the fade once per enabling. A second registration
// would show up in instance2.
TEST_F(ScreenFadeTest, EnablingAgainFadesAgainWithoutANewMaterialOrRegistration) {
  ScreenFadeLX* f = makeFade();
  const auto material = f->fadeMaterial;
  EXPECT_EQ(ScreenFadeLX::instance1, f);
  for (int i = 0; i < 5; ++i) world.step(0.5f);
  ASSERT_FALSE(f->isFading);
  f->node().setActive(false);
  f->node().setActive(true);
  EXPECT_TRUE(f->isFading);
  EXPECT_EQ(f->fadeMaterial, material);
  EXPECT_EQ(ScreenFadeLX::instance1, f);
  EXPECT_EQ(ScreenFadeLX::instance2, nullptr);
  world.step(0.5f);
  EXPECT_EQ(drawnAlphas(*f), std::vector<float>{1.0f});
}

// The slots fill in the order of enabling. A fourth fade finds them taken but works all the same.
TEST_F(ScreenFadeTest, RegistersTheFirstThreeInstancesInOrder) {
  ScreenFadeLX* a = makeFade("A");
  ScreenFadeLX* b = makeFade("B");
  ScreenFadeLX* c = makeFade("C");
  ScreenFadeLX* d = makeFade("D");
  EXPECT_EQ(ScreenFadeLX::instance1, a);
  EXPECT_EQ(ScreenFadeLX::instance2, b);
  EXPECT_EQ(ScreenFadeLX::instance3, c);
  EXPECT_TRUE(d->_inited);  // initialised, just not registered
  EXPECT_NE(d->fadeMaterial, nullptr);
  ScreenFadeLX::resetRegistry();
  EXPECT_EQ(ScreenFadeLX::instance1, nullptr);
}

TEST_F(ScreenFadeTest, ADestroyedInstanceIsNotLeftInTheRegistry) {
  ScreenFadeLX* a = makeFade("A");
  ScreenFadeLX* b = makeFade("B");
  world.destroy(&a->node());
  // Gives the world a frame in which to carry out the destruction before the slots are read.
  world.step(0.5f);
  // The gallery calls every registered instance; a freed one must not be among them.
  EXPECT_EQ(ScreenFadeLX::instance1, nullptr);
  EXPECT_EQ(ScreenFadeLX::instance2, b);
  // The newcomer takes the free first slot while b keeps the second: instances do not move up.
  ScreenFadeLX* c = makeFade("C");
  EXPECT_EQ(ScreenFadeLX::instance1, c);
}

TEST_F(ScreenFadeTest, AWorldTornDownLeavesNoInstanceBehind) {
  {
    // A world of its own, torn down at the closing brace without a step or an explicit destroy, so
    // the slot has to be cleared during teardown.
    engine::World other;
    Node* n = other.createNode("Camera");
    n->addComponent<engine::Camera>();
    n->addComponent<ScreenFadeLX>();
    ASSERT_NE(ScreenFadeLX::instance1, nullptr);
  }
  EXPECT_EQ(ScreenFadeLX::instance1, nullptr);
  // The next world's camera takes the freed slot.
  ScreenFadeLX* f = makeFade();
  EXPECT_EQ(ScreenFadeLX::instance1, f);
}

// The fade is over by the time enabling returns, before any frame runs, so the overlay never
// flashes up.
TEST_F(ScreenFadeTest, AFadeOfNoLengthEndsAtOnce) {
  ScreenFadeLX* f = makeFade("Camera", 0.0f);
  EXPECT_FALSE(f->isFading);
  EXPECT_FALSE(f->fadeRoutine);
  world.step(0.5f);
  EXPECT_TRUE(drawnAlphas(*f).empty());
}

// An earlier post-render callback on the same camera that leaves its own pass active.
class PassLeaver : public engine::Behaviour {
 public:
  std::shared_ptr<engine::Material> material =
      std::make_shared<engine::Material>(engine::Shader::declare("Test/Other Pass"));

 protected:
  // Sets a pass and draws nothing, so any batch recorded in the test below would be the fade's,
  // drawn with this material.
  void onPostRender(engine::Camera&) override { world().service<engine::ImmediateDraw>().setPass(material, 0); }
};

TEST_F(ScreenFadeTest, WithoutItsShaderTheFadeIsNotDrawnWithAnotherPass) {
  // A build whose shader list lacks the fade's shader.
  engine::Shader::reset();
  engine::Shader::setAutoCreate(false);
  // A destructor does the restoring because a failed ASSERT returns from the test early, and the
  // shader list is shared with later tests.
  struct RestoreShaders {
    ~RestoreShaders() { engine::Shader::reset(); }
  } restore;

  Node* n = world.createNode("Camera");
  n->setActive(false);
  n->addComponent<engine::Camera>();
  // Added before the fade, so its callback comes first and its pass is still active when the
  // fade's turn comes.
  n->addComponent<PassLeaver>();
  auto* f = n->addComponent<ScreenFadeLX>();
  n->setActive(true);
  EXPECT_TRUE(engine::Log::contains("ScreenFadeLX: shader 'Luxmere/unlit Transparent Color' not found"));
  ASSERT_NE(f->fadeMaterial, nullptr);
  EXPECT_EQ(f->fadeMaterial->shader(), nullptr);

  world.step(0.5f);
  EXPECT_TRUE(f->isFading) << "the fade keeps its timing";
  EXPECT_TRUE(world.service<engine::ImmediateDraw>().batches().empty());
}

// Built without a node or world, so these are the plain member defaults, before any
// initialisation.
TEST(ScreenFadeDefaults, AsAuthored) {
  const ScreenFadeLX f;
  EXPECT_EQ(f.fadeTime, 2.0f);
  EXPECT_TRUE(exactEquals(f.fadeColor, engine::Color(0, 0, 0, 1)));
  EXPECT_EQ(f.fadeMaterial, nullptr);
  EXPECT_FALSE(f.isFading);
  EXPECT_FALSE(f._inited);
}

}  // namespace
