/*
 * Polls the Escape key once per update and turns its presses into one of three gestures, of which
 * only a short press does more than reset the cursor and be recorded. HandleBackButtonState counts
 * presses and releases since the first press; a recognised gesture ends in ResetAndSendAction,
 * which clears the counts for the next one. update() then offers a short press to the gallery and
 * shows the quit dialog if the gallery does not take it.
 */
#include "gallery/platform_menu_kelvane.h"

#include <string>

#include "gallery/gallery.h"
#include "platform/camera.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/world.h"

using Action = PlatformMenuKelvane::eBackButtonAction;

const char* PlatformMenuKelvane::toString(eBackButtonAction a) {
  switch (a) {
    case Action::NONE: return "NONE";
    case Action::DOUBLE_TAP: return "DOUBLE_TAP";
    case Action::SHORT_PRESS: return "SHORT_PRESS";
    case Action::LONG_PRESS: return "LONG_PRESS";
  }
  return "?";
}

namespace {

engine::Renderer* rendererOf(const engine::NodeRef& n) {
  engine::Node* node = n.get();
  return node ? node->getComponent<engine::Renderer>() : nullptr;
}

}  // namespace

void PlatformMenuKelvane::awake() {
  if (!world().service<engine::Headset>().present()) {
    setEnabled(false);
    return;
  }
  engine::Node* tmpl = cursorTimer.get();
  // Without a template there is no cursor, but gestures still work: ResetCursor and UpdateCursor
  // return early when the node is missing.
  if (!tmpl || instantiatedCursorTimer.get()) return;
  instantiatedCursorTimer = world().instantiate(*tmpl);
  if (engine::Renderer* r = rendererOf(instantiatedCursorTimer)) {
    cursorTimerMaterial = r->material();
    if (cursorTimerMaterial) cursorTimerMaterial->setColor("_Color", cursorTimerColor);
    r->setEnabled(false);
  }
}

void PlatformMenuKelvane::onDestroy() { cursorTimerMaterial.reset(); }

void PlatformMenuKelvane::OnApplicationPause(bool paused) {
  if (!paused) world().service<engine::Input>().resetInputAxes();
}

Gallery* PlatformMenuKelvane::gallery() {
  if (!_root) _root = world().find("root");
  engine::Node* root = _root.get();
  return root ? root->getComponent<Gallery>() : nullptr;
}

void PlatformMenuKelvane::update() {
  Gallery* g = gallery();
  if (g && g->blockInput) {
    // The gallery is still starting: the key is nobody's yet, and a gesture begun now is dropped
    // whole, so a key still held when input opens does not finish it.
    if (downCount > 0 || upCount > 0 || initialDownTime >= 0.0) {
      downCount = upCount = 0;
      initialDownTime = -1.0;
      ResetCursor();
    }
    return;
  }
  const Action a = HandleBackButtonState();
  // LONG_PRESS is only recorded here; no branch below handles it.
  if (a != Action::NONE) {
    _lastAction = a;
    _lastActionFrame = world().time().frameCount;
  }
  if (a == Action::SHORT_PRESS) {
    ResetCursor();
    if (g && g->tryToGoBack()) return;
    // Without a gallery there is nothing to go back from and no menu to offer.
    if (!g) return;
    ResetCursor();
    ShowConfirmQuitMenu();
  } else if (a == Action::DOUBLE_TAP) {
    ResetCursor();
  }
}

Action PlatformMenuKelvane::HandleBackButtonState() {
  const engine::Input& in = world().service<engine::Input>();
  const bool down = in.getKeyDown(engine::KeyCode::Escape);
  const bool held = in.getKey(engine::KeyCode::Escape);
  const double now = world().time().realtimeSinceStartup;

  // After a long press, presses are ignored until a frame finds the key neither pressed nor held.
  if (waitForUp) {
    if (down || held) return Action::NONE;
    waitForUp = false;
  }
  if (down) {
    // Only the first press sets the clock, so both taps of a double tap are timed from the start
    // of the first.
    if (downCount == 0) initialDownTime = now;
    ++downCount;
    return Action::NONE;
  }
  if (downCount < 1) return Action::NONE;
  if (held) {
    // A held key with as many releases as presses counted means a press went unreported, so it is
    // counted here.
    if (downCount <= upCount) ++downCount;
    const double t = now - initialDownTime;
    // With the default delays, a key held for 0.5 s gives (0.5 - 0.25) / 0.5, a half-filled
    // cursor.
    if (t > shortPressDelay)
      UpdateCursor(static_cast<float>((t - shortPressDelay) / (longPressDelay - shortPressDelay)));
    if (t > longPressDelay) return ResetAndSendAction(Action::LONG_PRESS);
    return Action::NONE;
  }
  if (initialDownTime < 0.0) return Action::NONE;
  // Releases are inferred from the key being up, one a frame, until they match the presses.
  if (upCount < downCount) ++upCount;
  const double t = now - initialDownTime;
  // A lone tap is not reported yet, as a second may follow: pressed at 0 and released at 0.1 s, it
  // becomes SHORT_PRESS on the first frame at or after 0.25 s.
  if (t < doubleTapDelay) return downCount == 2 && upCount == 2 ? ResetAndSendAction(Action::DOUBLE_TAP) : Action::NONE;
  if (t >= shortPressDelay)
    return downCount == 1 && upCount == 1 ? ResetAndSendAction(Action::SHORT_PRESS) : Action::NONE;
  if (t < longPressDelay) return ResetAndSendAction(Action::NONE);
  return Action::NONE;
}

Action PlatformMenuKelvane::ResetAndSendAction(Action action) {
  engine::Log::info(std::string("ResetAndSendAction( ") + toString(action) + " );");
  downCount = 0;
  upCount = 0;
  initialDownTime = -1.0;
  waitForUp = false;
  ResetCursor();
  // Set after the clear above, which would otherwise undo it.
  if (action == Action::LONG_PRESS) waitForUp = true;
  return action;
}

void PlatformMenuKelvane::ResetCursor() {
  engine::Renderer* r = rendererOf(instantiatedCursorTimer);
  if (!r) return;
  if (cursorTimerMaterial) cursorTimerMaterial->setFloat("_ColorRampOffset", 1.0f);
  r->setEnabled(false);
}

void PlatformMenuKelvane::UpdateCursor(float timerRotateRatio) {
  const float ratio = engine::clamp01(timerRotateRatio);
  engine::Node* cursor = instantiatedCursorTimer.get();
  if (!cursor) return;
  if (engine::Renderer* r = cursor->getComponent<engine::Renderer>()) r->setEnabled(true);
  // The ramp offset runs from 1, where ResetCursor leaves it, down to 0 at the long press.
  if (cursorTimerMaterial) cursorTimerMaterial->setFloat("_ColorRampOffset", engine::clamp01(1.0f - ratio));
  if (engine::Camera* cam = engine::Camera::main(world())) {
    const engine::Node& c = cam->node();
    const engine::Vec3 fwd = c.forward();
    cursor->setPosition(c.position() + fwd * fixedDepth);
    cursor->setRotation(engine::Quat::lookRotation(fwd));
  }
}

void PlatformMenuKelvane::ShowConfirmQuitMenu() {
  engine::Log::info("[PlatformUI-ConfirmQuit] Showing @ " + std::to_string(world().time().time));
  world().service<engine::Headset>().showConfirmQuit();
}
