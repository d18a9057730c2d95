/*
 * Runs the contact through stages: it is tracked first, becomes a scroll once its sideways travel
 * is large enough, and on release its filtered velocity picks the page to snap to. ScrollPages()
 * drives this in a fixed order: take over the owner's position, drag, handle the release, sample
 * the velocity, and advance the snap last. targetScrollOffset is where the view should go and is
 * what the owner gets back, while scrollOffset trails behind it.
 */
#include "input/lx_touchpad_gallery_browser.h"

#include <climits>
#include <cmath>
#include <string>

#include "platform/log.h"
#include "platform/world.h"

using engine::Vec2;

namespace {

// Ties are settled by the parity of the lower neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives
// -2.
float roundHalfToEven(float v) {
  const float f = std::floor(v);
  const float diff = v - f;
  if (diff > 0.5f) return f + 1.0f;
  if (diff < 0.5f) return f;
  return std::fmod(f, 2.0f) == 0.0f ? f : f + 1.0f;
}

// Saturating, so that an offset far beyond every page cannot overflow the conversion.
int toIndex(float v) {
  // The limit is 2^31, which a float holds exactly while INT_MAX does not fit, hence the
  // comparison with >= instead of a test against INT_MAX.
  if (v >= 2147483648.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// The member defaults are in place before this body runs, so the snap sees page 0 of 6 and moves
// the offset to 0. Assigning StartPage afterwards moves nothing.
lxTouchpadGalleryBrowser::lxTouchpadGalleryBrowser() { SnapToPage(StartPage, true); }

void lxTouchpadGalleryBrowser::PageCount(int count) {
  if (count < 0) {
    engine::Log::warning("lxTouchpadGalleryBrowser: page count must not be negative, got " + std::to_string(count) +
                         "; keeping " + std::to_string(pageCount));
    return;
  }
  pageCount = count;
}

void lxTouchpadGalleryBrowser::ScrollOffset(float offset) {
  if (offset == scrollOffset) return;
  scrollOffset = offset;
  OnScrolled();
}

void lxTouchpadGalleryBrowser::CanScroll(bool value) {
  if (value == canScroll) return;
  canScroll = value;
  if (!value) {
    // The snap has to be chosen before the tracking data, including the velocity, is cleared.
    StopScrolling();
    StopTouchTracking();
  }
}

bool lxTouchpadGalleryBrowser::IsMoving() const {
  return isScrolling || std::fabs(targetScrollOffset - scrollOffset) > GetMovingThreshold();
}

void lxTouchpadGalleryBrowser::SnapToPage(int index, bool immediate) {
  if (!loop && (index < 0 || index >= pageCount)) {
    engine::Log::warning("Attempting to snap to non-existant page: " + std::to_string(index));
    return;
  }
  if (immediate) {
    ScrollOffset(OffsetFromIndex(index));
    return;
  }
  // Only the goal is recorded here; updateLerp() does the moving, frame by frame.
  activeSnapTargetId = index;
}

float lxTouchpadGalleryBrowser::ScrollPages(float scrollPos, bool isTouching, Vec2 touchPos) {
  // A glitching device must not poison the offsets for good.
  if (!engine::finite(touchPos)) touchPos = inputstate_TouchPos;
  const bool wasTouching = inputstate_IsTouching;
  inputstate_IsTouching = isTouching;
  inputstate_TouchPos = touchPos;

  // Exact comparison: only a target that nobody has moved since it was handed out yields to the
  // owner's position.
  if (targetScrollOffset == lastReturnedScrollOffset && std::isfinite(scrollPos)) {
    scrollOffset = scrollPos;
    targetScrollOffset = scrollPos;
    lastReturnedScrollOffset = scrollPos;
  }

  if (canScroll) {
    if (!isScrolling && isTouching) {
      if (!isTrackingTouches) {
        StartTouchTracking();
      } else {
        const Vec2 d = touchPos - initialTouchPos;
        // A travel of (0.2, 0.1) starts a scroll. (0.2, 0.3) is mostly vertical and (0.1, 0) is
        // too short, so both stay possible clicks.
        if (std::fabs(d.x) > kClickThreshold && std::fabs(d.x) > std::fabs(d.y)) StartScrolling();
      }
    }

    if (isScrolling && isTouching) {
      // previousTouchPos still holds the last sample here. With the default settings a dx of 0.2
      // lowers the target by 0.2 * 1 * 0.5 = 0.1.
      const float dx = touchPos.x - previousTouchPos.x;
      // The pages follow the finger: dragging towards +x lowers the offset.
      if (dx != 0.0f) targetScrollOffset -= dx * pageSpacing * ScrollSensitivity;
      LerpTowardsOffset(targetScrollOffset);
    }

    if (wasTouching && !isTouching) {
      // StopScrolling() reads overallVelocity and StopTouchTracking() zeroes it; in the opposite
      // order every flick would snap to the closest page.
      StopScrolling();
      StopTouchTracking();
    }

    // Sampling comes after the drag code because it overwrites the previous position that dx is
    // measured from.
    if (isTrackingTouches && isTouching) TrackTouch();
  }

  const float result = targetScrollOffset;
  // Recorded before updateLerp() can move the target. If a snap then moves it, the next call sees
  // the difference and does not take over the owner's position.
  lastReturnedScrollOffset = result;
  updateLerp();
  return result;
}

void lxTouchpadGalleryBrowser::StartTouchTracking() {
  isTrackingTouches = true;
  initialTouchPos = inputstate_TouchPos;
  previousTouchPos = inputstate_TouchPos;
  previousTouchTimestamp = now();
  overallVelocity = Vec2();
}

void lxTouchpadGalleryBrowser::StopTouchTracking() {
  isTrackingTouches = false;
  initialTouchPos = Vec2();
  previousTouchPos = Vec2();
  previousTouchTimestamp = 0.0f;
  overallVelocity = Vec2();
}

void lxTouchpadGalleryBrowser::TrackTouch() {
  if (!isTrackingTouches) {
    engine::Log::warning("StartTouchTracking must be called before touches can be tracked.");
    return;
  }
  const float t = now();
  const float dt = t - previousTouchTimestamp;
  // Also keeps the frame in which tracking starts from adding anything.
  if (dt < kTimestampDeltaThreshold) return;
  // The early return keeps dt above zero for this division. In the filter below, a frame as long
  // as kRc, about 16 ms, gives the new velocity a weight of one half.
  const Vec2 v = (inputstate_TouchPos - previousTouchPos) / dt;
  // First-order low-pass at kCuttoffHz.
  overallVelocity = Vec2::lerp(overallVelocity, v, dt / (dt + kRc));
  previousTouchPos = inputstate_TouchPos;
  previousTouchTimestamp = t;
}

void lxTouchpadGalleryBrowser::StartScrolling() {
  // The drag starts from the offset currently reached, so it can interrupt a snap without a jump.
  // Clearing the snap id keeps updateLerp() from overwriting the dragged target.
  targetScrollOffset = scrollOffset;
  activeSnapTargetId = -1;
  isScrolling = true;
}

void lxTouchpadGalleryBrowser::StopScrolling() {
  // A contact that never became a scroll leaves here, so a click causes no snap.
  if (!isScrolling) return;
  SnapDirection direction = SnapDirection::Closest;
  if (overallVelocity.x > kSwipeThreshold)
    direction = SnapDirection::Left;
  else if (overallVelocity.x < -kSwipeThreshold)
    direction = SnapDirection::Right;
  SnapToPageInDirection(direction);
  isScrolling = false;
}

void lxTouchpadGalleryBrowser::SnapToPageInDirection(SnapDirection snapDirection) {
  float offset = 0.0f;
  switch (snapDirection) {
    // The extra 0.55 of a page carries a flick past the rounding point: from 2.0, Left gives 1.45
    // and so page 1, and Right gives 2.55 and so page 3. A shift of exactly 0.5 would produce ties
    // that round back to page 2.
    case SnapDirection::Left: offset = targetScrollOffset - 0.55f * pageSpacing; break;
    case SnapDirection::Right: offset = targetScrollOffset + 0.55f * pageSpacing; break;
    case SnapDirection::Closest: offset = targetScrollOffset; break;
    default: throw InvalidArgument("Invalid SnapDirection: " + std::to_string(static_cast<int>(snapDirection)));
  }
  bool didClamp = false;
  // Without loop the index is already clamped, so a flick beyond the last page returns to it. With
  // no pages the index is 0 or -1, and SnapToPage() refuses both.
  SnapToPage(IndexFromOffset(offset, didClamp), false);
}

bool lxTouchpadGalleryBrowser::LerpTowardsOffset(float targetOffset) {
  if (scrollOffset == targetOffset) return false;
  // At 60 frames per second t is 6 / 60 = 0.1, so the two steps together close 19 percent of the
  // gap.
  const float t = SnapSpeed * deltaTime();
  // Within 2 percent of a page the offset jumps onto the target; the exact comparison above relies
  // on this to report arrival.
  if (std::fabs(scrollOffset - targetScrollOffset) < pageSpacing * kSnapScrollOffsetThresholdCoeff)
    ScrollOffset(targetScrollOffset);
  else
    ScrollOffset(engine::lerpf(scrollOffset, targetOffset, t));
  // A second step in every case: far from the target a frame closes 1 - (1 - t)^2 of the gap.
  ScrollOffset(engine::lerpf(scrollOffset, targetOffset, t));
  return true;
}

void lxTouchpadGalleryBrowser::updateLerp() {
  if (activeSnapTargetId == -1) return;
  // Derived afresh each frame, so a change of pageSpacing during a snap is followed.
  targetScrollOffset = OffsetFromIndex(activeSnapTargetId);
  if (!LerpTowardsOffset(targetScrollOffset)) activeSnapTargetId = -1;
}

void lxTouchpadGalleryBrowser::OnScrolled() {
  // Nothing listens for page changes yet; the page of the new offset is where a notice would start.
  bool didClamp = false;
  static_cast<void>(IndexFromOffset(scrollOffset, didClamp));
}

int lxTouchpadGalleryBrowser::IndexFromOffset(float offset, bool& didClamp) const {
  didClamp = false;
  float q = pageSpacing != 0.0f ? offset / pageSpacing : 0.0f;
  // A NaN would pass both clamp comparisons and reach the integer conversion, so it counts as page
  // 0.
  if (std::isnan(q)) q = 0.0f;
  float i = roundHalfToEven(q);
  if (!loop) {
    // With 6 pages of spacing 1, an offset of 5.4 rounds to 5 and is kept, while 5.6 rounds to 6
    // and is clamped to 5.
    const float last = static_cast<float>(pageCount) - 1.0f;
    if (i < 0.0f) {
      i = 0.0f;
      didClamp = true;
    } else if (i > last) {
      i = last;
      didClamp = true;
    }
  }
  return toIndex(i);
}

float lxTouchpadGalleryBrowser::now() const { return clock_ ? static_cast<float>(clock_->time) : 0.0f; }

float lxTouchpadGalleryBrowser::deltaTime() const { return clock_ ? clock_->deltaTime : 0.0f; }
