#pragma once
// The headset's back key: a short press leaves the painting (Gallery::tryToGoBack) or, in the
// gallery, opens the platform's confirm-quit dialog; a double tap and a long press are told apart by
// timing the key's downs and ups against real time. While the key is held past shortPressDelay a
// timer cursor fills in front of the camera until longPressDelay. Headset only: without a headset
// the behaviour disables itself when it wakes.
//
// The gesture's times are kept in double precision and a release that lands exactly on
// shortPressDelay counts as a short press, so no frame rate can make a tap fall between the
// double-tap and short-press windows and be lost; the cursor shows only once a held key is past
// shortPressDelay. While the gallery on "root" still blocks input (its start-up), the key is
// ignored and a gesture begun then is dropped.

#include <cstdint>
#include <memory>

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/node_ref.h"

namespace engine {
class Material;
}

class Gallery;

class PlatformMenuKelvane : public engine::Behaviour {
 public:
  enum class eBackButtonAction : std::int32_t { NONE = 0, DOUBLE_TAP = 1, SHORT_PRESS = 2, LONG_PRESS = 3 };

  PlatformMenuKelvane() = default;
  PlatformMenuKelvane(const PlatformMenuKelvane& o)
      : engine::Behaviour(o),
        cursorTimer(o.cursorTimer),
        cursorTimerColor(o.cursorTimerColor),
        fixedDepth(o.fixedDepth),
        doubleTapDelay(o.doubleTapDelay),
        shortPressDelay(o.shortPressDelay),
        longPressDelay(o.longPressDelay) {}

  // ---- settings
  engine::NodeRef cursorTimer;  // template of the timer cursor
  engine::Color cursorTimerColor{0.0f, 0.643f, 1.0f, 1.0f};
  float fixedDepth = 3.0f;
  engine::NodeRef instantiatedCursorTimer;
  std::shared_ptr<engine::Material> cursorTimerMaterial;
  float doubleTapDelay = 0.25f;
  float shortPressDelay = 0.25f;
  float longPressDelay = 0.75f;

  // ---- gesture state
  int downCount = 0;
  int upCount = 0;
  double initialDownTime = -1.0;  // real time of the first down; -1: none
  bool waitForUp = false;

  eBackButtonAction HandleBackButtonState();
  eBackButtonAction ResetAndSendAction(eBackButtonAction action);
  void ResetCursor();
  void UpdateCursor(float timerRotateRatio);
  void ShowConfirmQuitMenu();

  static const char* toString(eBackButtonAction a);

  // Application pause and focus, as the host reports them: resuming resets the input axes, so a
  // key held across the pause does not count as part of a gesture; focus changes do nothing.
  void OnApplicationPause(bool paused);
  void OnApplicationFocus(bool) {}
  void onApplicationPause(bool paused) override { OnApplicationPause(paused); }

  // The last gesture reported (other than NONE) and the frame it was reported in, for observers.
  eBackButtonAction lastAction() const { return _lastAction; }
  std::int64_t lastActionFrame() const { return _lastActionFrame; }

 protected:
  void awake() override;
  void update() override;
  void onDestroy() override;

 private:
  Gallery* gallery();

  engine::NodeRef _root;
  eBackButtonAction _lastAction = eBackButtonAction::NONE;
  std::int64_t _lastActionFrame = -1;
};
