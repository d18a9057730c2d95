#pragma once
// Device input of the phone: touches, mouse, keys, gyroscope, acceleration, screen and system
// language. Everything is fed by the host (a test, a scripted tour, a window) between frames.
//
// Frame rule for buttons (keys, mouse buttons, and the headset buttons, see headset.h):
//   - a press fed before frame N reads as down (and held) in frame N;
//   - a release fed before frame N reads as up (and no longer held) in frame N;
//   - a press and its release fed between the same two frames are not lost: the press shows in
//     frame N (down, held) and the release in frame N+1 (up). Further complete taps within the same
//     gap are folded into that one, since a frame can show each edge only once.
//   The host may feed the same state every frame or only changes; repeating a state is no edge.
//
// Touches are a snapshot per frame: setTouches replaces the list that the next frame shows. When
// the host feeds nothing before a frame, the touches still down carry over as Stationary with zero
// movement, and ended or cancelled ones disappear, so a phase is seen exactly once.
//
// Continuous readings (pointer position, gyroscope, acceleration, screen, language) take effect at
// once. Host values that make no sense (non-finite numbers, unknown enum values, indices out of
// range, more touches than kMaxTouches) are refused: the setter returns false (or the number it
// took) and the previous state stays. Queries with invalid arguments answer neutral values.

#include <array>
#include <cstdint>
#include <span>

#include "platform/math.h"
#include "platform/world.h"

namespace engine {

enum class KeyCode : std::uint16_t {
  None = 0,
  Backspace,
  Tab,
  Return,
  Escape,  // also the phone's back key
  Space,
  Delete,
  Alpha0,
  Alpha1,
  Alpha2,
  Alpha3,
  Alpha4,
  Alpha5,
  Alpha6,
  Alpha7,
  Alpha8,
  Alpha9,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  UpArrow,
  DownArrow,
  RightArrow,
  LeftArrow,
  LeftShift,
  RightShift,
  LeftControl,
  RightControl,
  LeftAlt,
  RightAlt,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Menu,
  Mouse0,
  Mouse1,
  Mouse2,
  Mouse3,
  Mouse4,
  Mouse5,
  Mouse6,
  Count
};

enum class TouchPhase : std::uint8_t { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
  int fingerId = -1;
  Vec2 position;       // pixels, origin at the bottom-left corner
  Vec2 deltaPosition;  // movement since the previous frame, pixels
  TouchPhase phase = TouchPhase::Canceled;
  int tapCount = 0;
};

enum class SystemLanguage : std::uint8_t {
  Afrikaans,
  Arabic,
  Basque,
  Belarusian,
  Bulgarian,
  Catalan,
  Chinese,
  ChineseSimplified,
  ChineseTraditional,
  Czech,
  Danish,
  Dutch,
  English,
  Estonian,
  Faroese,
  Finnish,
  French,
  German,
  Greek,
  Hebrew,
  Hungarian,
  Icelandic,
  Indonesian,
  Italian,
  Japanese,
  Korean,
  Latvian,
  Lithuanian,
  Norwegian,
  Polish,
  Portuguese,
  Romanian,
  Russian,
  SerboCroatian,
  Slovak,
  Slovenian,
  Spanish,
  Swedish,
  Thai,
  Turkish,
  Ukrainian,
  Vietnamese,
  Unknown,
};
inline constexpr int kSystemLanguageCount = static_cast<int>(SystemLanguage::Unknown) + 1;
const char* toString(SystemLanguage language);

// Held/down/up of one button, derived once per frame from the states the host fed (frame rule above).
class ButtonLatch {
 public:
  void feed(bool held) {
    if (held == fed_) return;
    fed_ = held;
    // Two edges can wait for frames; a further toggle folds a whole tap away, keeping the final state.
    pending_ = pending_ == 2 ? 1 : pending_ + 1;
  }
  void beginFrame() {
    down_ = up_ = false;
    if (pending_ == 0) return;
    --pending_;
    held_ = !held_;
    down_ = held_;
    up_ = !held_;
  }
  bool held() const { return held_; }
  bool down() const { return down_; }
  bool up() const { return up_; }

