/*
 * Gathers what the host feeds and turns it into a state that stays stable for a frame. Keys, mouse
 * buttons and touches wait in latches or in a fed list until beginFrame publishes them, while
 * pointer, sensor, screen and language values replace the current ones at once. Mouse buttons are
 * stored as keys, so both share one latch array and one lookup, latch(), which also applies the
 * suppression set by resetInputAxes. Setters check their whole input before storing it.
 */
#include "platform/input.h"

#include <cmath>

namespace engine {

namespace {

// The unsigned cast lets one comparison reject every phase value past the last enumerator.
bool validTouch(const Touch& t) {
  return finite(t.position) && finite(t.deltaPosition) &&
         static_cast<unsigned>(t.phase) <= static_cast<unsigned>(TouchPhase::Canceled) && t.tapCount >= 0;
}

// Indexed by the enum value, so the order must match SystemLanguage: English is 12 in both. A name
// left out would shift the later ones and leave a null pointer at the end.
constexpr const char* kLanguageNames[kSystemLanguageCount] = {
    "Afrikaans",
    "Arabic",
    "Basque",
    "Belarusian",
    "Bulgarian",
    "Catalan",
    "Chinese",
    "ChineseSimplified",
    "ChineseTraditional",
    "Czech",
    "Danish",
    "Dutch",
    "English",
    "Estonian",
    "Faroese",
    "Finnish",
    "French",
    "German",
    "Greek",
    "Hebrew",
    "Hungarian",
    "Icelandic",
    "Indonesian",
    "Italian",
    "Japanese",
    "Korean",
    "Latvian",
    "Lithuanian",
    "Norwegian",
    "Polish",
    "Portuguese",
    "Romanian",
    "Russian",
    "SerboCroatian",
    "Slovak",
    "Slovenian",
    "Spanish",
    "Swedish",
    "Thai",
    "Turkish",
    "Ukrainian",
    "Vietnamese",
    "Unknown",
};

}  // namespace

const char* toString(SystemLanguage language) {
  const auto i = static_cast<unsigned>(language);
  return i < static_cast<unsigned>(kSystemLanguageCount) ? kLanguageNames[i] : "Unknown";
}

Input::Input(World&) {}

void Input::beginFrame(World&) {
  // Suppression lasts until here. The latches kept running beneath it, so a key still held reads
  // as held again.
  suppressed_ = false;
  heldCount_ = downCount_ = 0;
  // Moves each latch on by at most one edge and recounts, which lets anyKey and anyKeyDown answer
  // without a scan.
  for (auto& k : keys_) {
    k.beginFrame();
    heldCount_ += k.held() ? 1 : 0;
    downCount_ += k.down() ? 1 : 0;
  }

  if (touchesFed_) {
    touches_ = fedTouches_;
    touchCount_ = fedTouchCount_;
    touchesFed_ = false;
    return;
  }
  // Nothing new from the host: fingers still down rest where they are, finished ones leave.
  int kept = 0;
  // Compacts the list in place. `kept` cannot pass `i`, so no unread touch is overwritten: an
  // ended touch followed by a moved one leaves a single stationary touch at index 0.
  for (int i = 0; i < touchCount_; ++i) {
    Touch t = touches_[i];
    if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled) continue;
    t.phase = TouchPhase::Stationary;
    t.deltaPosition = Vec2::zero();
    touches_[kept++] = t;
  }
  touchCount_ = kept;
}

int Input::setTouches(std::span<const Touch> touches) {
  int taken = 0;
  for (const Touch& t : touches) {
    // Refused touches do not use up a slot, so a valid one further along the span can still be
    // taken.
    if (taken == kMaxTouches) break;
    if (validTouch(t)) fedTouches_[taken++] = t;
  }
  fedTouchCount_ = taken;
  // Set even for an empty list, so feeding no touches clears them in the next frame instead of
  // carrying the old ones over. A second call before the frame replaces the first.
  touchesFed_ = true;
  return taken;
}

