/*
 * Implements scalar easing and wrapping, vector comparison and normalising, box tests, quaternion
 * rotations and 4x4 matrices. Angles are passed and returned in degrees and turned into radians
 * inside. Quaternions and matrices act on column vectors, so in a product the right-hand factor
 * applies first. Zero-length vectors and singular matrices are caught before a division and give a
 * neutral result such as zero or identity, which other functions here test for.
 */
#include "platform/math.h"

#include <algorithm>

namespace engine {

float hermiteLerp(float from, float to, float t) {
  t = clamp01(t);
  // The smoothstep curve 3t² - 2t³, flat at both ends: t = 0.25 becomes 0.15625.
  t = -2.0f * t * t * t + 3.0f * t * t;
  return to * t + from * (1.0f - t);
}

// Using floor makes negative input wrap upwards: repeat(-30, 360) is -30 + 360 = 330. The clamp
// catches rounding at the edges.
float repeat(float t, float length) { return clampf(t - std::floor(t / length) * length, 0.0f, length); }

float deltaAngle(float current, float target) {
  // Takes the shorter way round, in (-180, 180]: from 350 to 10 wraps -340 to 20, and from 10 to
  // 350 gives 340, then -20.
  float d = repeat(target - current, 360.0f);
  if (d > 180.0f) d -= 360.0f;
  return d;
}

float moveTowards(float current, float target, float maxDelta) {
  // Returning the target itself prevents overshoot. A negative maxDelta fails this test and moves
  // away from the target.
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + sign(target - current) * maxDelta;
}

// In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
float roundToEven(float v) { return std::nearbyint(v); }

bool approximately(float a, float b) {
  // The tolerance scales with the larger magnitude, about 0.001 at 1000. The tiny fixed floor lets
  // 0 equal 0, as the comparison is strict.
  return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1.17549435e-38f * 8.0f);
}

// Compares squared distance with a tolerance, so equality is not transitive: a may equal b and b
// equal c while a differs from c.
bool Vec2::operator==(Vec2 o) const { return (*this - o).sqrMagnitude() < kVectorEqualSqr; }
Vec2 Vec2::normalized() const {
  float m = magnitude();
  return m > kEpsilonNormal ? *this / m : Vec2{};
}

bool Vec3::operator==(Vec3 o) const { return (*this - o).sqrMagnitude() < kVectorEqualSqr; }
Vec3 Vec3::normalized() const {
  float m = magnitude();
  return m > kEpsilonNormal ? *this / m : Vec3{};
}
float Vec3::angle(Vec3 from, Vec3 to) {
  float denom = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
  if (denom < 1e-15f) return 0.0f;
  // Rounding can push the cosine slightly past 1, where acos would give NaN.
  float d = clampf(dot(from, to) / denom, -1.0f, 1.0f);
  return std::acos(d) * kRad2Deg;
}
Vec3 Vec3::project(Vec3 v, Vec3 n) {
  float sq = dot(n, n);
  if (sq < 1.17549435e-38f) return {};
  // Dividing by the squared length of n means n need not be a unit vector.
  return n * (dot(v, n) / sq);
}
Vec3 Vec3::projectOnPlane(Vec3 v, Vec3 n) { return v - project(v, n); }
Vec3 Vec3::moveTowards(Vec3 current, Vec3 target, float maxDelta) {
  Vec3 d = target - current;
  float sq = d.sqrMagnitude();
  // The zero test guards the division below. The sign test is needed because squaring would hide a
  // negative maxDelta, which moves away from the target.
  if (sq == 0.0f || (maxDelta >= 0.0f && sq <= maxDelta * maxDelta)) return target;
  return current + d / std::sqrt(sq) * maxDelta;
}
Vec3 Vec3::clampMagnitude(Vec3 v, float maxLength) {
  float sq = v.sqrMagnitude();
  if (sq > maxLength * maxLength) return v / std::sqrt(sq) * maxLength;
  return v;
}

bool Vec4::operator==(Vec4 o) const {
  Vec4 d = *this - o;
  return dot(d, d) < kVectorEqualSqr;
}

bool Color::operator==(Color o) const { return Vec4(*this) == Vec4(o); }

bool Bounds::contains(Vec3 p) const {
  Vec3 mn = min(), mx = max();
  return p.x >= mn.x && p.x <= mx.x && p.y >= mn.y && p.y <= mx.y && p.z >= mn.z && p.z <= mx.z;
}

