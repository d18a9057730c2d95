// The gallery's per-frame update: buttons and screen clicks, the row of paintings, the hover
// highlights and the information fades. The portal transition (gallery_transition.cpp) and the
// in-painting drift (gallery_drift.cpp) run inside the same update at their fixed places.

#include <algorithm>
#include <cmath>

#include "gallery/gallery.h"
#include "input/swipe_and_gyro_control.h"
#include "input/vr_cursor.h"
#include "input/vr_input.h"
#include "platform/application.h"
#include "platform/audio.h"
#include "platform/camera.h"
#include "platform/material.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/world.h"

using engine::Vec2;
using engine::Vec3;
using Luxmere::VRInput;

namespace {

// The static local is filled on the first call, so the lookup by name happens once and later calls
// reuse the id.
int opacityId() {
  static const int id = engine::Shader::propertyToId("_Opacity");
  return id;
}
int emissiveMulId() {
  static const int id = engine::Shader::propertyToId("_EmissiveMul");
  return id;
}

// The curve 6u^5 - 15u^4 + 10u^3 has zero slope and zero curvature at both ends, so a value driven
// by it starts and stops without a jerk. At u = 0.5 it gives 0.125 * (0.5 * -12 + 10) = 0.5.
float smootherstep01(float u) {
  if (u < 0.0f) return 0.0f;
  if (u > 1.0f) return 1.0f;
  return u * u * u * (u * (6.0f * u - 15.0f) + 10.0f);
}

}  // namespace

// Combines an exponential approach, whose share of the gap depends on elapsed time, with a
// constant-speed step that finishes the journey. A speed of 0 switches its part off. With x = 0,
// target = 1, linearSpeed = 0.006, expSpeed = 2.1 and dt = 0.1, the first part gives 0.1894 and
// the second adds 0.0006.
float Gallery::stepTowards(float x, float target, float linearSpeed, float expSpeed, float dt) {
  if (expSpeed != 0.0f) x = x + (target - x) * (1.0f - std::exp(-expSpeed * dt));
  if (linearSpeed != 0.0f) {
    // The min and max return the target itself once the step would pass it. frameRow depends on
    // this exact landing, because it compares position and target with ==.
    if (target > x)
      x = std::min(target, x + linearSpeed * dt);
    else
      x = std::max(target, x - linearSpeed * dt);
  }
  return x;
}

float Gallery::DotFromViewCenter(Vec3 ro, Vec3 rd, const engine::Node* dest) {
  // A missing target is as far from the view centre as it can be.
  if (!dest) return -1.0f;
  // The result is the cosine of the angle to the target only if rd has length 1; rd is not
  // normalised here.
  return Vec3::dot((dest->position() - ro).normalized(), rd);
}

// False only where DotFromViewCenter is certainly below 0.75 (its square below 0.5), without the
// square root: most of a long row is far from the view centre.
bool Gallery::mayFaceView(Vec3 ro, Vec3 rd, const engine::Node* dest) {
  // The caller must rule out a null dest first, as the hover test does.
  const Vec3 v = dest->position() - ro;
  const float u = Vec3::dot(v, rd);
  // Squaring loses the sign, so u > 0 is needed to reject nodes behind the viewer. The limit is a
  // cosine of about 0.707, looser than the 0.75 the hover test asks for, which leaves room for
  // rounding. With v = (1, 0, 1) and rd = (0, 0, 1), both sides are 1 and the node passes here, to
  // be turned down by the exact test.
  return u > 0.0f && u * u >= 0.5f * Vec3::dot(v, v) * Vec3::dot(rd, rd);
}

// Needs a < b, since the width of the range is the divisor. With a = 0, b = 0.5 and x = 0.25, u is
// 0.5 and so is the result.
float Gallery::smoothstepInline(float a, float b, float x) {
  if (x < a) return 0.0f;
  if (x > b) return 1.0f;
  const float u = (x - a) / (b - a);
  return u * u * (3.0f - 2.0f * u);
}

float Gallery::smootherstepInline(float a, float b, float x) {
  if (x < a) return 0.0f;
  if (x > b) return 1.0f;
  return smootherstep01((x - a) / (b - a));
}

// A missing node, renderer or material is skipped silently, so callers may pass optional nodes
// without a test.
void Gallery::setOpacity(engine::Node* n, float v) {
  if (!n) return;
  if (auto* r = n->getComponent<engine::Renderer>())
    if (const auto& m = r->material()) m->setFloat(opacityId(), v);
}

