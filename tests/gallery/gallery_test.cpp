// The gallery model and its start-up on small hand-built scenes: the row layout, the slot list, the
// layer masks, the name searches, the transition adjustments and the helpers.

#include "gallery/gallery.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "gallery/kelvane_scene_root.h"
#include "gallery/node_lookup.h"
#include "gallery/screen_fade_lx.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "support/gallery_fixtures.h"

using engine::Node;
using engine::Quat;
using engine::Vec3;
using engine::World;
using gallery_test::MiniGallery;
using gallery_test::MiniPainting;
using gallery_test::MiniSlot;

namespace {

// A quarter of a second has an exact binary value, so summed step times such as 1.0 and 1.25 carry
// no rounding error. The info intro test counts frames to reach such times and depends on that.
constexpr float kDt = 0.25f;

class GalleryTest : public ::testing::Test {
 protected:
  // Declared before the world, so it is constructed first and destroyed last; the registries it
  // guards outlive the scenes and nodes that use them. Keep this order.
  gallery_test::RegistryGuard guard;
  World world;

  // Loads the mini gallery and runs start-up until every slot is prepared (or start-up stops).
  Gallery* start(const MiniGallery& layout, int maxFrames = 400) {
    gallery_test::registerMiniGallery("mini", layout);
    world.loadScene("mini");
    Gallery* g = gallery_test::findGallery(world);
    // A fatal ASSERT cannot be used here because it returns without a value and this method
    // returns a pointer; hence the EXPECT followed by a plain null check.
    EXPECT_NE(g, nullptr);
    if (!g) return nullptr;
    // The wait also ends on Phase::Failed or after maxFrames, and its result is dropped. A
    // non-null return therefore does not prove that loading finished; a test that needs prepared
    // slots has to check allLoadingDone itself.
    gallery_test::stepUntil(
        world, kDt, [g] { return g->allLoadingDone || g->phase() == Gallery::Phase::Failed; }, maxFrames);
    return g;
  }
};

// Offsets can hold fewer entries than slots, because a slot that is switched off gets no record
// and so no offset.
struct LayoutCase {
  const char* what;
  std::vector<MiniSlot> slots;
  std::vector<float> offsets;  // of the slots that count, in order
};

// A mini gallery with the shared fallback scene, loaded into its own world after clearing the
// process-wide registries; start-up has not run yet.
Gallery* loadFreshMini(World& w, const std::vector<MiniSlot>& slots) {
  // Every case registers its layout under the same name, "mini", so the registries are emptied
  // first and no case starts with the layout or paintings of the one before it.
  gallery_test::resetRegistries();
  MiniGallery layout;
  layout.slots = slots;
  layout.fallback = true;
  gallery_test::registerMiniGallery("mini", layout);
  w.loadScene("mini");
  return gallery_test::findGallery(w);
}

// Each offset is the previous one plus the half-widths of both neighbours: 0, 0+1+2 = 3, 3+2+1 =
// 6. With frames, 0.5+0.5 and 0.5+0.25 give 1.75. In the zero-width case the plain sum would put B
// at 0+1 = 1, but B is expected at 0, and C then follows at 0+1+1 = 2. The inactive slot's
// half-width of 4 is left out, so C lands at 1+1 = 2.
TEST_F(GalleryTest, RowOffsetsSumBothHalfWidthsFromTheFirstSlot) {
  // Half-width = painting innerWidth / 2 + frame outerWidth.
  const LayoutCase cases[] = {
      {"half-widths 1, 2, 1", {{"A", 2.0f}, {"B", 4.0f}, {"C", 2.0f}}, {0.0f, 3.0f, 6.0f}},
      {"frame widths add to the half-width", {{"A", 1.0f, 0.5f}, {"B", 1.0f, 0.25f}}, {0.0f, 1.75f}},
      {"a first slot of half-width 0 leaves the second at 0",
       {{"A", 0.0f}, {"B", 2.0f}, {"C", 2.0f}},
       {0.0f, 0.0f, 2.0f}},
      {"an inactive slot takes no room", {{"A", 2.0f}, {"Off", 8.0f, 0.0f, false}, {"C", 2.0f}}, {0.0f, 2.0f}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    Gallery* g = loadFreshMini(w, c.slots);
    ASSERT_NE(g, nullptr);
    // The row is built in the first frame, before any painting scene has to arrive, so a single
    // step is enough to read the offsets.
    w.step(kDt);
    ASSERT_TRUE(g->initedGallery);
    ASSERT_EQ(g->galleryItems.size(), c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_FLOAT_EQ(g->galleryItems[i].widthSumOffset, c.offsets[i]) << "slot " << i;
      // Ids count the slots that take part, not the nodes in the scene: in the last case C is the
      // third slot in the layout but gets id 1.
      EXPECT_EQ(g->galleryItems[i].id, static_cast<int>(i));
    }
  }
}

TEST_F(GalleryTest, StartUpGivesTheTouchpadBrowserOnePagePerSlotAndTheWorldsClock) {
  struct PageCase {
    const char* what;
    std::vector<MiniSlot> slots;
    int pages;
  };
  // Four slots with one inactive must give 3 pages. The empty gallery shows that 0 is really
  // written, since a skipped assignment would leave the default of 6.
  const PageCase cases[] = {
      {"three slots and an inactive one", {{"A"}, {"Off", 1.0f, 0.0f, false}, {"B"}, {"C"}}, 3},
      {"no slots", {}, 0},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    Gallery* g = loadFreshMini(w, c.slots);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->_touchpadBrowse.PageCount(), 6);  // the browser's own default until start-up
    EXPECT_EQ(g->_touchpadBrowse.clock(), nullptr);
    w.step(kDt);
    ASSERT_TRUE(g->initedGallery);
    EXPECT_EQ(g->_touchpadBrowse.PageCount(), c.pages);
    // Compares addresses: the browser has to refer to this world's own time object. Each case has
    // a fresh world, so a pointer kept from an earlier case would not match.
    EXPECT_EQ(g->_touchpadBrowse.clock(), &w.time());
  }
}

TEST_F(GalleryTest, SlotRecordFindsItsNodesAndFallsBackToTheSharedInfoPanel) {
  MiniGallery layout;
  layout.slots = {{"A", 1.0f}, {"B", 1.0f}};
  layout.fallback = true;
  gallery_test::registerMiniGallery("mini", layout);
  world.loadScene("mini");
  Node* infoRoot = world.find("root/InfoRoot");
  ASSERT_NE(infoRoot, nullptr);
  // B has its own panel; A takes the shared one.
  Node* bInfo = world.createNode("B_Info", infoRoot);
  Gallery* g = gallery_test::findGallery(world);
  world.step(kDt);
  ASSERT_EQ(g->galleryItems.size(), 2u);
  const auto& a = g->galleryItems[0];
  EXPECT_EQ(a.root->name(), "A");
  EXPECT_EQ(a.painting, a.root->find("Painting"));
  EXPECT_EQ(a.frame, a.root->find("Frame"));
  EXPECT_EQ(a.loading, a.root->find("Loading"));
  // No lit frame was set up for this slot; a lookup that finds nothing leaves a null pointer, so
  // code that uses the record has to allow for it.
  EXPECT_EQ(a.litFrame, nullptr);
  EXPECT_EQ(a.info, infoRoot->find("Fallback_Info"));
  EXPECT_EQ(g->galleryItems[1].info, bInfo);
  // Panels start hidden; only the row shows the centred slot's (A's) panel.
  EXPECT_FALSE(bInfo->activeSelf());
}

TEST_F(GalleryTest, LayerMasksHaveOneBitAndAnUnknownLayerGivesBit31) {
  // The layers are named before start-up runs, as that is when the masks are filled in. Layer 9
  // gives 1 << 9 = 512 and layer 12 gives 1 << 12 = 4096.
  engine::LayerMask::define(9, "Paintings");
  engine::LayerMask::define(12, "GazePoint");
  MiniGallery layout;
  layout.slots = {{"A"}};
  layout.fallback = true;
  Gallery* g = start(layout);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->PaintingsLayerMask, 1 << 9);
  EXPECT_EQ(g->GazePointLayerMask, 1 << 12);
  // INT_MIN is the int with only bit 31 set, so an unknown name yields a mask that still has one
  // bit, not an empty mask.
  EXPECT_EQ(g->MoveBoundLayerMask, INT_MIN);  // "MoveBound" is not a layer
}