 private:
  bool fed_ = false;
  bool held_ = false;
  bool down_ = false;
  bool up_ = false;
  std::uint8_t pending_ = 0;
};

class Input : public Service {
 public:
  static constexpr int kMaxTouches = 10;
  static constexpr int kMouseButtons = 7;  // KeyCode::Mouse0 .. Mouse6
  static constexpr int kKeyCount = static_cast<int>(KeyCode::Count);

  explicit Input(World&);
  void beginFrame(World&) override;

  // Replaces the touches the next frame shows. Touches with a non-finite position or movement, an
  // unknown phase or a negative tap count are left out, as are those beyond kMaxTouches. Returns
  // the number taken.
  int setTouches(std::span<const Touch> touches);
  bool setMousePosition(Vec2 pixels);
  bool setMouseButton(int button, bool held);  // 0 left, 1 right, 2 middle, up to kMouseButtons - 1
  bool setKey(KeyCode key, bool held);
  // Sensor readings; the attitude is normalised (a zero or non-finite rotation is refused).
  bool setGyro(Quat attitude, Vec3 rotationRateUnbiased);
  void setGyroSupported(bool supported) { gyroSupported_ = supported; }
  bool setAcceleration(Vec3 g);
  // Width and height in pixels (both at least 1), density in dots per inch (0: unknown).
  bool setScreen(int width, int height, float dpi);
  bool setSystemLanguage(SystemLanguage language);
  void setTouchSupported(bool supported) { touchSupported_ = supported; }

  int touchCount() const { return touchCount_; }
  // Touch i of this frame; a neutral touch (fingerId -1, phase Canceled) when i is out of range.
  Touch touch(int i) const;
  bool touchSupported() const { return touchSupported_; }

  Vec2 mousePosition() const { return mousePosition_; }
  bool getMouseButton(int button) const;
  bool getMouseButtonDown(int button) const;
  bool getMouseButtonUp(int button) const;
  bool getKey(KeyCode key) const;
  bool getKeyDown(KeyCode key) const;
  bool getKeyUp(KeyCode key) const;
  // Any key or mouse button held / pressed this frame.
  bool anyKey() const { return !suppressed_ && heldCount_ > 0; }
  bool anyKeyDown() const { return !suppressed_ && downCount_ > 0; }
  // Keys and mouse buttons read as untouched for the rest of this frame (after a resume, for
  // instance); keys still held read as held again from the next frame, without a new down.
  void resetInputAxes() { suppressed_ = true; }
  // Whether the back key leaves the application (the host acts on it); off by default.
  bool backButtonLeavesApp() const { return backButtonLeavesApp_; }
  void setBackButtonLeavesApp(bool leaves) { backButtonLeavesApp_ = leaves; }

  // The system switches the gyroscope on; while it is off or unsupported the readings are neutral
  // (identity attitude, zero rotation rate).
  bool gyroSupported() const { return gyroSupported_; }
  bool gyroEnabled() const { return gyroEnabled_; }
  void setGyroEnabled(bool enabled) { gyroEnabled_ = enabled; }
  Quat gyroAttitude() const;
  Vec3 gyroRotationRateUnbiased() const;               // radians per second
  Vec3 acceleration() const { return acceleration_; }  // in g

  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }
  float screenDpi() const { return screenDpi_; }
  SystemLanguage systemLanguage() const { return language_; }

 private:
  const ButtonLatch* latch(KeyCode key) const;

  std::array<ButtonLatch, kKeyCount> keys_{};
  int heldCount_ = 0;
  int downCount_ = 0;
  bool suppressed_ = false;

  std::array<Touch, kMaxTouches> touches_{};
  int touchCount_ = 0;
  std::array<Touch, kMaxTouches> fedTouches_{};
  int fedTouchCount_ = 0;
  bool touchesFed_ = false;
  bool touchSupported_ = true;

  Vec2 mousePosition_;
  bool backButtonLeavesApp_ = false;

  bool gyroSupported_ = true;
  bool gyroEnabled_ = false;
  Quat attitude_ = Quat::identity();
  Vec3 rotationRate_;
  Vec3 acceleration_{0.0f, -1.0f, 0.0f};

  // A common phone: 5 inch diagonal.
  int screenWidth_ = 1920;
  int screenHeight_ = 1080;
  float screenDpi_ = 440.6f;
  SystemLanguage language_ = SystemLanguage::English;
};

}  // namespace engine