void Gallery::playOneShot(const std::shared_ptr<engine::AudioClip>& clip) {
  if (GlobalSound && clip) GlobalSound->playOneShot(clip, 1.0f);
}

// The steps share one FrameValues and run in a fixed order. A press is read, may be withdrawn by
// the click pick, and becomes an action, which the row may hold back until it has arrived; only
// then does frameRequest see it.
void Gallery::update() {
  FrameValues fv;
  fv.dt = world().time().deltaTime;
  frameReadButtons(fv);                                          // 1
  frameScreenClick(fv);                                          // 2
  frameDeriveAction(fv);                                         // 3
  frameZoomRanges();                                             // 4
  // This clock stands still inside a painting and during loading. The hint (below 30 seconds) and
  // the tap-to-enter prompt (above 35) are timed by it.
  if (allLoadingDone && !insidePainting) _galleryTime += fv.dt;  // 5
  frameHint(fv);                                                 // 6
  if (!insidePainting) {
    frameLeftRight();  // 7
    frameRow(fv);      // 8
  }
  frameRequest(fv);     // 9
  // Fills in camPos and fwdN, which the information panel, the drift and the hover search read, so
  // it has to stay ahead of them.
  frameCamera(fv);      // 10
  frameTapToEnter(fv);  // 11
  frameInfoPanel(fv);   // 12
  // Taken before step 13 so that a transition step that changes insidePainting does not alter the
  // choice made for step 14 in the same frame.
  const bool wasInside = insidePainting;
  if (insidePainting && duringTransition)  // 13
    frameTransitionStep(fv);
  else if (insidePainting)
    frameDrift(fv);
  else
    frameDriftReset(fv);
  if (wasInside) frameAmbience(fv);  // 14
  frameGalleryAmbience(fv);          // 15
  // 16
  Luxmere::VRCursor::LaserEnabled = transT == 0.0f && VRInput::IsVRCursorActive();
  // Stored only after the drift has compared it with fwdN. If it were stored earlier, the angle
  // would be 0 on each frame and the head would always seem still.
  prevCamDir = fv.fwdN;
  if (transT == 0.0f) frameHover(fv);  // 17
  // 18: no reclamation on a frame that switched scenery or took a press.
  if (world().time().frameCount % 15 == 0 && fv.gcAllowed) engine::Application::requestMemoryReclaim();
}

void Gallery::frameReadButtons(FrameValues& fv) {
  // blockInput holds back the select press but not the back button.
  fv.select = !blockInput && VRInput::GetButtonDown(VRInput::Button::MainOrTrigger, nullptr);
  fv.selectRead = fv.select;
  fv.back = requestBack || VRInput::GetButtonDown(VRInput::Button::Back, nullptr);
  // A back request counts for one frame only.
  requestBack = false;
  // Decided from the press as read, so a press that the click pick later withdraws still puts off
  // reclamation.
  fv.gcAllowed = !fv.select;
}

void Gallery::frameScreenClick(FrameValues& fv) {
  if (transT > 0.0f && transT < 0.5f) {
    // A press half-way into or out of a painting would only undo the transition: ignore it.
    fv.select = false;
    return;
  }
  // A press without a click position, or one whose ray misses, leaves select set, and
  // frameDeriveAction then handles it by the hovered slot.
  if (!fv.select || insidePainting || !VRInput::HasClickPosition()) return;
  engine::Camera* cam = engine::Camera::main(world());
  if (!cam) return;
  const Vec2 click = VRInput::GetClickPosition();
  const engine::Ray ray = cam->screenPointToRay(Vec3(click.x, click.y, 0.0f));
  const auto hit = engine::Physics::raycast(world(), ray, engine::Physics::kInfinity, PaintingsLayerMask,
                                            engine::QueryTriggerInteraction::Ignore);
  if (!hit) return;
  for (auto& gi : galleryItems) {
    // The hit node must be the slot's root itself; a hit on a child of the root matches no slot.
    if (gi.root != hit->node) continue;
    if (selectionTarget == static_cast<float>(gi.id)) {
      // The clicked painting is already centred: the click enters it.
      hoverItem = nullptr;
    } else {
      // With slot 2 as the target, a click on slot 4 sets the target to 4. Withdrawing select
      // keeps step 3 from treating the same press as an action.
      selectionTarget = static_cast<float>(gi.id);
      fv.select = false;
      playOneShot(Click2);
    }
    return;
  }
}