bool Bounds::intersectRay(const Ray& r, float* distance) const {
  // Each axis gives the stretch of the ray between two box faces, and the box is hit where all
  // three stretches overlap. For a box from -1 to 1 and a ray from z = -5 along +z, the z axis
  // gives 4 to 6, so the distance is 4.
  float tmin = -INFINITY, tmax = INFINITY;
  Vec3 mn = min(), mx = max();
  for (int i = 0; i < 3; ++i) {
    float o = r.origin[i], d = r.direction[i];
    // A ray parallel to these faces would divide by nearly zero; it can only hit if its origin
    // already lies between them.
    if (std::fabs(d) < 1e-12f) {
      if (o < mn[i] || o > mx[i]) return false;
      continue;
    }
    float t1 = (mn[i] - o) / d, t2 = (mx[i] - o) / d;
    if (t1 > t2) std::swap(t1, t2);
    tmin = std::max(tmin, t1);
    tmax = std::min(tmax, t2);
    if (tmin > tmax) return false;
  }
  // The whole overlap lies behind the origin. If only the entry does, the origin is inside the box
  // and the distance is 0.
  if (tmax < 0.0f) return false;
  if (distance) *distance = tmin < 0.0f ? 0.0f : tmin;
  return true;
}

Quat Quat::euler(float pitchX, float yawY, float rollZ) {
  float hx = pitchX * kDeg2Rad * 0.5f, hy = yawY * kDeg2Rad * 0.5f, hz = rollZ * kDeg2Rad * 0.5f;
  Quat qx{std::sin(hx), 0, 0, std::cos(hx)};
  Quat qy{0, std::sin(hy), 0, std::cos(hy)};
  Quat qz{0, 0, std::sin(hz), std::cos(hz)};
  // Applied z first, then x, then y: q = qy * qx * qz.
  return qy * qx * qz;
}

Quat Quat::angleAxis(float degrees, Vec3 axis) {
  Vec3 n = axis.normalized();
  // normalized() returns zero for an axis too short to have a direction, which means no rotation.
  if (n.sqrMagnitude() == 0.0f) return identity();
  float h = degrees * kDeg2Rad * 0.5f;
  float s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quat Quat::operator*(Quat o) const {
  return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y + y * o.w + z * o.x - x * o.z,
          w * o.z + z * o.w + x * o.y - y * o.x, w * o.w - x * o.x - y * o.y - z * o.z};
}

