#pragma once
// The browser page's devices as the engine's: the page's device orientation (W3C Euler angles) as the
// gyroscope, with a rotation rate derived from successive readings, and the page's touch events as
// the engine's per-frame touches. Plain data in and out, so that both run outside a browser too.

#include <cstdint>
#include <vector>

#include "platform/input.h"
#include "platform/math.h"

namespace gallery_app {

// The camera rotation that a phone held as a magic window shows for a `deviceorientation` reading:
// alpha, beta, gamma in degrees (Z-X'-Y'' in the earth's east-north-up frame), and the screen's
// orientation angle (`screen.orientation.angle`, degrees counter-clockwise). The camera looks out of
// the back of the screen with the screen's up as its up; alpha 0 faces north (engine +z).
engine::Quat cameraRotationFromOrientation(double alpha, double beta, double gamma, double screenAngle);

// Follows `deviceorientation` readings and hands the engine the gyroscope's attitude and a rotation
// rate (radians per second, in the axes the magic-window control reads: a turn to the right is a
// negative y rate) from the change since the previous reading.
class OrientationSensor {
 public:
  // A reading at `seconds` (the page's clock). Returns false for a reading without angles (null
  // angles or non-finite numbers), which changes nothing.
  bool read(double alpha, double beta, double gamma, double screenAngle, double seconds);
  bool hasReading() const { return has_; }
  engine::Quat attitude() const;  // what Input::setGyro takes
  engine::Quat rotation() const { return rotation_; }
  engine::Vec3 rotationRate() const { return rate_; }

 private:
  bool has_ = false;
  engine::Quat rotation_ = engine::Quat::identity();
  engine::Vec3 rate_;
  double seconds_ = 0.0;
};

// The page's touch events gathered between two frames, handed out as one frame's touches. A finger
// that starts and lifts between two frames still shows its start in one frame and its end in the
// next, so that a quick tap is a tap.
class PageTouches {
 public:
  enum class Event : std::uint8_t { Start, Move, End, Cancel };
  // A touch event of finger `id` at page pixels (x right, y down) of a screen `height` pixels tall.
  void event(Event e, int id, float x, float y, float height);
  // This frame's touches into `out` (cleared first); ended fingers are forgotten afterwards.
  void frame(std::vector<engine::Touch>& out);
  bool empty() const { return fingers_.empty(); }

 private:
  struct Finger {
    int id = -1;
    engine::Vec2 position, reported;
    bool began = true;    // not reported yet
    bool lifted = false;  // ended or cancelled
    bool canceled = false;
    bool gone = false;  // its end was reported
  };
  std::vector<Finger> fingers_;
};

}  // namespace gallery_app