void Gallery::frameDeriveAction(FrameValues& fv) {
  fv.action = false;
  // Back counts only while targetT is 1, so pressing it again once the target has changed raises
  // no second action.
  if (insidePainting && fv.back && targetT == 1.0f) {
    playOneShot(Click2);
    fv.action = true;
  } else if (fv.select) {
    if (insidePainting) {
      fv.action = true;
    } else if (hoverItem) {
      // hoverItem comes from the previous frame, as the hover search runs at step 17. This press
      // only sends the row there; entering takes another press once nothing else is hovered.
      selectionTarget = static_cast<float>(hoverItem->id);
      playOneShot(Click2);
    } else {
      fv.action = true;
    }
  }
}

void Gallery::frameZoomRanges() {
  if (!swipeAndGyro || !swipeAndGyro->node().activeInHierarchy()) return;
  swipeAndGyro->IgnoreInput = blockInput;
  float k = 0.0f;
  // With VR enabled k stays 0 and the gallery's ranges apply throughout. Otherwise they blend from
  // transT = 0.45 to 1: at 0.725, k is 0.5, the field-of-view range (56, 15) and the dolly range
  // (-0.075, -0.3).
  if (!swipeAndGyro->IsVREnabled()) {
    if (transT < 0.45f)
      k = 0.0f;
    else if (transT > 1.0f)
      k = 1.0f;
    else
      k = smootherstep01((transT - 0.45f) / 0.55f);
  }
  swipeAndGyro->ZoomFovRange = Vec2(60.0f, 16.0f) + (Vec2(52.0f, 14.0f) - Vec2(60.0f, 16.0f)) * k;
  swipeAndGyro->ZoomDollyRange = Vec2(0.0f, 0.0f) + (Vec2(-0.15f, -0.6f) - Vec2(0.0f, 0.0f)) * k;
}

void Gallery::frameHint(FrameValues& fv) {
  if (!InfoHintObj || !initialZoomDone) return;
  // _infoHasBeenShown is set by frameInfoPanel later in the frame, so the hint starts to fade one
  // frame after the panel is fully shown.
  const float target = !_infoHasBeenShown && !insidePainting && _galleryTime < 30.0f ? 1.0f : 0.0f;
  const float v = _infoHintSmoother.process(fv.dt, target, 2.0f, 0.5f, 1.0f, 0.0f);
  if (v > 0.0f && !InfoHintObj->activeInHierarchy()) InfoHintObj->setActive(true);
  if (auto* r = InfoHintObj->getComponent<engine::MeshRenderer>())
    if (const auto& m = r->sharedMaterial()) m->setFloat(opacityId(), v);
  // Switched off only at exactly 0, so that the fade-out stays visible to its end.
  if (v == 0.0f && InfoHintObj->activeInHierarchy()) InfoHintObj->setActive(false);
}

void Gallery::frameLeftRight() {
  const bool cursor = VRInput::IsVRCursorActive();
  if (blockInput) return;
  // The size is converted before 1 is taken off, so an empty row gives -1 instead of a wrapped
  // unsigned number.
  const float last = static_cast<float>(galleryItems.size()) - 1.0f;
  if (last < 0.0f) return;
  // With a laser controller the two buttons swap their meaning.
  if (VRInput::GetButtonDown(cursor ? VRInput::Button::Right : VRInput::Button::Left, nullptr))
    selectionTarget = engine::clampf(selectionTarget - 1.0f, 0.0f, last);
  // Not an else branch: with both buttons pressed in mid-row the two steps cancel out, while at
  // slot 0 the first is clamped away and the target becomes 1.
  if (VRInput::GetButtonDown(cursor ? VRInput::Button::Left : VRInput::Button::Right, nullptr))
    selectionTarget = engine::clampf(selectionTarget + 1.0f, 0.0f, last);
}