TEST_F(GalleryTest, PreparesEachPaintingScene) {
  MiniGallery layout;
  // The values after the name are inner width, frame width, active flag and inner height. A's
  // frame width of 0.1 must not reach the tunnel, whose size comes from the inner 1.5 by 0.7
  // alone.
  layout.slots = {{"A", 1.5f, 0.1f, true, 0.7f}, {"B", 0.5f, 0.0f, true, 0.25f}};
  // Both tunnels share one material asset; each slot must write its own instance.
  auto tunnelAsset = std::make_shared<engine::Material>();
  // 9 matches neither slot's width, so any write that reaches the shared asset shows up in the
  // last check of this test.
  tunnelAsset->setFloat("_rectW", 9.0f);
  MiniPainting a;
  a.behind = 2;
  a.adjustmentSuffixes = {"", "2"};
  a.tunnelMaterial = tunnelAsset;
  MiniPainting b;
  b.tunnelMaterial = tunnelAsset;
  gallery_test::registerPainting("A", a);
  gallery_test::registerPainting("B", b);
  Gallery* g = start(layout);
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(g->allLoadingDone);
  const auto& gi = g->galleryItems[0];
  Node* sceneRoot = NodeLookup::Find("A_Main");
  ASSERT_NE(sceneRoot, nullptr);
  EXPECT_TRUE(gi.isLoaded);
  EXPECT_EQ(gi.main, sceneRoot->find("Main"));
  EXPECT_EQ(gi.tunnel, gi.main->find("Tunnel"));
  EXPECT_EQ(gi.tunnelSound, gi.main->find("TunnelSound"));
  // Preparation ends with the painting's content switched off, along with its loading indicator
  // and the nodes behind it; being loaded does not mean being visible.
  EXPECT_FALSE(gi.main->activeSelf());
  EXPECT_FALSE(gi.loading->activeSelf());
  ASSERT_EQ(gi.behind.size(), 2u);
  for (Node* b : gi.behind) EXPECT_FALSE(b->activeSelf());
  ASSERT_EQ(gi.transitionAdjustments.size(), 2u);
  // Entry 0 is made of the nodes with the plain names and entry 1 of those ending in "2", so the
  // index and the number in the name differ by one.
  EXPECT_EQ(gi.transitionAdjustments[0].forGallery, gi.main->findDeep("TransitionAdjustmentForGallery"));
  EXPECT_EQ(gi.transitionAdjustments[1].forCamera, gi.main->findDeep("TransitionAdjustmentForCamera2"));
  ASSERT_EQ(gi.transitionAdjustments[1].nodes.size(), 1u);
  EXPECT_EQ(gi.transitionAdjustments[1].nodes[0], gi.main->findDeep("TransitionAdjustmentNode2"));

  // The tunnel's own material instance gets the frame's inner size; the shared asset is untouched.
  auto* r = gi.tunnel->getComponent<engine::MeshRenderer>();
  auto* rb = g->galleryItems[1].tunnel->getComponent<engine::MeshRenderer>();
  ASSERT_TRUE(r->hasInstance());
  EXPECT_FLOAT_EQ(r->material()->getFloat("_rectW"), 1.5f);
  EXPECT_FLOAT_EQ(r->material()->getFloat("_rectH"), 0.7f);
  // Both slots are checked because one alone proves little: if they wrote to the same material,
  // the later write would win and A would read 0.5 instead of 1.5.
  EXPECT_FLOAT_EQ(rb->material()->getFloat("_rectW"), 0.5f);
  EXPECT_FLOAT_EQ(rb->material()->getFloat("_rectH"), 0.25f);
  EXPECT_FLOAT_EQ(tunnelAsset->getFloat("_rectW"), 9.0f);
}

