// The portal transition on the demo: turns, sounds, the adjustment poses and dropped requests.

#include <gtest/gtest.h>

#include <cmath>

#include "demo_harness.h"
#include "gallery/gallery_item.h"

using demo_test::Demo;
using demo_test::mixerDb;
using demo_test::OneShotCounter;
using engine::Quat;
using engine::Vec3;

namespace {

void readyAndSettled(Demo& d) {
  ASSERT_TRUE(d.ready());
  ASSERT_TRUE(d.stepUntil([&] { return d.g().currentSelection == d.g().selectionTarget; }, 10.0));
  d.step(5);
}

// Enters the centred painting and steps until transT reaches `t`.
void enterUntil(Demo& d, float t) {
  d.pressMain();
  d.step();
  ASSERT_TRUE(d.g().insidePainting);
  ASSERT_TRUE(d.stepUntil([&] { return d.g().transT >= t; }, 12.0));
}

TEST(GalleryTransition, ToDb) {
  EXPECT_FLOAT_EQ(Gallery::toDB(1.0f), 0.0f);
  EXPECT_NEAR(Gallery::toDB(0.5f), -6.0206f, 1e-3f);
  EXPECT_FLOAT_EQ(Gallery::toDB(9.9e-7f), -1000.0f);
  EXPECT_FLOAT_EQ(Gallery::toDB(0.0f), -1000.0f);
  EXPECT_FLOAT_EQ(Gallery::toDB(-1.0f), -1000.0f);
  EXPECT_NEAR(Gallery::toDB(1e-6f), -120.0f, 1e-3f);
}

TEST(GalleryTransition, BackEarlyInAnEntryReversesWithoutTheExitSound) {
  Demo d;
  readyAndSettled(d);
  Gallery& g = d.g();
  enterUntil(d, 0.2f);
  ASSERT_TRUE(g.GlobalSoundEnterPortal->isPlaying());
  OneShotCounter sounds(g.GlobalSound);
  d.afterFrame = [&] { sounds.sample(); };
  d.pressBack();
  d.step();
  EXPECT_EQ(g.targetT, 0.0f);
  EXPECT_TRUE(g.duringTransition);
  EXPECT_EQ(sounds.count("exitportal"), 0);
  EXPECT_EQ(sounds.count("Click2"), 1);
  // The portal sound fades out over 0.3 s, then stops and is left at full volume.
  EXPECT_LT(g.GlobalSoundEnterPortal->volume(), 1.0f);
  int frames = 0;
  while (g.GlobalSoundEnterPortal->isPlaying() && frames < 60) {
    d.step();
    ++frames;
  }
  EXPECT_NEAR(frames * d.dt(), 0.3f, 2.5f * d.dt());
  EXPECT_FLOAT_EQ(g.GlobalSoundEnterPortal->volume(), 1.0f);
  ASSERT_TRUE(d.stepUntil([&] { return !g.insidePainting; }, 2.0));
  EXPECT_TRUE(g.GalleryRoot->activeSelf());
  EXPECT_FALSE(g.userHasSuccessfullyEnteredAPainting);
}

// A reversal taken early ends before its 0.3 s fade of the portal sound does; an entry started in
// that gap plays the sound afresh, and the fade still running from the reversal must not take it.
TEST(GalleryTransition, EntryRightAfterAQuickReversalKeepsItsPortalSound) {
  Demo d;
  readyAndSettled(d);
  Gallery& g = d.g();
  engine::AudioSource* portal = g.GlobalSoundEnterPortal;
  enterUntil(d, 0.05f);
  d.pressBack();
  d.step();
  ASSERT_EQ(g.targetT, 0.0f);
  ASSERT_TRUE(d.stepUntil([&] { return !g.insidePainting; }, 1.0));
  ASSERT_TRUE(portal->isPlaying()) << "the fade is expected to be still running";
  ASSERT_LT(portal->volume(), 1.0f);
  ASSERT_GT(portal->volume(), 0.0f);

  const auto playsBefore = portal->playsStarted();
  d.pressMain();
  d.step();
  ASSERT_TRUE(g.insidePainting);
  ASSERT_EQ(g.targetT, 1.0f);
  EXPECT_EQ(portal->playsStarted(), playsBefore + 1);
  EXPECT_FLOAT_EQ(portal->volume(), 1.0f);
  d.stepSeconds(1.0);
  EXPECT_TRUE(portal->isPlaying());
  EXPECT_FLOAT_EQ(portal->volume(), 1.0f);

  // A later reversal still fades the new sound out as usual.
  ASSERT_LT(g.transT, 0.5f);
  d.pressBack();
  d.step();
  ASSERT_TRUE(d.stepUntil([&] { return !portal->isPlaying(); }, 1.0));
  EXPECT_FLOAT_EQ(portal->volume(), 1.0f);
}

TEST(GalleryTransition, SelectTurnsOnlyFromTheSecondHalfAndBackOnlyWhileEntering) {
  Demo d;
  readyAndSettled(d);
  Gallery& g = d.g();
  OneShotCounter sounds(g.GlobalSound);
  d.afterFrame = [&] { sounds.sample(); };
  enterUntil(d, 0.3f);
  sounds.clear();
  d.pressMain();
  d.step();
  EXPECT_EQ(g.targetT, 1.0f) << "select below 0.5 is ignored";
  EXPECT_EQ(sounds.total(), 0);

  ASSERT_TRUE(d.stepUntil([&] { return g.transT >= 0.6f; }, 5.0));
  d.pressMain();
  d.step();
  EXPECT_EQ(g.targetT, 0.0f) << "entering -> leaving";
  EXPECT_EQ(sounds.count("exitportal"), 1);

  d.step(3);
  ASSERT_GT(g.transT, 0.5f);
  d.pressBack();
  d.step();
  EXPECT_EQ(g.targetT, 0.0f) << "back does nothing while leaving";
  d.pressMain();
  d.step();
  EXPECT_EQ(g.targetT, 1.0f) << "leaving -> entering";

  // Down into the first half again by leaving, where select is ignored once more.
  d.step(2);
  d.pressMain();
  d.step();
  ASSERT_EQ(g.targetT, 0.0f);
  ASSERT_TRUE(d.stepUntil([&] { return g.transT < 0.45f; }, 2.0));
  d.pressMain();
  d.step();
  EXPECT_EQ(g.targetT, 0.0f);
  ASSERT_TRUE(d.stepUntil([&] { return !g.insidePainting; }, 2.0));
  EXPECT_EQ(g.transT, 0.0f);
  EXPECT_FALSE(g.duringTransition);
}

// The transition position is placed just below a chosen value so that the next frame lands on it.
void landOn(Demo& d, float t) {
  d.g().transT = t - 0.1f * d.dt();
  d.g().prevTransT = d.g().transT;
  d.step();
}

TEST(GalleryTransition, AdjustmentNodesMoveFromTheGalleryToTheCameraPose) {
  Demo d;
  readyAndSettled(d);
  Gallery& g = d.g();
  // The second painting has two adjustments: gallery poses 6 and 7 m ahead, camera pose at zero.
  d.press(engine::HeadsetButton::DpadRight);
  ASSERT_TRUE(d.stepUntil([&] { return g.currentSelection == 1.0f; }, 10.0));
  d.look(0.0f, 0.0f);
  d.step(5);
  enterUntil(d, 0.1f);
  Gallery::GalleryItem& cur = *g.currentlySelectedItem;
  ASSERT_EQ(cur.transitionAdjustments.size(), 2u);

  landOn(d, 0.4f);
  for (const TransitionAdjustment& ta : cur.transitionAdjustments)
    for (engine::Node* n : ta.nodes)
      EXPECT_NEAR((n->localPosition() - ta.forGallery->localPosition()).magnitude(), 0.0f, 1e-5f);

  landOn(d, 0.7f);
  for (const TransitionAdjustment& ta : cur.transitionAdjustments)
    for (engine::Node* n : ta.nodes) EXPECT_NEAR(n->localPosition().z, 0.5f * ta.forGallery->localPosition().z, 2e-3f);
}

TEST(GalleryTransition, AdjustmentWithoutCameraPoseGoesToMinusSceneCamera) {
  Demo d;
  readyAndSettled(d);
  Gallery& g = d.g();
  Gallery::GalleryItem& cur = d.item(0);
  TransitionAdjustment& ta = cur.transitionAdjustments[0];
  ta.forCamera = nullptr;
  ta.forGallery->setLocalRotation(Quat::euler(0.0f, 90.0f, 0.0f));
  ta.forGallery->setLocalScale(Vec3(2.0f, 2.0f, 2.0f));
  enterUntil(d, 0.6f);
  g.sceneCamera = Vec3(0.1f, 0.0f, 0.2f);
  ASSERT_TRUE(d.stepUntil([&] { return !g.duringTransition; }, 6.0));
  for (engine::Node* n : ta.nodes) {
    EXPECT_NEAR((n->localPosition() + g.sceneCamera).magnitude(), 0.0f, 1e-5f);
    EXPECT_TRUE(n->localRotation() == Quat::identity());
    EXPECT_NEAR((n->localScale() - Vec3::one()).magnitude(), 0.0f, 1e-5f);
  }
  // Settled inside, the drift keeps them at -sceneCamera.
  g.sceneCamera = Vec3(-0.3f, 0.0f, 0.4f);
  d.step();
  for (engine::Node* n : ta.nodes) EXPECT_NEAR((n->localPosition() + g.sceneCamera).magnitude(), 0.0f, 1e-5f);
}

TEST(GalleryTransition, RequestForAPaintingThatCannotBeEnteredIsDroppedSilently) {
  Demo d;
  readyAndSettled(d);
  Gallery& g = d.g();
  d.item(0).root->getComponent<GalleryItem>()->CanEnter = false;
  OneShotCounter sounds(g.GlobalSound);
  d.afterFrame = [&] { sounds.sample(); };
  d.pressMain();
  d.step(2);
  EXPECT_FALSE(g.insidePainting);
  EXPECT_FALSE(g.duringTransition);
  EXPECT_EQ(sounds.total(), 0);
  EXPECT_FALSE(g.GlobalSoundEnterPortal->isPlaying());

  // Without a centred item there is nothing to enter either.
  d.item(0).root->getComponent<GalleryItem>()->CanEnter = true;
  g.currentlySelectedItem = nullptr;
  d.pressMain();
  d.step();
  EXPECT_FALSE(g.insidePainting);
}

TEST(GalleryTransition, TryToGoBackLeavesThroughTheNextFrame) {
  Demo d;
  readyAndSettled(d);
  Gallery& g = d.g();
  EXPECT_FALSE(g.tryToGoBack());
  enterUntil(d, 1.0f);
  d.step();
  EXPECT_TRUE(g.tryToGoBack());
  d.step();
  EXPECT_FALSE(g.requestBack);
  EXPECT_EQ(g.targetT, 0.0f);
}

}  // namespace
