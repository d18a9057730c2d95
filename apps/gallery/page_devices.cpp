/*
 * Converts a browser page's orientation readings and touch events into the engine's gyroscope
 * values and touches. An orientation becomes a camera rotation by turning the camera's forward and
 * up vectors and swapping axes; OrientationSensor keeps the last one and derives a turning rate
 * from the next. PageTouches collects events between frames in event(), and frame() reports them
 * once per frame and drops the fingers whose end it has reported.
 */
#include "page_devices.h"

#include <algorithm>
#include <cmath>

#include "script.h"

namespace gallery_app {
namespace {

using engine::Quat;
using engine::Vec3;

// Rotation by `deg` degrees about one axis of a right-handed frame, as a plain quaternion.
struct Q {
  double w, x, y, z;
};
// Quaternion product: the result applies b first and then a, so swapping the arguments gives a
// different rotation.
Q mul(const Q& a, const Q& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
Q about(double deg, int axis) {
  // Quaternions take half the angle, hence 360 rather than 180: 90 degrees gives h = pi/4 and w =
  // 0.7071.
  const double h = deg * 3.14159265358979323846 / 360.0;
  Q q{std::cos(h), 0, 0, 0};
  (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(h);
  return q;
}
// v rotated by q.
void rotate(const Q& q, double v[3]) {
  // The conjugate stands in for the inverse, which holds only while q has unit length.
  const Q p = mul(mul(q, Q{0, v[0], v[1], v[2]}), Q{q.w, -q.x, -q.y, -q.z});
  v[0] = p.x, v[1] = p.y, v[2] = p.z;
}

}  // namespace

Quat cameraRotationFromOrientation(double alpha, double beta, double gamma, double screenAngle) {
  // Device to earth (east, north, up), then the screen's frame within the device's.
  const Q device = mul(mul(about(alpha, 2), about(beta, 0)), about(gamma, 1));
  const Q screen = mul(device, about(-screenAngle, 2));
  // The camera looks out of the back, along the screen's -z. With alpha 0, beta 90 and gamma 0 the
  // phone stands upright: forward turns to north and up to the sky, which become engine +z and +y.
  double forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
  rotate(screen, forward);
  rotate(screen, up);
  // East, north, up (right-handed) to the engine's x right, y up, z forward (left-handed).
  const Vec3 f(static_cast<float>(forward[0]), static_cast<float>(forward[2]), static_cast<float>(forward[1]));
  const Vec3 u(static_cast<float>(up[0]), static_cast<float>(up[2]), static_cast<float>(up[1]));
  return Quat::lookRotation(f, u);
}

bool OrientationSensor::read(double alpha, double beta, double gamma, double screenAngle, double seconds) {
  if (!std::isfinite(alpha) || !std::isfinite(beta) || !std::isfinite(gamma) || !std::isfinite(screenAngle) ||
      !std::isfinite(seconds))
    return false;
  const Quat next = cameraRotationFromOrientation(alpha, beta, gamma, screenAngle);
  const double dt = seconds - seconds_;
  rate_ = Vec3::zero();
  // Readings far apart (a pause, the first one) give no rate rather than a wrong one.
  if (has_ && dt > 1e-4 && dt < 0.5) {
    // The change since the last reading, expressed in the axes of the previous rotation.
    Quat d = Quat::inverse(rotation_) * next;
    // q and -q are the same rotation; a non-negative w picks the shorter way round, at most 180
    // degrees.
    if (d.w < 0) d = Quat(-d.x, -d.y, -d.z, -d.w);
    const double s =
        std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y + static_cast<double>(d.z) * d.z);
    if (s > 1e-9) {
      const double angle = 2.0 * std::atan2(s, static_cast<double>(d.w));
      // The vector part has length s, so dividing by s * dt scales it to angle per second. A turn
      // of 0.1 rad in 0.05 s gives 2 rad/s; the minus makes a right turn negative.
      const double k = -angle / (s * dt);
      rate_ = Vec3(static_cast<float>(d.x * k), static_cast<float>(d.y * k), static_cast<float>(d.z * k));
    }
  }
  rotation_ = next;
  seconds_ = seconds;
  has_ = true;
  return true;
}

Quat OrientationSensor::attitude() const { return attitudeForRotation(rotation_); }

void PageTouches::event(Event e, int id, float x, float y, float height) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(height)) return;
  // Page y runs down and engine y up: y 100 on a screen 800 high becomes 700.
  const engine::Vec2 p(x, height - y);
  // Lifted fingers are skipped, so an id used again before the next frame starts a new entry while
  // the old one waits to report its end.
  auto it = std::find_if(fingers_.begin(), fingers_.end(), [id](const Finger& f) { return f.id == id && !f.lifted; });
  if (e == Event::Start) {
    if (it != fingers_.end()) return;
    if (static_cast<int>(fingers_.size()) >= engine::Input::kMaxTouches) return;
    Finger f;
    f.id = id;
    f.position = f.reported = p;
    fingers_.push_back(f);
    return;
  }
  if (it == fingers_.end()) return;
  // Several moves between two frames collapse into one, because frame() measures the delta from
  // the last reported position.
  it->position = p;
  if (e == Event::End || e == Event::Cancel) {
    it->lifted = true;
    it->canceled = e == Event::Cancel;
  }
}

void PageTouches::frame(std::vector<engine::Touch>& out) {
  out.clear();
  for (Finger& f : fingers_) {
    engine::Touch t;
    t.fingerId = f.id;
    t.position = f.position;
    t.tapCount = 1;
    // Began shows the starting point even if the finger has moved since: started at 100 and moved
    // to 130, it reports 100 now and a delta of 30 in the next frame.
    if (f.began) {
      t.phase = engine::TouchPhase::Began;
      t.position = f.reported;
      t.deltaPosition = engine::Vec2::zero();
      f.began = false;
    } else {
      t.deltaPosition = f.position - f.reported;
      f.reported = f.position;
      if (f.lifted) {
        t.phase = f.canceled ? engine::TouchPhase::Canceled : engine::TouchPhase::Ended;
        f.gone = true;
      } else
        t.phase = t.deltaPosition == engine::Vec2::zero() ? engine::TouchPhase::Stationary : engine::TouchPhase::Moved;
    }
    out.push_back(t);
  }
  // Ended fingers go once reported; those that began this frame end in the next.
  std::erase_if(fingers_, [](const Finger& f) { return f.gone; });
}

}  // namespace gallery_app