// Applies the rotation matrix written out from the components, which is a pure rotation only for a
// unit quaternion.
Vec3 Quat::operator*(Vec3 v) const {
  float x2 = x * 2, y2 = y * 2, z2 = z * 2;
  float xx = x * x2, yy = y * y2, zz = z * z2;
  float xy = x * y2, xz = x * z2, yz = y * z2;
  float wx = w * x2, wy = w * y2, wz = w * z2;
  return {(1 - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
          (xy + wz) * v.x + (1 - (xx + zz)) * v.y + (yz - wx) * v.z,
          (xz - wy) * v.x + (yz + wx) * v.y + (1 - (xx + yy)) * v.z};
}

// q and -q are the same rotation, hence the absolute value.
bool Quat::operator==(Quat o) const { return std::fabs(dot(*this, o)) > 1.0f - 1e-6f; }

Quat Quat::normalized() const {
  float m = std::sqrt(dot(*this, *this));
  if (m < 1.17549435e-38f) return identity();
  return {x / m, y / m, z / m, w / m};
}

float Quat::angle(Quat a, Quat b) {
  // The dot product is the cosine of half the angle, hence the doubling below. Nearly equal
  // rotations give exactly 0, which rotateTowards relies on.
  float d = std::min(std::fabs(dot(a, b)), 1.0f);
  return d > 1.0f - 1e-6f ? 0.0f : std::acos(d) * 2.0f * kRad2Deg;
}

Quat Quat::lerpUnclamped(Quat a, Quat b, float t) {
  // Flipping b when the dot product is negative blends along the shorter arc.
  float s = dot(a, b) < 0.0f ? -1.0f : 1.0f;
  Quat r{a.x + (s * b.x - a.x) * t, a.y + (s * b.y - a.y) * t, a.z + (s * b.z - a.z) * t, a.w + (s * b.w - a.w) * t};
  return r.normalized();
}

Quat Quat::lerp(Quat a, Quat b, float t) { return lerpUnclamped(a, b, clamp01(t)); }

Quat Quat::slerp(Quat a, Quat b, float t) {
  t = clamp01(t);
  float d = dot(a, b);
  if (d < 0.0f) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // sin(th) is close to zero here and would spoil the division, while a normalised linear blend is
  // nearly the same.
  if (d > 0.9995f) return lerpUnclamped(a, b, t);
  float th = std::acos(d);
  // With d = 0 and t = 0.5, th is 90 degrees and both weights are about 0.707.
  float s0 = std::sin((1 - t) * th) / std::sin(th), s1 = std::sin(t * th) / std::sin(th);
  return Quat{a.x * s0 + b.x * s1, a.y * s0 + b.y * s1, a.z * s0 + b.z * s1, a.w * s0 + b.w * s1}.normalized();
}

Quat Quat::rotateTowards(Quat from, Quat to, float maxDegrees) {
  float ang = angle(from, to);
  if (ang == 0.0f) return to;
  // For rotations 90 degrees apart and a step of 30, t is 1/3; the cap at 1 stops at the target.
  return slerp(from, to, std::min(1.0f, maxDegrees / ang));
}

Quat Quat::lookRotation(Vec3 forward, Vec3 up) {
  Vec3 f = forward.normalized();
  if (f.sqrMagnitude() == 0.0f) return identity();
  Vec3 r = Vec3::cross(up, f).normalized();
  if (r.sqrMagnitude() == 0.0f) {
    // forward parallel to up: pick any perpendicular right vector
    r = Vec3::cross(Vec3::forward(), f).normalized();
    // Reached when f also lies along the forward axis, so that the second cross product is zero
    // too.
    if (r.sqrMagnitude() == 0.0f) r = Vec3::right();
  }
  // Recomputed from f and r, so `up` is only a hint and need not be perpendicular to `forward`.
  Vec3 u = Vec3::cross(f, r);
  // Rotation matrix columns r, u, f -> quaternion.
  float m00 = r.x, m01 = u.x, m02 = f.x;
  float m10 = r.y, m11 = u.y, m12 = f.y;
  float m20 = r.z, m21 = u.z, m22 = f.z;
  float tr = m00 + m11 + m22;
  Quat q;
  // Each branch solves first for a component that is large enough to divide by; s is four times
  // that component. For the identity, tr = 3 gives s = 4 and w = 1.
  if (tr > 0) {
    float s = std::sqrt(tr + 1.0f) * 2;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q.normalized();
}

Quat Quat::fromToRotation(Vec3 from, Vec3 to) {
  Vec3 a = from.normalized(), b = to.normalized();
  if (a.sqrMagnitude() == 0.0f || b.sqrMagnitude() == 0.0f) return identity();
  float d = Vec3::dot(a, b);
  // For opposite vectors the cross product and 1 + d both vanish, so a half turn about some
  // perpendicular axis is used. The right axis serves unless `a` lies almost along it.
  if (d < -0.999999f) {
    Vec3 axis = Vec3::cross(Vec3::right(), a);
    if (axis.sqrMagnitude() < 1e-6f) axis = Vec3::cross(Vec3::up(), a);
    return angleAxis(180.0f, axis);
  }
  Vec3 c = Vec3::cross(a, b);
  // Normalising (cross, 1 + dot) halves the angle: perpendicular vectors give w of about 0.707, a
  // 90 degree turn.
  return Quat{c.x, c.y, c.z, 1.0f + d}.normalized();
}

static float wrap360(float deg) {
  float r = std::fmod(deg, 360.0f);
  if (r < 0.0f) r += 360.0f;
  // Adding 360 to a tiny negative value can round to 360 itself, which must become 0.
  if (r >= 360.0f) r -= 360.0f;
  return r;
}

Vec3 Quat::eulerAngles() const {
  Quat q = normalized();
  // Rotation matrix of q = qy * qx * qz; m12 = -sin(pitch).
  float m12 = 2.0f * (q.y * q.z - q.w * q.x);
  float sp = clampf(-m12, -1.0f, 1.0f);
  float pitch = std::asin(sp);
  float yaw, roll;
  // Near a pitch of 90 degrees either way, yaw and roll turn about the same axis and cannot be
  // told apart. The result then keeps the rotation but may differ from the angles given to
  // euler().
  if (std::fabs(sp) < 0.9999f) {
    float m02 = 2.0f * (q.x * q.z + q.w * q.y);
    float m22 = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    float m10 = 2.0f * (q.x * q.y + q.w * q.z);
    float m11 = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
    yaw = std::atan2(m02, m22);
    roll = std::atan2(m10, m11);
  } else {
    // Gimbal lock: fold roll into yaw.
    float m00 = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
    float m20 = 2.0f * (q.x * q.z - q.w * q.y);
    yaw = std::atan2(-m20, m00);
    roll = 0.0f;
  }
  return {wrap360(pitch * kRad2Deg), wrap360(yaw * kRad2Deg), wrap360(roll * kRad2Deg)};
}

Mat4 Mat4::zero() {
  Mat4 r;
  for (auto& c : r.m)
    for (float& v : c) v = 0.0f;
  return r;
}

Mat4 Mat4::trs(Vec3 t, Quat q, Vec3 s) {
  Mat4 r;
  // The columns are the rotated axes, each scaled by its own factor, so a point is scaled, then
  // rotated, then moved. m is indexed by column, then row.
  Vec3 cx = q * Vec3{1, 0, 0}, cy = q * Vec3{0, 1, 0}, cz = q * Vec3{0, 0, 1};
  r.m[0][0] = cx.x * s.x;
  r.m[0][1] = cx.y * s.x;
  r.m[0][2] = cx.z * s.x;
  r.m[0][3] = 0;
  r.m[1][0] = cy.x * s.y;
  r.m[1][1] = cy.y * s.y;
  r.m[1][2] = cy.z * s.y;
  r.m[1][3] = 0;
  r.m[2][0] = cz.x * s.z;
  r.m[2][1] = cz.y * s.z;
  r.m[2][2] = cz.z * s.z;
  r.m[2][3] = 0;
  r.m[3][0] = t.x;
  r.m[3][1] = t.y;
  r.m[3][2] = t.z;
  r.m[3][3] = 1;
  return r;
}

Mat4 Mat4::perspective(float fovDeg, float aspect, float zNear, float zFar) {
  Mat4 r = zero();
  float f = 1.0f / std::tan(fovDeg * kDeg2Rad * 0.5f);
  r.at(0, 0) = f / aspect;
  r.at(1, 1) = f;
  // Depth maps to -1 at zNear and 1 at zFar, looking along +z. With 1 and 3 the two terms are 2
  // and -3: z = 1 gives -1 / 1 and z = 3 gives 3 / 3.
  r.at(2, 2) = (zFar + zNear) / (zFar - zNear);
  r.at(2, 3) = -2.0f * zFar * zNear / (zFar - zNear);
  r.at(3, 2) = 1.0f;
  return r;
}

Mat4 Mat4::operator*(const Mat4& o) const {
  Mat4 r = zero();
  for (int c = 0; c < 4; ++c)
    for (int rr = 0; rr < 4; ++rr) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += at(rr, k) * o.at(k, c);
      r.at(rr, c) = s;
    }
  return r;
}

Vec4 Mat4::operator*(Vec4 v) const {
  Vec4 r;
  for (int rr = 0; rr < 4; ++rr) r[rr] = at(rr, 0) * v.x + at(rr, 1) * v.y + at(rr, 2) * v.z + at(rr, 3) * v.w;
  return r;
}

Vec3 Mat4::multiplyPoint(Vec3 p) const {
  Vec4 r = *this * Vec4(p, 1.0f);
  // A zero w has no finite point, so the result is the zero vector.
  float w = r.w != 0.0f ? 1.0f / r.w : 0.0f;
  return {r.x * w, r.y * w, r.z * w};
}

// Skips the bottom row and the divide, so it matches multiplyPoint only when that row is 0, 0, 0,
// 1, as trs() builds it.
Vec3 Mat4::multiplyPoint3x4(Vec3 p) const {
  return {at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3),
          at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3),
          at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3)};
}

// Leaves out the translation column, as suits directions.
Vec3 Mat4::multiplyVector(Vec3 v) const {
  return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z, at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z,
          at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z};
}

Mat4 Mat4::transpose() const {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.at(i, j) = at(j, i);
  return r;
}

Mat4 Mat4::inverse() const {
  // Gauss-Jordan on a copy; a singular matrix yields zero.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = at(i, j);
      a[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    // Taking the largest entry in the column as pivot lets an invertible matrix with a zero on its
    // diagonal through and limits rounding error.
    int piv = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    if (std::fabs(a[piv][c]) < 1e-20) return zero();
    if (piv != c)
      for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[piv][j]);
    double inv = 1.0 / a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] *= inv;
    // Clearing the column above and below the pivot turns the left half into the identity, which
    // leaves the inverse in the right half.
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      double f = a[r][c];
      if (f == 0.0) continue;
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.at(i, j) = static_cast<float>(a[i][j + 4]);
  return r;
}

}  // namespace engine