struct AdjustmentCase {
  const char* what;
  std::vector<std::string> suffixes;
  std::size_t expected;
};

// The search tries the plain name, then 2, then 3, and stops at the first number that finds
// nothing. With "", "2" and "4" the miss at 3 ends it at two entries; with only "2" the plain name
// already misses, so the result is empty.
TEST_F(GalleryTest, AdjustmentsAreNumberedWithoutGapsAndSuffixOneIsNeverUsed) {
  const AdjustmentCase cases[] = {
      {"plain and 2", {"", "2"}, 2},
      {"plain, 2 and 3", {"", "2", "3"}, 3},
      {"a gap at 3 ends the list", {"", "2", "4"}, 2},
      {"only 2: nothing", {"2"}, 0},
      {"1 is not the second", {"", "1"}, 1},
      {"none", {}, 0},
  };
  for (const AdjustmentCase& c : cases) {
    // The list can come from the scene root component or from the gallery's own search. Both must
    // stop at the same place, so every case runs both ways with the same expected count.
    for (bool sceneRoot : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (sceneRoot ? " (scene root lists)" : " (searched)"));
      gallery_test::resetRegistries();
      World w;
      MiniGallery layout;
      layout.slots = {{"A"}};
      MiniPainting p;
      p.adjustmentSuffixes = c.suffixes;
      p.sceneRoot = sceneRoot;
      gallery_test::registerMiniGallery("mini", layout);
      gallery_test::registerPainting("A", p);
      w.loadScene("mini");
      Gallery* g = gallery_test::findGallery(w);
      ASSERT_NE(g, nullptr);
      ASSERT_GT(gallery_test::stepUntil(
                    w, kDt, [g] { return g->allLoadingDone; }, 200),
                0);
      EXPECT_EQ(g->galleryItems[0].transitionAdjustments.size(), c.expected);
    }
  }
}

