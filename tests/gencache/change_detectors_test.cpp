#include "gencache/change_detectors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/world.h"

namespace {

using engine::Mat4;
using engine::Vec3;
using LxGen::CheckForRelativeTransformUpdate;
using LxGen::CheckForTransformUpdate;
using LxGen::CheckForUpdate;

TEST(CheckForUpdate, FirstQuestionRecordsThenRealChangesReport) {
  CheckForUpdate<float> f;
  EXPECT_FALSE(f.WasUpdated(5.0f));  // whatever the value
  EXPECT_FALSE(f.WasUpdated(5.0f));
  EXPECT_TRUE(f.WasUpdated(std::nextafter(5.0f, 6.0f)));  // one unit in the last place
  EXPECT_FALSE(f.WasUpdated(std::nextafter(5.0f, 6.0f)));
  f.Reset();
  EXPECT_FALSE(f.WasUpdated(1.0f));
  f.SetCurrentValue(2.0f);
  EXPECT_TRUE(f.WasUpdated(3.0f));
}

TEST(CheckForUpdate, CompositeValuesCompareEveryComponentExactly) {
  CheckForUpdate<engine::Vec2> v;
  v.WasUpdated({1, 1});
  EXPECT_TRUE(v.WasUpdated({1, 1.000001f}));  // the engine's tolerant == would call these equal
  CheckForUpdate<engine::Color> c;
  c.WasUpdated({1, 1, 1, 1});
  EXPECT_FALSE(c.WasUpdated({1, 1, 1, 1}));
  EXPECT_TRUE(c.WasUpdated({1, 1, 1, 0.5f}));
  CheckForUpdate<engine::Rect> r;
  r.WasUpdated({0, 0, 1, 1});
  EXPECT_TRUE(r.WasUpdated({0, 0, 1, 2}));
  CheckForUpdate<int> i;
  i.WasUpdated(3);
  EXPECT_TRUE(i.WasUpdated(4));
}

TEST(CheckForUpdate, StartingValueCountsOnlyWhenAsked) {
  CheckForUpdate<int> used(true, 7);
  EXPECT_TRUE(used.WasUpdated(8));
  CheckForUpdate<int> unused(false, 7);
  EXPECT_FALSE(unused.WasUpdated(8));
  EXPECT_TRUE(unused.WasUpdated(7));
}

TEST(CheckForTransformUpdate, PositionForm) {
  CheckForTransformUpdate t;
  EXPECT_FALSE(t.WasUpdated(Vec3(1, 2, 3)));
  EXPECT_FALSE(t.WasUpdated(Vec3(1, 2, 3)));
  EXPECT_TRUE(t.WasUpdated(Vec3(1, 2, 3.1f)));
  // Small steps are measured from the recorded value, which does not follow them: a slow drift
  // is reported once it adds up to 1e-5, not lost.
  Vec3 p(1, 2, 3.1f);
  int reportedAt = -1;
  for (int i = 0; i < 30 && reportedAt < 0; ++i) {
    p.x += 0.000001f;
    if (t.WasUpdated(p)) reportedAt = i;
  }
  EXPECT_GE(reportedAt, 8);
  EXPECT_LE(reportedAt, 11);
  EXPECT_FALSE(t.WasUpdated(p));
  // Near (666, 666, 666) the detector looks unrecorded: it records and answers false each time.
  CheckForTransformUpdate n;
  EXPECT_FALSE(n.WasUpdated(Vec3(666, 666, 666.000001f)));
  EXPECT_FALSE(n.WasUpdated(Vec3(0, 0, 0)));
  EXPECT_TRUE(n.WasUpdated(Vec3(1, 0, 0)));
}

TEST(CheckForTransformUpdate, MatrixFormAndNodes) {
  engine::World world;
  engine::Node* node = world.createNode("n");
  CheckForTransformUpdate t;
  EXPECT_FALSE(t.WasUpdated(node, false));
  node->setLocalEulerAngles(Vec3(0, 30, 0));
  EXPECT_TRUE(t.WasUpdated(node, false));
  EXPECT_FALSE(t.WasUpdated(node, false));
  EXPECT_FALSE(t.WasUpdated(node, true));  // the position form records separately
  node->setLocalEulerAngles(Vec3(0, 60, 0));
  EXPECT_FALSE(t.WasUpdated(node, true));  // a rotation leaves the position alone
  // An absent node resets.
  EXPECT_FALSE(t.WasUpdated(nullptr, false));
  EXPECT_FALSE(t.WasUpdated(node, false));
  // A matrix whose m00 is exactly 666 looks unrecorded.
  CheckForTransformUpdate m;
  Mat4 odd = Mat4::identity();
  odd.m[0][0] = 666;
  EXPECT_FALSE(m.WasUpdated(odd));
  EXPECT_FALSE(m.WasUpdated(odd));
  EXPECT_FALSE(m.WasUpdated(Mat4::identity()));
  EXPECT_TRUE(m.WasUpdated(Mat4::translate(Vec3(0, 1, 0))));
}

TEST(CheckForRelativeTransformUpdate, ReportsOnlyRelativeChanges) {
  engine::World world;
  engine::Node* parent = world.createNode("parent");
  engine::Node* child = world.createNode("child", parent);
  child->setLocalPosition(Vec3(1, 0, 0));
  CheckForRelativeTransformUpdate r;
  EXPECT_FALSE(r.WasUpdated(child, parent));  // records
  child->setLocalPosition(Vec3(2, 0, 0));
  EXPECT_TRUE(r.WasUpdated(child, parent));
  EXPECT_FLOAT_EQ(r.GetRelativeTransform().getPosition().x, 2.0f);
  // Both translated together: the parent detector reports, the relative transform stays.
  parent->setLocalPosition(Vec3(0, 5, 0));
  EXPECT_FALSE(r.WasUpdated(child, parent));
  // A relative change of at most 0.005 per element is not reported.
  child->setLocalPosition(Vec3(2.004f, 0, 0));
  EXPECT_FALSE(r.WasUpdated(child, parent));
  EXPECT_FLOAT_EQ(r.GetRelativeTransform().getPosition().x, 2.0f);
  // A missing node: true once (the relative transform was not the identity), then false.
  EXPECT_TRUE(r.WasUpdated(child, nullptr));
  EXPECT_FALSE(r.WasUpdated(nullptr, parent));
  EXPECT_FALSE(r.WasUpdated(child, nullptr));
}

}  // namespace