void Gallery::frameRow(FrameValues& fv) {
  const int count = static_cast<int>(galleryItems.size());
  // A row at rest does no work, and fv.action passes through untouched. The field defaults, 0.0001
  // against a target of 0, differ so that a fresh gallery still gets a first layout.
  if (count == 0 || currentSelection == selectionTarget) return;
  // Slot indices are kept inside the row, whatever the position.
  auto slot = [count](int i) { return std::clamp(i, 0, count - 1); };
  auto w = [this](int i) { return galleryItems[static_cast<std::size_t>(i)].widthSumOffset; };
  float cs = currentSelection;
  const float st = selectionTarget;

  if (fv.action) {
    // The request waits until the row arrives.
    actionRequested = true;
    playOneShot(Click2);
  }
  const int n = static_cast<int>(engine::roundToEven(cs));
  // Gives the slot at or below the position: at 2.7, n is 3 and i0 is 2. In the last slot i1
  // equals i0, and the width difference below is 0.
  const int i0 = slot(static_cast<float>(n) > cs ? n - 1 : n);
  const int i1 = std::min(i0 + 1, count - 1);
  if (instantSelect) {
    instantSelect = false;
    cs = st;
  } else {
    // Speed is in slots, so it is divided by the spacing of the two neighbours to keep the
    // movement through space similar. Equal offsets give 1.4 / 0.6 = 2.33; offsets 0.8 apart give
    // 1.0. A waiting request makes it seven times as fast.
    const float speed = 1.4000001f / (w(i1) - w(i0) + 0.6f);
    const float k = speed * (actionRequested ? 7.0f : 1.0f);
    cs = stepTowards(cs, st, k * 0.006f, k * 2.1f, fv.dt);
  }
  currentSelection = cs;
  const int j0 = slot(cs < static_cast<float>(n) ? n - 1 : n);
  const int j1 = std::min(j0 + 1, count - 1);

  // While the row moves the action is withheld, then raised once on the frame where position and
  // target become equal.
  fv.action = false;
  if (actionRequested && cs == st) {
    actionRequested = false;
    fv.action = true;
  }
  // placeSlot subtracts id * 0.6 plus the slot's offset from this, so the centred slot lands at x
  // = 0. With offsets 0.5 and 0.9 for slots 1 and 2, position 1.25 gives 0.75 + 0.6 = 1.35,
  // putting slot 1 at 0.25 and slot 2 at -0.75.
  const float scroll = cs * 0.6f + engine::lerpf(w(j0), w(j1), std::fmod(cs, 1.0f));
  // The centred slot's information panel.
  auto centre = [this](GalleryItem& gi) {
    if (currentlySelectedItem && currentlySelectedItem->info) currentlySelectedItem->info->setActive(false);
    if (&gi != currentlySelectedItem) {
      currentlySelectedItem = &gi;
      // A pending action belongs to the slot it was asked for and must not carry over to another
      // one.
      triggerActionAfterLoad = nullptr;
    }
    if (gi.info) {
      gi.info->setActive(true);
      setOpacity(gi.info, infoFader.get());
    }
  };
  if (row_.current() && row_.slots.size() == galleryItems.size()) {
    // Slot ids are list positions there.
    if (n >= 0 && n < count) centre(galleryItems[static_cast<std::size_t>(n)]);
  } else {
    for (auto& gi : galleryItems)
      if (gi.id == n) centre(gi);
  }
  placeSlots(scroll);
}

// Records the slots and the parent chain for the fast paths. It returns before setting built if
// shortcuts are off, the row is empty, an id differs from its list position or no root has a
// parent; placeSlots then places the slots the plain way.
void Gallery::rebuildRow() {
  row_.drop();
  const std::size_t count = galleryItems.size();
  row_.resize(count);
  row_.maxOffset = 0.0f;
  row_.parent = nullptr;
  row_.plain = false;
  bool ok = rowShortcuts && count > 0;
  for (std::size_t i = 0; i < count && ok; ++i) {
    const GalleryItem& gi = galleryItems[i];
    RowPoses::Slot& s = row_.slots[i];
    if (gi.id != static_cast<int>(i)) ok = false;
    s.root = gi.root;
    s.painting = gi.painting;
    s.offset = static_cast<float>(gi.id) * 0.6f + gi.widthSumOffset;
    row_.offsets[i] = s.offset;
    row_.maxOffset = std::max(row_.maxOffset, std::fabs(s.offset));
    if (s.root) {
      s.root->watchPose();
      if (!row_.parent) row_.parent = s.root->parent();
    }
    if (s.painting) s.painting->watchPose();
  }
  if (!ok || !row_.parent) return;
  bool plain = true;
  // Rotation and scale must be exactly neutral all the way up, so the chain can only shift the
  // row. Translation is allowed. A quaternion of (0, 0, 0, -1) is the same rotation but is turned
  // down, which costs speed and not correctness.
  for (engine::Node* a = row_.parent; a; a = a->parent()) {
    a->watchPose();
    const engine::Quat q = a->localRotation();
    const Vec3 sc = a->localScale();
    if (!(q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f && sc.x == 1.0f && sc.y == 1.0f && sc.z == 1.0f))
      plain = false;
  }
  row_.plain = plain;
  row_.built = true;
  row_.expectedChanges = engine::Node::watchedPoseChanges();
}