TEST_F(GalleryTest, AdjustmentWithoutGalleryPoseKeepsNone) {
  MiniGallery layout;
  layout.slots = {{"A"}};
  MiniPainting p;
  // Only the gallery pose is missing. The adjustment still counts because its other parts are
  // found, so forGallery may be null in a listed entry and users of the list must check it.
  p.forGallery = false;
  gallery_test::registerPainting("A", p);
  Gallery* g = start(layout);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->galleryItems[0].transitionAdjustments.size(), 1u);
  const TransitionAdjustment& ta = g->galleryItems[0].transitionAdjustments[0];
  EXPECT_EQ(ta.forGallery, nullptr);
  EXPECT_NE(ta.forCamera, nullptr);
}

TEST_F(GalleryTest, SceneRootListsAreSharedWithTheSlotNotCopied) {
  MiniGallery layout;
  layout.slots = {{"A"}};
  MiniPainting p;
  p.sceneRoot = true;
  p.behind = 2;
  gallery_test::registerPainting("A", p);
  Gallery* g = start(layout);
  ASSERT_NE(g, nullptr);
  auto* r = NodeLookup::Find("A_Main")->getComponent<KelvaneSceneRoot>();
  ASSERT_NE(r, nullptr);
  const auto& gi = g->galleryItems[0];
  // sharesWith is the real check here, since a copy would have equal contents too. The size check
  // below rules out two lists that are merely both empty.
  EXPECT_TRUE(gi.behind.sharesWith(r->Behind));
  EXPECT_TRUE(gi.transitionAdjustments.sharesWith(r->TransitionAdjustments));
  EXPECT_EQ(gi.behind.size(), 2u);
}

TEST_F(GalleryTest, EachSceneLoadCostsOneFrameWithoutBackgroundLoading) {
  // Without background loading a slot costs exactly the frame its scene load waits; with it, the
  // load itself plus the frames given back after each search.
  int framesFor[2] = {0, 0};
  for (bool bg : {false, true}) {
    gallery_test::resetRegistries();
    World w;
    MiniGallery layout;
    layout.slots = {{"A"}, {"B"}, {"C"}};
    layout.useBackgroundLoading = bg;
    gallery_test::registerMiniGallery("mini", layout);
    for (const char* n : {"A", "B", "C"}) gallery_test::registerPainting(n);
    w.loadScene("mini");
    Gallery* g = gallery_test::findGallery(w);
    w.step(kDt);  // start: the list is built and the first load begins
    ASSERT_TRUE(g->initedGallery);
    framesFor[bg] = gallery_test::stepUntil(
        w, kDt, [g] { return g->allLoadingDone; }, 400);
    EXPECT_EQ(w.backgroundLoadingPriority, bg ? engine::ThreadPriority::Low : engine::ThreadPriority::Normal);
  }
  EXPECT_EQ(framesFor[0], 3);
  // A default painting has one adjustment, so its slot waits once after resolving, once after the
  // "Behind" search and three times in each of two rounds, the second finding nothing: 1+1+6 = 8.
  // Three slots make 24, and the loads themselves push the total above that.
  EXPECT_GT(framesFor[1], 3 * 8);
}