Touch Input::touch(int i) const {
  if (i < 0 || i >= touchCount_) return Touch{};
  return touches_[i];
}

bool Input::setMousePosition(Vec2 pixels) {
  if (!finite(pixels)) return false;
  mousePosition_ = pixels;
  return true;
}

bool Input::setMouseButton(int button, bool held) {
  if (button < 0 || button >= kMouseButtons) return false;
  // The button becomes an offset from Mouse0, so getKey with that key code reads the same latch.
  return setKey(static_cast<KeyCode>(static_cast<int>(KeyCode::Mouse0) + button), held);
}

bool Input::setKey(KeyCode key, bool held) {
  const auto i = static_cast<unsigned>(key);
  if (key == KeyCode::None || i >= static_cast<unsigned>(kKeyCount)) return false;
  // Only the latch learns of the change; queries see it after the next beginFrame.
  keys_[i].feed(held);
  return true;
}

// The gate for all key and mouse queries. A null result makes each of them answer false, whether
// the key is invalid or the frame is suppressed.
const ButtonLatch* Input::latch(KeyCode key) const {
  const auto i = static_cast<unsigned>(key);
  if (suppressed_ || key == KeyCode::None || i >= static_cast<unsigned>(kKeyCount)) return nullptr;
  return &keys_[i];
}

bool Input::getKey(KeyCode key) const {
  const ButtonLatch* l = latch(key);
  return l && l->held();
}

bool Input::getKeyDown(KeyCode key) const {
  const ButtonLatch* l = latch(key);
  return l && l->down();
}

bool Input::getKeyUp(KeyCode key) const {
  const ButtonLatch* l = latch(key);
  return l && l->up();
}

namespace {
// A bad button index maps to None, which latch() refuses, so the mouse queries need no check of
// their own.
KeyCode mouseKey(int button) {
  if (button < 0 || button >= Input::kMouseButtons) return KeyCode::None;
  return static_cast<KeyCode>(static_cast<int>(KeyCode::Mouse0) + button);
}
}  // namespace

bool Input::getMouseButton(int button) const { return getKey(mouseKey(button)); }
bool Input::getMouseButtonDown(int button) const { return getKeyDown(mouseKey(button)); }
bool Input::getMouseButtonUp(int button) const { return getKeyUp(mouseKey(button)); }

bool Input::setGyro(Quat attitude, Vec3 rotationRateUnbiased) {
  const float n2 = Quat::dot(attitude, attitude);
  // n2 is the squared length, so 1e-12 refuses rotations shorter than about 1e-6, too short to
  // normalise reliably. A NaN or infinite component, or an overflow in the dot product, fails the
  // finite test.
  if (!std::isfinite(n2) || n2 < 1e-12f || !finite(rotationRateUnbiased)) return false;
  attitude_ = attitude.normalized();
  rotationRate_ = rotationRateUnbiased;
  return true;
}

// Readings are stored even while the gyroscope is off, so switching it on shows the last one fed.
Quat Input::gyroAttitude() const { return gyroEnabled_ && gyroSupported_ ? attitude_ : Quat::identity(); }

Vec3 Input::gyroRotationRateUnbiased() const { return gyroEnabled_ && gyroSupported_ ? rotationRate_ : Vec3::zero(); }

bool Input::setAcceleration(Vec3 g) {
  if (!finite(g)) return false;
  acceleration_ = g;
  return true;
}

bool Input::setScreen(int width, int height, float dpi) {
  // A density of 0 passes, since it stands for unknown.
  if (width < 1 || height < 1 || !std::isfinite(dpi) || dpi < 0.0f) return false;
  screenWidth_ = width;
  screenHeight_ = height;
  screenDpi_ = dpi;
  return true;
}

bool Input::setSystemLanguage(SystemLanguage language) {
  // Unknown is itself a valid value here; only numbers beyond it are refused.
  if (static_cast<unsigned>(language) >= static_cast<unsigned>(kSystemLanguageCount)) return false;
  language_ = language;
  return true;
}

}  // namespace engine