void Gallery::placeSlot(GalleryItem& gi, float scroll, engine::Node*& rowParent, engine::Mat4& rowParentInverse,
                        std::uint32_t verifyAs) {
  // An index past the slot list, passed as ~0, means the slot is not to be verified, and its root
  // then comes from the item's own handle.
  engine::Node* root = verifyAs < row_.slots.size() ? row_.slots[verifyAs].root : gi.root.get();
  if (!root) return;
  Vec3 p = root->position();
  p.x = scroll - (static_cast<float>(gi.id) * 0.6f + gi.widthSumOffset);
  // What setPosition does, with the parent's inverse computed once for the slots that share it
  // (moving a slot leaves its parent's matrix as it is).
  engine::Node* parent = root->parent();
  if (!parent) {
    row_.writeWorld(root, p);
    return;
  }
  // rowParent starts as null and parent is not null here, so the first slot always computes the
  // inverse. Slots under different parents still get the right one, just with more work.
  if (parent != rowParent) {
    rowParent = parent;
    rowParentInverse = parent->worldToLocalMatrix();
  }
  const Vec3 local = rowParentInverse.multiplyPoint3x4(p);
  row_.write(root, local);
  if (verifyAs < row_.slots.size() && parent == row_.parent) row_.verify(verifyAs, p, local);
}

namespace {

// The parent inverse leaves height and depth apart from the row position.
bool keepsHeightAndDepth(const engine::Mat4& m) {
  // Row 0 and the translation column are not tested, because a constant shift in height or depth
  // does no harm; what matters is that changing x leaves y and z alone.
  return m.at(1, 0) == 0.0f && m.at(1, 1) == 1.0f && m.at(1, 2) == 0.0f && m.at(2, 0) == 0.0f && m.at(2, 1) == 0.0f &&
         m.at(2, 2) == 1.0f;
}

}  // namespace

void Gallery::placeSlots(float scroll) {
  if (placeSlotsOwing(scroll)) return;
  if (!rowShortcuts && row_.built) row_.drop();
  // Every slot the plain way; where the row allows it, each slot is checked for leaving it owing
  // from the next frame on.
  if (!row_.current() || row_.slots.size() != galleryItems.size()) rebuildRow();
  // A NaN or infinite scroll is kept out of the stored row state; the slots are then placed
  // without leaving any owing.
  const bool shortcuts = rowShortcuts && row_.current() && row_.plain && std::isfinite(scroll);
  if (shortcuts) {
    row_.drop();
    row_.built = true;
  }
  engine::Node* rowParent = nullptr;
  engine::Mat4 rowParentInverse;
  for (std::size_t i = 0; i < galleryItems.size(); ++i)
    placeSlot(galleryItems[i], scroll, rowParent, rowParentInverse,
              shortcuts ? static_cast<std::uint32_t>(i) : ~std::uint32_t{0});
  if (!shortcuts) return;
  const engine::Mat4 inverse = row_.parent->worldToLocalMatrix();
  // If moving along x would also change height or depth, no slot may be left owing, so the loop
  // below puts them all on the eager list.
  if (!keepsHeightAndDepth(inverse)) {
    for (auto& s : row_.slots) s.owable = false;
  }
  row_.scroll = scroll;
  row_.inverse = inverse;
  // From here on placeSlotsOwing can take over, as long as the row stays current.
  row_.placed = true;
  row_.eager.clear();
  for (std::uint32_t i = 0; i < row_.slots.size(); ++i) {
    if (row_.slots[i].owable)
      row_.owe(i);
    else
      row_.eager.push_back(i);
  }
  row_.settled.clear();
}