TEST_F(GalleryTest, StartUpShowsTheWelcomeOverlayHidesTheHintAndFadesInEachRegisteredScreen) {
  // Four cameras whose own fades have run out before the gallery scene arrives.
  std::vector<ScreenFadeLX*> fades;
  for (const char* name : {"Cam1", "Cam2", "Cam3", "Cam4"}) {
    Node* n = world.createNode(name);
    n->addComponent<engine::Camera>();
    fades.push_back(n->addComponent<ScreenFadeLX>());
  }
  // Five steps of 0.5 add up to 2.5 seconds, enough for the cameras' own fades to end. Without
  // this, a fade seen later could be the first one still running instead of the one begun by the
  // gallery.
  for (int i = 0; i < 5; ++i) world.step(0.5f);
  for (ScreenFadeLX* f : fades) ASSERT_FALSE(f->isFading);

  MiniGallery layout;
  layout.slots = {{"A"}};
  layout.fallback = true;
  // The layout adds no fades of its own, so the four made above are the only instances and the
  // order in which they registered is known.
  layout.screenFades = 0;
  gallery_test::registerMiniGallery("mini", layout);
  // Additive loading keeps the cameras created above; replacing the scene would take them away
  // before the gallery starts.
  world.loadScene("mini", engine::LoadSceneMode::Additive);
  Gallery* g = gallery_test::findGallery(world);
  ASSERT_NE(g, nullptr);
  // Switched off by hand so that finding them active after the step can only be the work of
  // start-up.
  for (Node* n : {g->welcomeObj, g->welcomeDarkenObj, g->welcomeSpinner}) n->setActive(false);
  auto hintMaterial = std::make_shared<engine::Material>();
  hintMaterial->setFloat("_Opacity", 1.0f);
  // The hint has to be assigned before the first step, because start-up clears its opacity in that
  // frame.
  g->InfoHintObj = world.createNode("InfoHint");
  auto* hint = g->InfoHintObj->addComponent<engine::MeshRenderer>();
  hint->setSharedMaterial(hintMaterial);
  world.step(kDt);
  // The hint's shared material is cleared, not an instance of its own.
  EXPECT_EQ(hintMaterial->getFloat("_Opacity"), 0.0f);
  EXPECT_FALSE(hint->hasInstance());
  ASSERT_TRUE(g->initedGallery);
  EXPECT_TRUE(g->welcomeObj->activeSelf() && g->welcomeDarkenObj->activeSelf() && g->welcomeSpinner->activeSelf());
  EXPECT_FALSE(g->tapToEnterObj->activeSelf());
  EXPECT_TRUE(fades[0]->isFading && fades[1]->isFading && fades[2]->isFading);
  EXPECT_FALSE(fades[3]->isFading) << "a fourth instance is not registered";
}

struct WaitCase {
  const char* what;
  bool useBackgroundLoading;
  bool sceneRoot;
  std::vector<std::string> suffixes;
  int frames;  // the frame, counted from the gallery's first, in which the slot is prepared
};

TEST_F(GalleryTest, BackgroundLoadingGivesBackAFrameAfterEachCostlyStep) {
  // The painting scene is already loaded, so only the waits of the preparation itself count: one
  // after resolving the scene, one after the "Behind" search, and one after each of the three name
  // searches of every adjustment round, the last round being the one that finds nothing.
  const WaitCase cases[] = {
      {"without background loading: no wait at all", false, false, {"", "2"}, 1},
      {"scene root lists: only the wait after resolving", true, true, {"", "2"}, 2},
      {"searched, no adjustment: one empty round", true, false, {}, 6},
      {"searched, two adjustments: three rounds", true, false, {"", "2"}, 12},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    gallery_test::resetRegistries();
    World w;
    MiniGallery layout;
    layout.slots = {{"A"}};
    layout.useBackgroundLoading = c.useBackgroundLoading;
    MiniPainting p;
    p.sceneRoot = c.sceneRoot;
    p.adjustmentSuffixes = c.suffixes;
    gallery_test::registerMiniGallery("mini", layout);
    gallery_test::registerPainting("A", p);
    w.loadScene("mini");
    w.loadScene("A_Main", engine::LoadSceneMode::Additive);
    Gallery* g = gallery_test::findGallery(w);
    ASSERT_NE(g, nullptr);
    // The size is tested first because the list is empty until start-up has built it, and indexing
    // it then would be invalid.
    const auto prepared = [g] { return g->galleryItems.size() == 1 && g->galleryItems[0].isLoaded; };
    EXPECT_EQ(gallery_test::stepUntil(w, kDt, prepared, 100), c.frames);
    // This holds only because the suffix lists used here start at the plain name and have no gaps;
    // a list with a gap would give fewer entries than suffixes.
    EXPECT_EQ(g->galleryItems[0].transitionAdjustments.size(), c.suffixes.size());
  }
}

TEST_F(GalleryTest, SwitchingBackgroundLoadingOffDuringStartUpAppliesToTheNextSteps) {
  MiniGallery layout;
  layout.slots = {{"A"}, {"B"}, {"C"}};
  gallery_test::registerMiniGallery("mini", layout);
  for (const char* n : {"A", "B", "C"}) gallery_test::registerPainting(n);
  world.loadScene("mini");
  Gallery* g = gallery_test::findGallery(world);
  ASSERT_NE(g, nullptr);
  ASSERT_GT(gallery_test::stepUntil(
                world, kDt, [g] { return g->galleryItems[0].isLoaded; }, 200),
            0);
  // B's asynchronous load is already under way; everything after it follows the new setting.
  g->useBackgroundLoading = false;
  ASSERT_GT(gallery_test::stepUntil(
                world, kDt, [] { return NodeLookup::Find("B_Main") != nullptr; }, 200),
            0);
  EXPECT_TRUE(g->galleryItems[1].isLoaded) << "B is prepared in the frame its scene arrives";
  // Once B is prepared the loop goes straight on to C within the same frame. C's scene exists at
  // once, but its preparation still waits the one frame that a load costs, which is why the next
  // step completes it.
  EXPECT_NE(world.sceneByName("C_Main"), nullptr) << "C is loaded at once";
  EXPECT_FALSE(g->galleryItems[2].isLoaded);
  world.step(kDt);
  EXPECT_TRUE(g->galleryItems[2].isLoaded);
  EXPECT_TRUE(g->allLoadingDone);
}

