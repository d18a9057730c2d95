#pragma once
// Turns the contact on a headset touchpad into a scroll position over a row of pages: a horizontal
// drag scrolls, a release snaps to a page chosen by the flick velocity, and short or mostly vertical
// contacts are left alone so that they can act as clicks.
//
// Page i sits at offset i * pageSpacing. Touch positions are in touchpad-axis units. The owner calls
// ScrollPages once per frame with its own scroll position and the touchpad state and displays the
// offset it returns. Time ("now" and the frame's delta) comes from a clock the owner attaches; without
// one time stands still, so the velocity estimate and the snap never advance.
//
// A plain value object; main thread only. The per-frame step does not allocate (only the warnings
// for misuse build a log line).

#include <limits>
#include <stdexcept>

#include "platform/math.h"

namespace engine {
struct Time;
}

class lxTouchpadGalleryBrowser {
 public:
  enum class SnapDirection : int { Left = 0, Right = 1, Closest = 2 };

  // Misuse raised to the caller: an unknown snap direction.
  class InvalidArgument : public std::invalid_argument {
   public:
    using std::invalid_argument::invalid_argument;
  };

  static constexpr float kClickThreshold = 0.125f;
  static constexpr float kSwipeThreshold = 1.0f;
  static constexpr float kTimestampDeltaThreshold = 1e-7f;
  static constexpr float kIsMovingThresholdCoeff = 0.2f;
  static constexpr float kSnapScrollOffsetThresholdCoeff = 0.02f;
  static constexpr float kCuttoffHz = 10.0f;
  static constexpr float kRc = 0.015915494f;  // 1 / (2 pi kCuttoffHz)

  float ScrollSensitivity = 0.5f;  // offset per touchpad unit dragged, in units of pageSpacing
  float SnapSpeed = 6.0f;          // per second
  int StartPage = 0;               // read once, by the constructor
  bool loop = false;               // page indices are not clamped
  float pageSpacing = 1.0f;

  // Puts the offset on StartPage at once.
  lxTouchpadGalleryBrowser();

  // The clock read for "now" and the frame's delta time; it must outlive its use here. nullptr
  // detaches it.
  void setClock(const engine::Time* clock) { clock_ = clock; }
  const engine::Time* clock() const { return clock_; }

  int PageCount() const { return pageCount; }
  // Only stores the count; a running snap or the current offset stay as they are. A negative count
  // is logged as a warning and the previous one is kept.
  void PageCount(int count);

  float ScrollOffset() const { return scrollOffset; }
  // A different value is stored and announced (OnScrolled); the same value does nothing.
  void ScrollOffset(float offset);

  bool CanScroll() const { return canScroll; }
  // Turning scrolling off ends a drag the way a release does (it snaps), then stops following the
  // contact.
  void CanScroll(bool value);

  // Dragging, or the smoothed offset is more than a fifth of a page from its target.
  bool IsMoving() const;

  // Moves to page `index` at once or by a snap. Without loop an index outside 0..PageCount-1 is
  // refused with a warning in the log.
  void SnapToPage(int index, bool immediate);

  // The per-frame step. scrollPos: the owner's current scroll position, adopted when nothing has
  // moved the target since the last call. A non-finite scrollPos is not adopted, and a non-finite
  // touchPos counts as the last position given. Returns the offset to display.
  float ScrollPages(float scrollPos, bool isTouching, engine::Vec2 touchPos);

 private:
  friend struct lxTouchpadGalleryBrowserTestPeer;

  void StartTouchTracking();
  void StopTouchTracking();
  void TrackTouch();
  void StartScrolling();
  void StopScrolling();
  void SnapToPageInDirection(SnapDirection snapDirection);
  bool LerpTowardsOffset(float targetOffset);
  void updateLerp();
  void OnScrolled();
  float OffsetFromIndex(int index) const { return static_cast<float>(index) * pageSpacing; }
  // Nearest page, halves to the even neighbour. Without loop it is clamped to 0..pageCount-1 and
  // didClamp tells whether that changed it. A spacing of 0 puts every offset on page 0.
  int IndexFromOffset(float offset, bool& didClamp) const;
  float GetMovingThreshold() const { return pageSpacing * kIsMovingThresholdCoeff; }
  float now() const;
  float deltaTime() const;

  int pageCount = 6;
  bool isTrackingTouches = false;
  engine::Vec2 initialTouchPos;
  engine::Vec2 previousTouchPos;
  float previousTouchTimestamp = 0.0f;
  engine::Vec2 overallVelocity;
  bool canScroll = true;
  bool isScrolling = false;
  // Far from every page until the constructor snaps to StartPage.
  float scrollOffset = std::numeric_limits<float>::max();
  float targetScrollOffset = 0.0f;
  float lastReturnedScrollOffset = -111.0f;
  int activeSnapTargetId = -1;
  bool inputstate_IsTouching = false;
  engine::Vec2 inputstate_TouchPos;

  const engine::Time* clock_ = nullptr;
};