bool Gallery::placeSlotsOwing(float scroll) {
  if (!rowShortcuts || !row_.current() || !row_.placed || !row_.plain || !std::isfinite(scroll) ||
      row_.slots.size() != galleryItems.size())
    return false;
  const engine::Mat4 inverse = row_.parent->worldToLocalMatrix();
  // Returns before any row state is changed, so the caller can fall back to the plain way from a
  // consistent state.
  if (!keepsHeightAndDepth(inverse)) return false;
  // Slots settled since the last frame take this frame's position when next read, as the owing ones do.
  row_.scroll = scroll;
  row_.inverse = inverse;
  for (std::uint32_t i : row_.settled) row_.owe(i);
  row_.settled.clear();
  engine::Node* rowParent = nullptr;
  engine::Mat4 rowParentInverse;
  // Slots that could not be left owing are still placed on each moving frame.
  for (std::uint32_t i : row_.eager) placeSlot(galleryItems[i], scroll, rowParent, rowParentInverse, ~std::uint32_t{0});
  return true;
}

void Gallery::frameCamera(FrameValues& fv) {
  engine::Camera* cam = engine::Camera::main(world());
  if (!cam) {
    Log(" Please define main camera!");
    // The fallback keeps the direction at unit length, which the later dot products need.
    fv.camPos = Vec3::zero();
    fv.fwdN = Vec3(0.0f, 0.0f, 1.0f);
  } else {
    fv.camPos = cam->node().position();
    fv.fwdN = cam->node().forward().normalized();
  }
  if (cameraBound) cameraBound->setActive(false);
}

void Gallery::frameTapToEnter(FrameValues& fv) {
  const float prev = tapToEnter.get();
  // With no slot selected the prompt is not held back by this test.
  const bool enterable = !currentlySelectedItem || GalleryItem::CanEnterItem(currentlySelectedItem->root);
  const float target = _galleryTime > 35.0f && infoFader.get() == 0.0f && !userHasSuccessfullyEnteredAPainting &&
                               !insidePainting && enterable
                           ? 1.0f
                           : 0.0f;
  const float v = tapToEnter.process(fv.dt, target, 1.0f, 1.0f, 0.0f, 0.0f);
  // Nothing is written while the value is steady. A change away from 0 means a fade-in begins, so
  // the node is switched on before its opacity is set.
  if (v == prev || !tapToEnterObj) return;
  if (prev == 0.0f) tapToEnterObj->setActive(true);
  setOpacity(tapToEnterObj, v);
  if (v == 0.0f) tapToEnterObj->setActive(false);
}

void Gallery::frameInfoPanel(FrameValues& fv) {
  if (!initialZoomHalfDone || !currentlySelectedItem || !currentlySelectedItem->info) {
    // Without a panel the fader goes back to 0, so the next panel fades in from invisible.
    infoFader.reset(0.0f);
    return;
  }
  if (insidePainting && infoFader.get() == 0.0f) return;
  engine::Node* info = currentlySelectedItem->info;
  const float d = DotFromViewCenter(fv.camPos, fv.fwdN, info);
  const float inFade = insidePainting || !initialZoomDone ? 2.0f : 0.2f;
  const float outFade = insidePainting ? 2.0f : 1.0f;
  float target = 0.0f;
  // A cosine of 0.9 is about 26 degrees from the view centre. Inside a painting the target is 0 on
  // either path, so an open panel fades out and the early return above then leaves it off.
  if (d >= 0.9f || _showInfoAtStart) {
    if (infoFader.get() == 0.0f) info->setActive(true);
    target = insidePainting ? 0.0f : 1.0f;
  }
  const float v = infoFader.process(fv.dt, target, inFade, outFade, 0.0f, 1.0f);
  setOpacity(info, v);
  if (v == 0.0f) info->setActive(false);
  if (v == 1.0f) _infoHasBeenShown = true;
}

