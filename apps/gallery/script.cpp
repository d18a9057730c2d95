/*
 * Reads scripts of timed input events and plays them into the engine's Headset and Input services.
 * parseScript turns the text into events in time order and throws a ScriptError at the first bad
 * line; loadScript gives it a file's contents. ScriptPlayer::feed then runs once per frame:
 * begin() starts the events that are due, and advance() moves the lasting ones along until they
 * finish. Running entries point into the player's own script, so its event list must not change
 * during play. attitudeForRotation also serves the browser's orientation sensor.
 */
#include "script.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <sstream>

namespace gallery_app {

using engine::Controller;
using engine::HeadsetButton;
using engine::Quat;
using engine::Touch;
using engine::TouchPhase;
using engine::Vec2;

// The names match those parseDevice accepts, and deviceWarnings puts them in its messages.
const char* toString(Device d) {
  switch (d) {
    case Device::Headset: return "headset";
    case Device::Phone: return "phone";
    case Device::Cardboard: return "cardboard";
  }
  // Reached only by a value outside the enum, since each named device returns above.
  return "?";
}

// Names are compared exactly, in lower case. On failure *out keeps its old value.
bool parseDevice(std::string_view name, Device* out) {
  if (name == "headset")
    *out = Device::Headset;
  else if (name == "phone")
    *out = Device::Phone;
  else if (name == "cardboard")
    *out = Device::Cardboard;
  else
    return false;
  return true;
}

ScriptError::ScriptError(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message), line_(line) {}

namespace {

struct Command {
  const char* name;
  EventKind kind;
  int minNumbers;  // numeric arguments after the optional word
  int maxNumbers;
  bool word;  // a button or controller name comes first
};

// maxNumbers limits how many values parseScript writes into ScriptEvent::a, so no row may ask for
// more than that array holds. "back" takes no arguments here because its longer forms are handled
// before the table is searched.
constexpr Command kCommands[] = {
    {"press", EventKind::Press, 0, 0, true},
    {"hold", EventKind::Hold, 1, 1, true},
    {"back", EventKind::Back, 0, 0, false},
    {"tap", EventKind::Tap, 2, 2, false},
    {"drag", EventKind::Drag, 5, 5, false},
    {"pinch", EventKind::Pinch, 5, 5, false},
    {"gyro", EventKind::Gyro, 3, 3, false},
    {"look", EventKind::Look, 2, 3, false},
    {"controller", EventKind::Controller, 0, 0, true},
    {"point", EventKind::Point, 2, 3, false},
    {"end", EventKind::End, 0, 0, false},
};

// Script names are the user's words, not the engine's: "main" is button One, the one button
// deviceWarnings lets pass on a cardboard.
bool parseButton(std::string_view w, HeadsetButton* b) {
  if (w == "main")
    *b = HeadsetButton::One;
  else if (w == "trigger")
    *b = HeadsetButton::PrimaryIndexTrigger;
  else if (w == "back")
    *b = HeadsetButton::Back;
  else if (w == "left")
    *b = HeadsetButton::DpadLeft;
  else if (w == "right")
    *b = HeadsetButton::DpadRight;
  else if (w == "touchpad")
    *b = HeadsetButton::PrimaryTouchpad;
  else
    return false;
  return true;
}

// "right" is a hand controller and "remote" the right tracked remote, so the two are not
// interchangeable.
bool parseController(std::string_view w, Controller* c) {
  if (w == "none")
    *c = Controller::None;
  else if (w == "right")
    *c = Controller::RightHand;
  else if (w == "left")
    *c = Controller::LeftHand;
  else if (w == "remote")
    *c = Controller::RightTrackedRemote;
  else
    return false;
  return true;
}

// A finite number, the whole token. A value too small to represent reads as (nearly) zero; one too
// large is not finite and refused.
bool parseNumber(const std::string& tok, double* out) {
  if (tok.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(tok.c_str(), &end);
  // Comparing with the token's full length also refuses a token with a zero byte inside, where
  // strtod stops early. errno is not consulted, which is what lets tiny values through.
  if (end != tok.c_str() + tok.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A token as shown in a message: a hostile line may hold a megabyte in one word.
std::string quotedToken(const std::string& tok) {
  // A token of 40 characters is shown whole; one of 41 is cut to 40 and followed by "(41
  // characters)".
  constexpr std::size_t kShown = 40;
  if (tok.size() <= kShown) return "'" + tok + "'";
  return "'" + tok.substr(0, kShown) + "...' (" + std::to_string(tok.size()) + " characters)";
}

// Whether argument i of a command is a duration in seconds.
bool isDuration(EventKind k, int i) {
  // i counts the numbers alone, without the button name: in "hold main 2" the 2 is number 0, and
  // in a drag the seconds follow two points, so they are number 4.
  switch (k) {
    case EventKind::Hold: return i == 0;
    case EventKind::Drag:
    case EventKind::Pinch: return i == 4;
    case EventKind::Gyro:
    case EventKind::Look:
    case EventKind::Point: return i == 2;
    default: return false;
  }
}

// The gestures of the platform's back key: "back hold SECONDS" and "back double".
constexpr float kBackDoubleGap = 0.15f;

// Call it only with at least three tokens, as tok[2] is read unchecked. It fills in the kind and
// duration; the caller sets the time and stores the event.
void parseBackGesture(const std::vector<std::string>& tok, ScriptEvent& e, int lineNo) {
  if (tok[2] == "double") {
    if (tok.size() != 3) throw ScriptError(lineNo, "'back double' takes nothing more");
    e.kind = EventKind::BackDouble;
    // Storing the gap as the duration keeps the event running for 0.15 s, after which advance()
    // sends the second tap.
    e.duration = kBackDoubleGap;
    return;
  }
  if (tok[2] != "hold")
    throw ScriptError(lineNo, "unknown back gesture " + quotedToken(tok[2]) + " (hold SECONDS or double)");
  // Time, "back" and "hold" are the three tokens taken off, so "5 back hold" reports 0 numbers.
  if (tok.size() != 4) throw ScriptError(lineNo, "'back hold' takes 1 number, got " + std::to_string(tok.size() - 3));
  double v = 0;
  if (!parseNumber(tok[3], &v)) throw ScriptError(lineNo, "not a number: " + quotedToken(tok[3]));
  if (v < 0) throw ScriptError(lineNo, "a duration cannot be negative");
  if (v > kMaxScriptSeconds)
    throw ScriptError(lineNo, "duration " + quotedToken(tok[3]) + " is longer than the longest script (" +
                                  std::to_string(static_cast<int>(kMaxScriptSeconds)) + " s)");
  e.kind = EventKind::BackHold;
  e.a[0] = static_cast<float>(v);
  e.duration = static_cast<float>(v);
}

}  // namespace

Script parseScript(std::string_view text) {
  Script script;
  // A byte-order mark from an editor is not part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::istringstream in{std::string(text)};
  std::string raw;
  int lineNo = 0;
  double lastTime = 0.0;
  // The latest moment at which an event finishes. It differs from lastTime because a long event
  // can outlast those that start after it.
  double lastEnd = 0.0;
  bool explicitEnd = false;
  while (std::getline(in, raw)) {
    ++lineNo;
    // Cuts a comment off; without a '#', find returns npos and substr keeps the whole line.
    std::string line = raw.substr(0, raw.find('#'));
    std::istringstream words(line);
    std::vector<std::string> tok;
    for (std::string w; words >> w;) tok.push_back(w);
    // Blank and comment lines are skipped after lineNo has counted them, so messages carry the
    // line number an editor shows.
    if (tok.empty()) continue;
    if (explicitEnd) throw ScriptError(lineNo, "event after 'end'");

    ScriptEvent e;
    e.line = lineNo;
    // The line as written, without indentation or a trailing carriage return, kept for
    // deviceWarnings to quote.
    e.text = line.substr(line.find_first_not_of(" \t"));
    while (!e.text.empty() && (e.text.back() == ' ' || e.text.back() == '\t' || e.text.back() == '\r'))
      e.text.pop_back();
    double t = 0;
    if (!parseNumber(tok[0], &t) || t < 0)
      throw ScriptError(lineNo, "expected a time in seconds (0 or more), got " + quotedToken(tok[0]));
    if (t > kMaxScriptSeconds)
      throw ScriptError(lineNo, "time " + quotedToken(tok[0]) + " is beyond the longest script (" +
                                    std::to_string(static_cast<int>(kMaxScriptSeconds)) + " s)");
    // Equal times are allowed and play in file order. feed() stops at the first event that is not
    // due, so an earlier time further down would be started late.
    if (t < lastTime) throw ScriptError(lineNo, "time " + quotedToken(tok[0]) + " is earlier than the event before it");
    if (tok.size() < 2) throw ScriptError(lineNo, "missing command after the time");
    // "back" with more words is a gesture with its own grammar, which the table cannot describe.
    // Plain "back" goes on to the table.
    if (tok[1] == "back" && tok.size() > 2) {
      e.time = t;
      parseBackGesture(tok, e, lineNo);
      lastTime = t;
      lastEnd = std::max(lastEnd, t + e.duration);
      script.events.push_back(std::move(e));
      continue;
    }
    const Command* cmd = nullptr;
    for (const auto& c : kCommands)
      if (tok[1] == c.name) cmd = &c;
    if (!cmd) throw ScriptError(lineNo, "unknown command " + quotedToken(tok[1]));
    e.time = t;
    e.kind = cmd->kind;
    // Index of the first token not yet used: 0 is the time and 1 the command.
    std::size_t next = 2;
    if (cmd->word) {
      if (tok.size() <= next) throw ScriptError(lineNo, std::string("'") + cmd->name + "' needs a name");
      bool ok = cmd->kind == EventKind::Controller ? parseController(tok[next], &e.controller)
                                                   : parseButton(tok[next], &e.button);
      if (!ok) throw ScriptError(lineNo, "unknown name " + quotedToken(tok[next]) + " for '" + cmd->name + "'");
      ++next;
    }
    const int numbers = static_cast<int>(tok.size() - next);
    // Has to come before the loop that fills e.a, since it is what keeps the index within the
    // array.
    if (numbers < cmd->minNumbers || numbers > cmd->maxNumbers) {
      std::string want = cmd->minNumbers == cmd->maxNumbers
                             ? std::to_string(cmd->minNumbers)
                             : std::to_string(cmd->minNumbers) + " or " + std::to_string(cmd->maxNumbers);
      throw ScriptError(lineNo,
                        std::string("'") + cmd->name + "' takes " + want + " numbers, got " + std::to_string(numbers));
    }
    for (int i = 0; i < numbers; ++i) {
      const std::string& word = tok[next + static_cast<std::size_t>(i)];
      double v = 0;
      if (!parseNumber(word, &v)) throw ScriptError(lineNo, "not a number: " + quotedToken(word));
      // Durations are bounded like times; the other numbers (pixels, degrees) must stay well within a float.
      if (isDuration(cmd->kind, i) && v > kMaxScriptSeconds)
        throw ScriptError(lineNo, "duration " + quotedToken(word) + " is longer than the longest script (" +
                                      std::to_string(static_cast<int>(kMaxScriptSeconds)) + " s)");
      // Tested on the double, before the conversion to float. Durations have met their tighter
      // limit above, so they get the more telling message.
      if (std::fabs(v) > kMaxScriptNumber)
        throw ScriptError(lineNo, "number " + quotedToken(word) + " is out of range (-1000000 to 1000000)");
      e.a[i] = static_cast<float>(v);
    }
    // Copies the duration out of its place in the numbers, so that later code need not know the
    // layout. "look 30 0" has no third number and gets 0, which turns the head in a single frame.
    switch (e.kind) {
      case EventKind::Hold: e.duration = e.a[0]; break;
      case EventKind::Drag:
      case EventKind::Pinch: e.duration = e.a[4]; break;
      case EventKind::Gyro: e.duration = e.a[2]; break;
      case EventKind::Look:
      case EventKind::Point: e.duration = numbers == 3 ? e.a[2] : 0.0f; break;
      default: break;
    }
    // One test after the switch covers the duration of each kind.
    if (e.duration < 0) throw ScriptError(lineNo, "a duration cannot be negative");
    // Stays short of straight up and down, where yaw and roll turn about the same axis and the
    // heading is lost.
    if ((e.kind == EventKind::Look || e.kind == EventKind::Point || e.kind == EventKind::Gyro) &&
        std::fabs(e.a[1]) > 89.0f)
      throw ScriptError(lineNo, "pitch must be within -89..89 degrees");
    if (e.kind == EventKind::Pinch && (e.a[2] < 0 || e.a[3] < 0))
      throw ScriptError(lineNo, "pinch distances cannot be negative");
    lastTime = t;
    lastEnd = std::max(lastEnd, t + e.duration);
    // "end" sets the end time and is not stored as an event. It may cut off something still
    // running: after "1 hold main 5", "2 end" ends the script at 2.
    if (e.kind == EventKind::End) {
      explicitEnd = true;
      script.endTime = t;
      continue;
    }
    script.events.push_back(std::move(e));
  }
  // A script holding nothing but "end" is refused too, because that line adds no event.
  if (script.events.empty()) throw ScriptError(0, "the script has no events to play");
  // Leaves one second after the last event finishes. With "1 look 30 0 2" and "2 press main" the
  // events finish at 3 and 2, so the end is 4.
  if (!explicitEnd) script.endTime = lastEnd + 1.0;
  return script;
}

// Produces messages and leaves the script as it is; the events named are still in it when it is
// played.
std::vector<std::string> deviceWarnings(const Script& script, Device device) {
  std::vector<std::string> out;
  if (device == Device::Headset) return out;
  for (const ScriptEvent& e : script.events) {
    const bool button = e.kind == EventKind::Press || e.kind == EventKind::Hold;
    const bool head = e.kind == EventKind::Look || e.kind == EventKind::Controller || e.kind == EventKind::Point;
    bool refused = head;
    // A phone has no headset buttons at all, while a cardboard keeps the main one, so "press main"
    // draws a warning on a phone only.
    if (button) refused = device == Device::Phone || e.button != HeadsetButton::One;
    if (!refused) continue;
    out.push_back("line " + std::to_string(e.line) + ": warning: '" + e.text + "' needs a headset; a " +
                  toString(device) + " ignores it");
  }
  return out;
}

Script loadScript(const std::string& path) {
  struct stat st {};
  // On some systems a folder opens like a file and then reads as empty, which would be reported as
  // a script without events. A failing stat is passed over, since the open below then gives the
  // error.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw ScriptError(0, "'" + path + "' is a folder, not a script file");
  std::ifstream f(path, std::ios::binary);
  if (!f) throw ScriptError(0, "cannot read script file '" + path + "'");
  std::ostringstream s;
  // For an empty file nothing is copied and parseScript reports that there are no events.
  s << f.rdbuf();
  return parseScript(s.str());
}

// From rotation = C * attitude * R follows attitude = inverse(C) * rotation * inverse(R); the
// sides cannot be swapped. C and R must equal the constants of the magic-window control, or the
// view would come out turned.
Quat attitudeForRotation(Quat rotation) {
  // The magic-window rotation is C * attitude * R; solve for the attitude.
  const Quat c(0.5f, 0.5f, -0.5f, 0.5f);
  const Quat r(0.0f, 0.0f, 1.0f, 0.0f);
  return (Quat::inverse(c) * rotation * Quat::inverse(r)).normalized();
}

Quat attitudeFor(float yawDeg, float pitchDeg) { return attitudeForRotation(Quat::euler(pitchDeg, yawDeg, 0.0f)); }

// active_ gets room for each event once, so it need not grow during play. The script is moved in
// because the running entries point at its events.
ScriptPlayer::ScriptPlayer(Script script, Device device) : script_(std::move(script)), device_(device) {
  active_.reserve(script_.events.size());
  touches_.reserve(engine::Input::kMaxTouches);
}

void ScriptPlayer::setButton(engine::World& w, HeadsetButton b, bool held) {
  w.service<engine::Headset>().setButton(b, held);
}

// Replaces the rotation and keeps the head's position. The angles are remembered as the start of
// the next look.
void ScriptPlayer::setHead(engine::World& w, float yaw, float pitch) {
  auto& hs = w.service<engine::Headset>();
  hs.setHeadPose(Quat::euler(pitch, yaw, 0.0f), hs.headPosition());
  headYaw_ = yaw;
  headPitch_ = pitch;
}

void ScriptPlayer::setPhone(engine::World& w, float yaw, float pitch, float dt) {
  auto& in = w.service<engine::Input>();
  // The rate axes follow the drag convention: positive yaw is a negative y rate.
  engine::Vec3 rate;
  // Rate is the change since the last call over dt, in radians: a yaw from 0 to 9 degrees in 0.1 s
  // gives -1.57 about y. With dt 0 there is no rate to compute and the division is skipped.
  if (dt > 0) rate = {-(pitch - phonePitch_) * engine::kDeg2Rad / dt, -(yaw - phoneYaw_) * engine::kDeg2Rad / dt, 0.0f};
  in.setGyro(attitudeFor(yaw, pitch), rate);
  phoneYaw_ = yaw;
  phonePitch_ = pitch;
  // In a cardboard viewer the phone sits on the head, so the head pose follows the gyroscope, and
  // a later look starts from there.
  if (device_ == Device::Cardboard) setHead(w, yaw, pitch);
}

void ScriptPlayer::tapPlatformBack(engine::World& w) {
  auto& in = w.service<engine::Input>();
  in.setKey(engine::KeyCode::Escape, true);
  in.setKey(engine::KeyCode::Escape, false);
}

// Cases that return are finished at once; those that break are added to active_ for advance() to
// carry on. The listener hears of each event before its input is sent.
void ScriptPlayer::begin(engine::World& w, const ScriptEvent& e, double now) {
  if (listener_) listener_(listenerUser_, e, now);
  // The start is this frame's time rather than the scripted one, so an event begun late in a
  // coarse frame still lasts its full duration.
  Active a{&e, now, 0, 0.0f, 0.0f};
  switch (e.kind) {
    case EventKind::Press:
      // Press and release in one gap still show as a press in this frame and a release in the next.
      setButton(w, e.button, true);
      setButton(w, e.button, false);
      return;
    case EventKind::Back:
      if (device_ == Device::Headset) {
        setButton(w, HeadsetButton::Back, true);
        setButton(w, HeadsetButton::Back, false);
      } else {
        auto& in = w.service<engine::Input>();
        in.setKey(engine::KeyCode::Escape, true);
        in.setKey(engine::KeyCode::Escape, false);
      }
      return;
    case EventKind::Hold: setButton(w, e.button, true); break;
    case EventKind::BackHold: w.service<engine::Input>().setKey(engine::KeyCode::Escape, true); break;
    // Sends the first of the two taps; the second comes from advance() once the gap is over.
    case EventKind::BackDouble: tapPlatformBack(w); break;
    case EventKind::Controller: {
      auto& hs = w.service<engine::Headset>();
      // With no controller connected, a headset falls back to its own touchpad as the active one,
      // while other devices have none.
      if (e.controller == Controller::None) {
        hs.setConnectedControllers(0);
        hs.setActiveController(device_ == Device::Headset ? Controller::HeadsetTouchpad : Controller::None);
      } else {
        // Uses the controller's enum value directly as a mask with that one controller in it.
        hs.setConnectedControllers(static_cast<engine::ControllerMask>(e.controller));
        hs.setActiveController(e.controller);
      }
      return;
    }
    case EventKind::Look:
      // The turn starts from wherever the head is now, so looks chain without a jump.
      a.fromYaw = headYaw_;
      a.fromPitch = headPitch_;
      break;
    case EventKind::Gyro:
      a.fromYaw = phoneYaw_;
      a.fromPitch = phonePitch_;
      break;
    case EventKind::Point:
      a.fromYaw = pointYaw_;
      a.fromPitch = pointPitch_;
      break;
    default: break;
  }
  active_.push_back(a);
}

// Moves one running event to this frame and returns whether it must stay in active_.
bool ScriptPlayer::advance(engine::World& w, Active& a, double now, float dt) {
  const ScriptEvent& e = *a.e;
  const float dur = e.duration;
  // Share of the duration that has passed, capped at 1. An event is begun and advanced in the same
  // feed, so its first share is 0: with 1 s at 0.25 s a frame it reaches 1 on the fifth frame. A
  // zero duration counts as complete at once and avoids the division.
  const float f = dur > 0 ? static_cast<float>(std::min(1.0, (now - a.start) / dur)) : 1.0f;
  const bool first = a.frames == 0;
  const bool last = f >= 1.0f;
  ++a.frames;
  auto touchAt = [&](int id, Vec2 p, Vec2 prev, TouchPhase phase) {
    Touch t;
    t.fingerId = id;
    t.position = p;
    t.deltaPosition = first ? Vec2::zero() : p - prev;
    t.phase = phase;
    t.tapCount = 1;
    touches_.push_back(t);
  };
  switch (e.kind) {
    case EventKind::Hold:
      if (last) setButton(w, e.button, false);
      return !last;
    case EventKind::BackHold:
      if (last) w.service<engine::Input>().setKey(engine::KeyCode::Escape, false);
      return !last;
    case EventKind::BackDouble:
      if (last) tapPlatformBack(w);
      return !last;
    case EventKind::Tap: {
      const Vec2 p(e.a[0], e.a[1]);
      // A tap takes exactly two frames: Began, for which true keeps it running, and then Ended.
      touchAt(0, p, p, first ? TouchPhase::Began : TouchPhase::Ended);
      return first;
    }
    case EventKind::Drag: {
      const Vec2 p0(e.a[0], e.a[1]), p1(e.a[2], e.a[3]);
      const float prevF = dur > 0 ? static_cast<float>(std::max(0.0, (now - dt - a.start) / dur)) : 0.0f;
      // The first frame stays at the starting point even for a zero duration, where f is already
      // 1, so that Began marks where the drag starts.
      const Vec2 p = p0 + (p1 - p0) * (first ? 0.0f : f);
      const Vec2 prev = p0 + (p1 - p0) * std::min(prevF, 1.0f);
      // frames was raised above, so the third frame is the earliest that can end. Even a drag of 0
      // seconds gives Began, Moved and Ended, one frame each.
      const bool ended = !first && last && a.frames > 2;
      touchAt(0, p, prev, first ? TouchPhase::Began : (ended ? TouchPhase::Ended : TouchPhase::Moved));
      return !ended;
    }
    case EventKind::Pinch: {
      const Vec2 c(e.a[0], e.a[1]);
      const float prevF = dur > 0 ? static_cast<float>(std::max(0.0, (now - dt - a.start) / dur)) : 0.0f;
      // The distance between the fingers; each sits half of it to the side of the centre. A
      // distance of 200 puts them 100 left and right, and both end in the same frame.
      const float d = e.a[2] + (e.a[3] - e.a[2]) * (first ? 0.0f : f);
      const float pd = e.a[2] + (e.a[3] - e.a[2]) * std::min(prevF, 1.0f);
      const bool ended = !first && last && a.frames > 2;
      const TouchPhase ph = first ? TouchPhase::Began : (ended ? TouchPhase::Ended : TouchPhase::Moved);
      touchAt(0, c - Vec2(d * 0.5f, 0), c - Vec2(pd * 0.5f, 0), ph);
      touchAt(1, c + Vec2(d * 0.5f, 0), c + Vec2(pd * 0.5f, 0), ph);
      return !ended;
    }
    case EventKind::Look:
    case EventKind::Gyro:
    case EventKind::Point: {
      // Plain interpolation without wrapping: a turn from 170 to -170 sweeps 340 degrees back
      // through 0 rather than 20 across the back.
      const float yaw = a.fromYaw + (e.a[0] - a.fromYaw) * f;
      const float pitch = a.fromPitch + (e.a[1] - a.fromPitch) * f;
      if (e.kind == EventKind::Look) {
        setHead(w, yaw, pitch);
      } else if (e.kind == EventKind::Gyro) {
        setPhone(w, yaw, pitch, dt);
      } else {
        auto& hs = w.service<engine::Headset>();
        // Moves whichever controller is active at this moment, so a "controller" line has to come
        // before the "point" that should move it.
        const Controller c = hs.activeController();
        hs.setControllerPose(c, Quat::euler(pitch, yaw, 0.0f), hs.controllerPosition(c));
        pointYaw_ = yaw;
        pointPitch_ = pitch;
      }
      // This event sends no more readings after its last frame, so the rate of the final step must
      // be replaced by zero here.
      if (last && e.kind == EventKind::Gyro) {
        // The turn is over: the phone rests.
        w.service<engine::Input>().setGyro(attitudeFor(yaw, pitch), engine::Vec3::zero());
      }
      return !last;
    }
    default: return false;
  }
}

void ScriptPlayer::feed(engine::World& w, float dt) {
  // The time at the end of the coming step, so events falling within that step are started now.
  const double now = w.time().time + dt;
  // The small tolerance absorbs rounding in summed frame times: ten steps of 0.1 add up to just
  // under 1, yet still start an event at 1.
  while (next_ < script_.events.size() && script_.events[next_].time <= now + 1e-9)
    begin(w, script_.events[next_++], now);
  touches_.clear();
  bool anyTouch = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < active_.size(); ++i) {
    const EventKind k = active_[i].e->kind;
    // Noted before advance() may drop the event, so the frame with its Ended touch is still
    // delivered.
    anyTouch |= k == EventKind::Tap || k == EventKind::Drag || k == EventKind::Pinch;
    // Compacts in place: kept never passes i, so entries not yet visited are not overwritten and
    // the order is preserved.
    if (advance(w, active_[i], now, dt)) active_[kept++] = active_[i];
  }
  active_.resize(kept);
  // Touches are set only while a touch event runs, which leaves the engine's touch input alone in
  // other frames.
  if (anyTouch) w.service<engine::Input>().setTouches(touches_);
}

}  // namespace gallery_app