TEST_F(GalleryTest, LogsStartUpProgressOnlyWithDoLog) {
  for (bool doLog : {false, true}) {
    SCOPED_TRACE(doLog ? "doLog" : "quiet");
    gallery_test::resetRegistries();
    World w;
    MiniGallery layout;
    layout.slots = {{"A"}, {"B"}};
    layout.doLog = doLog;
    MiniPainting p;
    p.adjustmentSuffixes = {"", "2"};
    gallery_test::registerMiniGallery("mini", layout);
    gallery_test::registerPainting("A", p);
    gallery_test::registerPainting("B");
    w.loadScene("mini");
    Gallery* g = gallery_test::findGallery(w);
    // Waits for Running and not just for allLoadingDone, so the whole of start-up has passed and
    // its closing message can be expected.
    ASSERT_GT(gallery_test::stepUntil(
                  w, kDt, [g] { return g->phase() == Gallery::Phase::Running; }, 400),
              0);
    std::vector<std::string> lines;
    // The log is shared by the whole engine, so only entries that begin with the gallery's prefix
    // are kept; rfind with position 0 is a test for a prefix.
    for (const auto& e : engine::Log::entries())
      if (e.text.rfind("Gallery:", 0) == 0) lines.push_back(e.text);
    if (!doLog) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Three searches for A (two found, the third ends the list), two for B.
    const std::vector<std::string> expected = {
        "Gallery:InitGallery BEGIN",
        "Gallery:InitGallery iterate GalleryItemsRoot",
        "Gallery:InitGallery iterate GalleryItemsRoot added A",
        "Gallery:InitGallery iterate GalleryItemsRoot added B",
        "Gallery:InitGallery createTransitionAdjustment",
        "Gallery:InitGallery createTransitionAdjustment",
        "Gallery:InitGallery createTransitionAdjustment",
        "Gallery:InitGallery createTransitionAdjustment",
        "Gallery:InitGallery createTransitionAdjustment",
        "Gallery:InitGallery END",
    };
    // Comparing whole lists fixes the order as well as the counts: both slots are added before the
    // first adjustment search begins, and no further gallery message may appear.
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(GalleryTest, InfoIntroFliesThePanelsIntoPlace) {
  MiniGallery layout;
  layout.slots = {{"A"}};
  layout.fallback = true;
  layout.showInfoAtStart = true;
  gallery_test::registerMiniGallery("mini", layout);
  gallery_test::registerPainting("A");
  world.loadScene("mini");
  Gallery* g = gallery_test::findGallery(world);
  ASSERT_GT(gallery_test::stepUntil(
                world, kDt, [g] { return g->allLoadingDone; }, 200),
            0);
  // Zoom iterations at t = 0.25 .. 1.0 leave the intro alone; at 1.25 it starts at the start pose.
  world.step(kDt);
  world.step(kDt);
  world.step(kDt);
  EXPECT_FALSE(g->_showInfoAtStart);
  EXPECT_FALSE(g->initialZoomHalfDone);
  world.step(kDt);
  EXPECT_TRUE(g->_showInfoAtStart);
  EXPECT_TRUE(g->initialZoomHalfDone);
  EXPECT_TRUE(exactEquals(g->InfoRoot->localPosition(), Vec3(0.0f, -1.0f, 0.0f)));
  ASSERT_GT(gallery_test::stepUntil(
                world, kDt, [g] { return g->initialZoomDone; }, 40),
            0);
  // The zoom finishes while the panels are still flying, so InfoIntro is a phase of its own
  // between the end of the zoom and Running.
  EXPECT_EQ(g->phase(), Gallery::Phase::InfoIntro);
  ASSERT_GT(gallery_test::stepUntil(
                world, kDt, [g] { return g->phase() == Gallery::Phase::Running; }, 40),
            0);
  EXPECT_FALSE(g->_showInfoAtStart);
  // The comparison is exact on purpose: the flight must end on the final pose itself, not on an
  // interpolated value close to it.
  EXPECT_TRUE(exactEquals(g->InfoRoot->localPosition(), Vec3(0.0f, 1.0f, 0.0f)));
  EXPECT_TRUE(exactEquals(g->InfoRoot->localScale(), Vec3(2.0f, 2.0f, 2.0f)));
}

// No gallery scene is loaded for these tests; they call static helpers or a bare component on
// hand-made nodes, so no start-up state is involved.
class GalleryHelpers : public ::testing::Test {
 protected:
  gallery_test::RegistryGuard guard;
  World world;
};

TEST_F(GalleryHelpers, NameSearchIsDepthFirstPreOrderAndFindsMatchesBelowMatches) {
  Node* root = world.createNode("root");
  Node* a = world.createNode("X", root);
  Node* a1 = world.createNode("X", a);
  Node* b = world.createNode("Y", root);
  Node* b1 = world.createNode("X", b);
  Node* c = world.createNode("X", root);
  c->setActive(false);  // inactive nodes are found too
  // The order follows the tree: a, then a1 below it, then b1 under the non-matching Y, and c last.
  // A search level by level would give a, c, a1, b1 instead.
  const std::vector<Node*> expected = {a, a1, b1, c};
  EXPECT_EQ(Gallery::getObjectsWithNameRecursive(root, "X"), expected);
  // The scene root has its own version of this search. Both are checked against one list, because
  // a change to only one would make prepared slots depend on which of them was used.
  EXPECT_EQ(KelvaneSceneRoot::getObjectsWithNameRecursive(root, "X"), expected);
  // The root itself is not a candidate, and names compare exactly.
  EXPECT_TRUE(Gallery::getObjectsWithNameRecursive(root, "root").empty());
  EXPECT_TRUE(Gallery::getObjectsWithNameRecursive(root, "x").empty());
}

TEST_F(GalleryHelpers, NameSearchStopsBelow1001Levels) {
  Node* root = world.createNode("root");
  Node* n = root;
  std::vector<Node*> chain;
  // 1005 levels are four more than the search visits, so the cut-off shows as four missing nodes.
  for (int i = 0; i < 1005; ++i) {
    n = world.createNode("Deep", n);
    chain.push_back(n);
  }
  // Depth 1000 at the root's children: levels 1 to 1001 below the root are visited.
  const auto found = Gallery::getObjectsWithNameRecursive(root, "Deep");
  ASSERT_EQ(found.size(), 1001u);
  // chain[0] is level 1 below the root, so chain[1000] is level 1001, the deepest one still
  // visited.
  EXPECT_EQ(found.back(), chain[1000]);
  EXPECT_EQ(KelvaneSceneRoot::getObjectsWithNameRecursive(root, "Deep").size(), 1001u);
}

TEST_F(GalleryHelpers, ChildrenAndChildByName) {
  Node* root = world.createNode("root");
  Node* a = world.createNode("A", root);
  Node* b = world.createNode("B", root);
  Node* a2 = world.createNode("A", root);
  b->setActive(false);
  world.createNode("A", a);  // not a direct child
  // The flag asks for inactive children as well. Direct children come back in sibling order, and
  // the A nested below the first A is left out.
  EXPECT_EQ(Gallery::getChildren(root, false), (std::vector<Node*>{a, a2}));
  EXPECT_EQ(Gallery::getChildren(root, true), (std::vector<Node*>{a, b, a2}));
  // Two children are called A and the first wins. B is found although it is inactive, so this
  // lookup does not filter as getChildren does.
  EXPECT_EQ(Gallery::getChildWithName(root, "A"), a);
  EXPECT_EQ(Gallery::getChildWithName(root, "B"), b);
  EXPECT_EQ(Gallery::getChildWithName(root, "C"), nullptr);
  // A node whose own flag is set counts even below an inactive parent.
  root->setActive(false);
  // a and a2 still count, since the filter reads each child's own flag and not whether it is
  // active through its parents.
  EXPECT_EQ(Gallery::getChildren(root, false).size(), 2u);
  EXPECT_TRUE(Gallery::getChildren(nullptr, true).empty());
  EXPECT_EQ(Gallery::getChildWithName(nullptr, "A"), nullptr);
}

TEST_F(GalleryHelpers, LerpTransformInterpolatesAndClamps) {
  Node* from = world.createNode("from");
  Node* to = world.createNode("to");
  Node* dst = world.createNode("dst");
  from->setLocalPosition(Vec3(0, 0, 0));
  to->setLocalPosition(Vec3(2, 4, -2));
  to->setLocalRotation(Quat::euler(0, 90, 0));
  to->setLocalScale(Vec3(3, 3, 3));

  // Halfway between (0,0,0) and (2,4,-2) is (1,2,-1), and half of a 90 degree turn is 45. The
  // scale would become 2 but must stay 1, because the last argument is false.
  Gallery::LerpTransform(dst, from, to, 0.5f, false);
  EXPECT_TRUE(dst->localPosition() == Vec3(1, 2, -1));
  EXPECT_NEAR(Quat::angle(dst->localRotation(), Quat::euler(0, 45, 0)), 0.0f, 0.05f);
  EXPECT_TRUE(exactEquals(dst->localScale(), Vec3::one()));  // scale only when asked

  // A factor of 7 acts as 1 and the later -1 acts as 0, so the result stays between the two poses
  // and cannot overshoot either end.
  Gallery::LerpTransform(dst, from, to, 7.0f, true);
  EXPECT_TRUE(dst->localPosition() == Vec3(2, 4, -2));
  EXPECT_TRUE(dst->localScale() == Vec3(3, 3, 3));
  Gallery::LerpTransform(dst, from, to, -1.0f, true);
  EXPECT_TRUE(dst->localPosition() == Vec3(0, 0, 0));
}

TEST_F(GalleryHelpers, BackIsTakenOnlyInsideAPainting) {
  Node* n = world.createNode("root");
  // The node is inactive and the world is not stepped, so no start-up runs and insidePainting
  // alone decides the outcome.
  n->setActive(false);
  Gallery* g = n->addComponent<Gallery>();
  EXPECT_FALSE(g->tryToGoBack());
  // A refused request must leave no trace; if the flag were set here, it would still be pending
  // when a painting is entered later.
  EXPECT_FALSE(g->requestBack);
  g->insidePainting = true;
  EXPECT_TRUE(g->tryToGoBack());
  EXPECT_TRUE(g->requestBack);
}

TEST_F(GalleryHelpers, CanEnterFollowsTheMarker) {
  Node* plain = world.createNode("plain");
  Node* marked = world.createNode("marked");
  auto* marker = marked->addComponent<GalleryItem>();
  // A node without the marker component may be entered, so the marker is needed only to forbid
  // entry. A null node is refused.
  EXPECT_TRUE(GalleryItem::CanEnterItem(plain));
  EXPECT_TRUE(GalleryItem::CanEnterItem(marked));
  marker->CanEnter = false;
  EXPECT_FALSE(GalleryItem::CanEnterItem(marked));
  EXPECT_FALSE(GalleryItem::CanEnterItem(nullptr));
}

TEST_F(GalleryHelpers, LogPrefixesWithoutSeparator) {
  Gallery::Log("hello");
  ASSERT_FALSE(engine::Log::entries().empty());
  // The prefix is joined directly to the message with no space, and the start-up log test compares
  // its lines in this form.
  EXPECT_EQ(engine::Log::entries().back().text, "Gallery:hello");
}

TEST(GalleryDefaults, SettingsAndStateStartAsAuthored) {
  // Built outside any world or node, so these values must come from the member initialisers alone.
  const Gallery g;
  EXPECT_TRUE(g.useBackgroundLoading);
  EXPECT_FALSE(g._doLog);
  EXPECT_TRUE(g.useCameraBound);
  EXPECT_TRUE(exactEquals(g.cameraPosLoading, Vec3(0.0f, 1.685f, 0.9f)));
  EXPECT_TRUE(exactEquals(g.cameraPosDoneLoading, Vec3(0.0f, 1.685f, 2.9f)));
  EXPECT_FALSE(g.ShowInfoAtStart);
  EXPECT_TRUE(g.blockInput);
  // The selection starts slightly off its target of exactly 0, so the two are not equal at first;
  // setting it to a round 0 would change that.
  EXPECT_FLOAT_EQ(g.currentSelection, 0.0001f);
  EXPECT_EQ(g.selectionTarget, 0.0f);
  EXPECT_FALSE(g.initedGallery || g.allLoadingDone || g.initialZoomHalfDone || g.initialZoomDone);
  EXPECT_FALSE(g.insidePainting || g.requestBack || g.duringTransition || g.actionRequested);
  EXPECT_EQ(g.phase(), Gallery::Phase::Building);
  // A frame left at these defaults has a half-width of 1/2 + 0 = 0.5 in the row layout.
  const GenGeometry geo;
  EXPECT_EQ(geo.innerWidth, 1.0f);
  EXPECT_EQ(geo.innerHeight, 1.0f);
  EXPECT_EQ(geo.outerWidth, 0.0f);
  EXPECT_EQ(geo.quality, 32);
  EXPECT_TRUE(geo.reuseFirstAsLast);
  EXPECT_EQ(geo.type, GenGeometry::geometryType::Frame);
  EXPECT_EQ(geo.uvMap, GenGeometry::uvStyle::Front);
}

}  // namespace