void Gallery::frameHover(FrameValues& fv) {
  Vec3 ro = fv.camPos;
  Vec3 rd = fv.fwdN;
  // An active laser replaces the head's gaze as the pointing ray; without a current cursor the
  // gaze stays in use.
  if (Luxmere::VRCursor::LaserEnabled) {
    if (Luxmere::VRCursor* c = Luxmere::VRCursor::Current()) {
      ro = c->node().position();
      rd = c->node().forward();
    }
  }
  GalleryItem* best = nullptr;
  float bestDot = -10.0f;
  // Where the row's slots are known, only paintings that may be near the view centre are looked at
  // (the others cannot pass the test below), each measured for the next frames.
  const bool known =
      rowShortcuts && row_.current() && row_.placed && row_.plain && row_.slots.size() == galleryItems.size();
  auto test = [&](std::size_t i, engine::Node* painting) {
    if (!painting || !mayFaceView(ro, rd, painting)) return;
    const float d = DotFromViewCenter(ro, rd, painting);
    // 0.75 limits hovering to about 41 degrees, and the largest cosine wins. On a tie the slot
    // tested first is kept.
    if (d > 0.75f && d > bestDot) {
      best = &galleryItems[i];
      bestDot = d;
    }
  };
  // With input blocked best stays null, so the highlights below only fade.
  if (!blockInput) {
    // A short row is tested slot by slot.
    const bool longRow = galleryItems.size() > RowPoses::kShortRow;
    const RowPoses::Cone cone = known && longRow ? row_.coneFor(ro, rd) : RowPoses::Cone{};
    if (cone.usable) {
      row_.findNear(cone);
      for (std::size_t k = 0; k < row_.nearCount; ++k) {
        const std::uint32_t i = row_.near[k];
        engine::Node* painting = row_.slots[i].painting;
        test(i, painting);
        if (painting) row_.measure(i, painting->position());
      }
    } else {
      for (std::size_t i = 0; i < galleryItems.size(); ++i) {
        engine::Node* painting = known ? row_.slots[i].painting : galleryItems[i].painting.get();
        test(i, painting);
        if (known && painting) row_.measure(static_cast<std::uint32_t>(i), painting->position());
      }
    }
  }
  for (auto& gi : galleryItems) {
    if (gi.hilight != 0.0f) {
      // The cubic part pulls strong highlights down faster, and the constant brings weak ones to
      // exactly 0, where the slot is skipped. A value of 1 becomes 1 - 0.001 - 0.008 = 0.991.
      const float h = engine::clampf(gi.hilight - std::pow(0.1f * gi.hilight, 3.0f) - 0.008f, 0.0f, 8.0f);
      gi.hilight = h;
      if (engine::Node* painting = gi.painting)
        if (auto* r = painting->getComponent<engine::Renderer>())
          if (const auto& m = r->material()) m->setFloat(emissiveMulId(), h * 0.3f);
    }
    if (gi.hilightFrame != 0.0f) {
      // The clamp also keeps the base of the fractional power from going negative. With the 0.07
      // added below while looked at, the value levels off near 0.75.
      const float f = engine::clampf(gi.hilightFrame - std::pow(0.4f * gi.hilightFrame, 2.3f) - 0.008f, 0.0f, 8.0f);
      gi.hilightFrame = f;
      if (gi.litFrame) {
        setOpacity(gi.litFrame, f * 0.9f);
        if (f == 0.0f) gi.litFrame->setActive(false);
      }
    }
  }
  GalleryItem* prev = hoverItem;
  // The slot already targeted is never the hover item, so a press there falls through to the
  // action. Its frame still lights up, as that follows best.
  hoverItem = best && !blockInput && static_cast<float>(best->id) != selectionTarget ? best : nullptr;
  // Any change counts, so the sound also plays when the pointer leaves a painting for empty wall.
  if (hoverItem != prev) playOneShot(hover);
  // Has to come before the 0.07 is added, because a value of exactly 0 is the sign that the frame
  // was off.
  if (best && best->hilightFrame == 0.0f && best->litFrame) best->litFrame->setActive(true);
  if (hoverItem) {
    const float h = hoverItem->hilight;
    // The sine term makes the glow pulse. Leaving it aside, the gain of 0.018 balances the fading
    // above at about 2.15.
    hoverItem->hilight = h + h * -0.01f * std::sin(4.0f * fixedTime()) + 0.018f;
  }
  if (best) best->hilightFrame += 0.07f;
}

float Gallery::fixedTime() const {
  // The time of the last fixed step: the clock rounded down to whole fixed steps.
  const auto& t = world().time();
  // Without a positive step there is nothing to round to, and the division below would fail, so
  // the plain clock is used.
  if (t.fixedDeltaTime <= 0.0f) return static_cast<float>(t.time);
  // With a step of 0.02, a time of 1.03 is 51.5 steps, rounded down to 51, giving 1.02.
  return static_cast<float>(std::floor(t.time / t.fixedDeltaTime) * t.fixedDeltaTime);
}
