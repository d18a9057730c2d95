#pragma once
// Scripted input for the headless gallery: a plain text file of timed events that the app feeds to
// the simulated devices between frames.
//
// One event per line: `<seconds> <command> <arguments...>`; `#` starts a comment, blank lines are
// skipped, times must not decrease. Commands (pixels have the origin at the bottom-left corner):
//
//   press BUTTON                 one press and release of a headset button
//   hold BUTTON SECONDS          a headset button held for SECONDS
//   back                         the back key: the headset's back button, or the phone's back key
//   back hold SECONDS            the platform's back key (the one the back-button menu reads) held
//   back double                  two quick taps of the platform's back key, 0.15 s apart
//   tap X Y                      a one-finger tap at a screen point
//   drag X0 Y0 X1 Y1 SECONDS     a one-finger drag
//   pinch X Y D0 D1 SECONDS      two fingers centred on (X, Y) moving from distance D0 to D1
//   gyro YAW PITCH SECONDS       the phone turns to this attitude (degrees) over SECONDS
//   look YAW PITCH [SECONDS]     the headset turns to this head direction (degrees)
//   controller KIND              connect a hand controller: none, right, left or remote
//   point YAW PITCH [SECONDS]    the hand controller turns to this direction (degrees)
//   end                          the script ends here (otherwise 1 s after its last event)
//
// BUTTON is one of main, trigger, back, left, right, touchpad. Times and durations are at most
// kMaxScriptSeconds; every other number lies within +-kMaxScriptNumber.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headset.h"
#include "platform/input.h"
#include "platform/math.h"
#include "platform/world.h"

namespace gallery_app {

enum class Device { Headset, Phone, Cardboard };

const char* toString(Device d);
// false for an unknown name.
bool parseDevice(std::string_view name, Device* out);

// A script longer than a day would keep the headless run going practically for ever.
inline constexpr double kMaxScriptSeconds = 86400.0;
inline constexpr double kMaxScriptNumber = 1e6;

enum class EventKind { Press, Hold, Back, Tap, Drag, Pinch, Gyro, Look, Controller, Point, End, BackHold, BackDouble };

struct ScriptEvent {
  double time = 0.0;
  EventKind kind = EventKind::End;
  int line = 0;
  engine::HeadsetButton button = engine::HeadsetButton::One;
  engine::Controller controller = engine::Controller::None;
  float a[5] = {0, 0, 0, 0, 0};  // numeric arguments in the order of the command
  float duration = 0.0f;
  std::string text;  // the source line, for the trace
};

// Thrown for a script that cannot be parsed; line() is 1-based.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(int line, const std::string& message);
  int line() const { return line_; }

 private:
  int line_;
};

struct Script {
  std::vector<ScriptEvent> events;  // in time order
  double endTime = 0.0;
};

// Parses a whole script; throws ScriptError naming the first bad line. A script without a single
// event (empty, only comments, or only `end`) is refused too: it would play nothing.
Script parseScript(std::string_view text);
// Reads and parses a file; an unreadable file or a folder is a ScriptError on line 0.
Script loadScript(const std::string& path);
// One warning per event that the device cannot perform (headset buttons, head and controller
// commands on a phone; head and controller commands, and buttons other than main, in a cardboard
// viewer), naming its line.
std::vector<std::string> deviceWarnings(const Script& script, Device device);

// Feeds a script to the devices of one world. Call feed() before every World::step with the frame
// time that step will use; events whose time falls within the coming frame start in it.
class ScriptPlayer {
 public:
  // Called for every event when it starts (for the trace).
  using Listener = void (*)(void* user, const ScriptEvent& e, double now);

  ScriptPlayer(Script script, Device device);
  void setListener(Listener fn, void* user) {
    listener_ = fn;
    listenerUser_ = user;
  }

  void feed(engine::World& world, float dt);
  bool finished(double now) const { return now >= script_.endTime; }
  double endTime() const { return script_.endTime; }
  const Script& script() const { return script_; }

 private:
  struct Active {
    const ScriptEvent* e;
    double start;
    int frames;  // frames fed so far
    float fromYaw, fromPitch;
  };
  void begin(engine::World& w, const ScriptEvent& e, double now);
  // Feeds one frame of a running event; false when it has ended.
  bool advance(engine::World& w, Active& a, double now, float dt);
  void setButton(engine::World& w, engine::HeadsetButton b, bool held);
  void setHead(engine::World& w, float yaw, float pitch);
  void setPhone(engine::World& w, float yaw, float pitch, float dt);
  static void tapPlatformBack(engine::World& w);

  Script script_;
  Device device_;
  std::size_t next_ = 0;
  std::vector<Active> active_;
  std::vector<engine::Touch> touches_;
  // Current directions, interpolated from by look/gyro/point.
  float headYaw_ = 0, headPitch_ = 0, phoneYaw_ = 0, phonePitch_ = 0, pointYaw_ = 0, pointPitch_ = 0;
  Listener listener_ = nullptr;
  void* listenerUser_ = nullptr;
};

// The gyroscope attitude that makes the magic-window rotation equal to `rotation`, and to
// Euler(pitch, yaw, 0).
engine::Quat attitudeForRotation(engine::Quat rotation);
engine::Quat attitudeFor(float yawDeg, float pitchDeg);

}  // namespace gallery_app
