#pragma once
// Engine math types, single precision, with the engine's semantics:
// - vector == is tolerant (squared distance below 9.99999944e-11); exactEquals is bitwise-value equality;
// - Euler angles are degrees, applied roll about z, then pitch about x, then yaw about y;
// - normalising a vector of length 1e-5 or less yields zero;
// - lerps clamp their fraction to 0..1, the Unclamped variants do not.
// Coordinates are left-handed: x right, y up, z forward.

#include <cmath>
#include <cstdint>

namespace engine {

inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kDeg2Rad = kPi / 180.0f;
inline constexpr float kRad2Deg = 180.0f / kPi;
inline constexpr float kEpsilonNormal = 1e-5f;
inline constexpr float kVectorEqualSqr = 9.99999944e-11f;

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float lerpf(float a, float b, float t) { return a + (b - a) * clamp01(t); }
inline float lerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
// Fraction of value between a and b, clamped to 0..1; 0 when a == b.
inline float inverseLerp(float a, float b, float v) { return a != b ? clamp01((v - a) / (b - a)) : 0.0f; }
// Interpolation from `from` to `to` along the Hermite curve 3t^2-2t^3, with t clamped to 0..1 (not
// the edge function smoothstep(edge0, edge1, x) of the toolkit's Util::Smoothstep).
float hermiteLerp(float from, float to, float t);
// Shortest signed difference between two angles in degrees, in -180..180.
float deltaAngle(float current, float target);
// t wrapped into 0..length (the result keeps no sign).
float repeat(float t, float length);
float moveTowards(float current, float target, float maxDelta);
// Rounds halves to the nearest even integer.
float roundToEven(float v);
inline int roundToInt(float v) { return static_cast<int>(roundToEven(v)); }
inline float sign(float v) { return v >= 0.0f ? 1.0f : -1.0f; }
bool approximately(float a, float b);

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  float& operator[](int i) { return i == 0 ? x : y; }
  float operator[](int i) const { return i == 0 ? x : y; }
  Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  Vec2 operator-() const { return {-x, -y}; }
  Vec2 operator*(float s) const { return {x * s, y * s}; }
  Vec2 operator/(float s) const { return {x / s, y / s}; }
  Vec2& operator+=(Vec2 o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  Vec2& operator-=(Vec2 o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  Vec2& operator*=(float s) {
    x *= s;
    y *= s;
    return *this;
  }
  bool operator==(Vec2 o) const;
  bool operator!=(Vec2 o) const { return !(*this == o); }
  float sqrMagnitude() const { return x * x + y * y; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  Vec2 normalized() const;
  static float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
  static float distance(Vec2 a, Vec2 b) { return (a - b).magnitude(); }
  static Vec2 lerp(Vec2 a, Vec2 b, float t) {
    t = clamp01(t);
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  }
  static Vec2 scale(Vec2 a, Vec2 b) { return {a.x * b.x, a.y * b.y}; }
  static constexpr Vec2 zero() { return {0, 0}; }
  static constexpr Vec2 one() { return {1, 1}; }
};
inline Vec2 operator*(float s, Vec2 v) { return v * s; }
inline bool exactEquals(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }

struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3() = default;
  constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  constexpr Vec3(Vec2 v) : x(v.x), y(v.y), z(0) {}
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator-() const { return {-x, -y, -z}; }
  Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vec3& operator+=(Vec3 o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  Vec3& operator-=(Vec3 o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  Vec3& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  Vec3& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
  bool operator==(Vec3 o) const;
  bool operator!=(Vec3 o) const { return !(*this == o); }
  explicit operator Vec2() const { return {x, y}; }
  float sqrMagnitude() const { return x * x + y * y + z * z; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  Vec3 normalized() const;
  static float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  static Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
  static float distance(Vec3 a, Vec3 b) { return (a - b).magnitude(); }
  static Vec3 lerp(Vec3 a, Vec3 b, float t) { return lerpUnclamped(a, b, clamp01(t)); }
  static Vec3 lerpUnclamped(Vec3 a, Vec3 b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
  }
  static Vec3 scale(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  static Vec3 min(Vec3 a, Vec3 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)}; }
  static Vec3 max(Vec3 a, Vec3 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}; }
  // Unsigned angle between two vectors in degrees (0 when either is too short).
  static float angle(Vec3 from, Vec3 to);
  static Vec3 project(Vec3 v, Vec3 onNormal);
  static Vec3 projectOnPlane(Vec3 v, Vec3 planeNormal);
  static Vec3 moveTowards(Vec3 current, Vec3 target, float maxDelta);
  static Vec3 clampMagnitude(Vec3 v, float maxLength);
  static constexpr Vec3 zero() { return {0, 0, 0}; }
  static constexpr Vec3 one() { return {1, 1, 1}; }
  static constexpr Vec3 up() { return {0, 1, 0}; }
  static constexpr Vec3 down() { return {0, -1, 0}; }
  static constexpr Vec3 right() { return {1, 0, 0}; }
  static constexpr Vec3 left() { return {-1, 0, 0}; }
  static constexpr Vec3 forward() { return {0, 0, 1}; }
  static constexpr Vec3 back() { return {0, 0, -1}; }
};
inline Vec3 operator*(float s, Vec3 v) { return v * s; }
inline bool exactEquals(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr Vec4() = default;
  constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr Vec4(Vec3 v, float w_ = 0) : x(v.x), y(v.y), z(v.z), w(w_) {}
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  Vec4 operator+(Vec4 o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
  Vec4 operator-(Vec4 o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
  Vec4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
  Vec4 operator/(float s) const { return {x / s, y / s, z / s, w / s}; }
  bool operator==(Vec4 o) const;
  bool operator!=(Vec4 o) const { return !(*this == o); }
  explicit operator Vec3() const { return {x, y, z}; }
  static float dot(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
  static Vec4 lerp(Vec4 a, Vec4 b, float t) {
    t = clamp01(t);
    return a + (b - a) * t;
  }
};
inline bool exactEquals(Vec4 a, Vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
  float& operator[](int i) { return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a)); }
  float operator[](int i) const { return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a)); }
  Color operator+(Color o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  Color operator-(Color o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
  Color operator*(Color o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
  Color operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
  Color operator/(float s) const { return {r / s, g / s, b / s, a / s}; }
  // Colours compare as 4-vectors, tolerantly.
  bool operator==(Color o) const;
  bool operator!=(Color o) const { return !(*this == o); }
  explicit operator Vec4() const { return {r, g, b, a}; }
  static Color lerp(Color a, Color b, float t) {
    t = clamp01(t);
    return a + (b - a) * t;
  }
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  static constexpr Color red() { return {1, 0, 0, 1}; }
  static constexpr Color green() { return {0, 1, 0, 1}; }
  static constexpr Color blue() { return {0, 0, 1, 1}; }
  static constexpr Color gray() { return {0.5f, 0.5f, 0.5f, 1}; }
};
inline Color operator*(float s, Color c) { return c * s; }
inline bool exactEquals(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr Rect() = default;
  constexpr Rect(float x_, float y_, float w_, float h_) : x(x_), y(y_), width(w_), height(h_) {}
  float xMin() const { return x; }
  float yMin() const { return y; }
  float xMax() const { return x + width; }
  float yMax() const { return y + height; }
  Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  bool contains(Vec2 p) const { return p.x >= xMin() && p.x < xMax() && p.y >= yMin() && p.y < yMax(); }
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  constexpr Quat() = default;
  constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  static constexpr Quat identity() { return {0, 0, 0, 1}; }
  // Roll about z, then pitch about x, then yaw about y; degrees.
  static Quat euler(float pitchX, float yawY, float rollZ);
  static Quat euler(Vec3 e) { return euler(e.x, e.y, e.z); }
  static Quat angleAxis(float degrees, Vec3 axis);
  // Rotation that turns forward (0,0,1) to `forward` with `up` as close to up as possible.
  static Quat lookRotation(Vec3 forward, Vec3 up = Vec3::up());
  static Quat fromToRotation(Vec3 from, Vec3 to);
  static Quat inverse(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
  static float dot(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
  // Angle in degrees between two rotations.
  static float angle(Quat a, Quat b);
  // Component-wise blend along the shorter way, normalised; t clamped to 0..1.
  static Quat lerp(Quat a, Quat b, float t);
  static Quat lerpUnclamped(Quat a, Quat b, float t);
  static Quat slerp(Quat a, Quat b, float t);
  static Quat rotateTowards(Quat from, Quat to, float maxDegrees);
  Quat normalized() const;
  // Euler angles in degrees, each in 0..360, such that euler(result) reproduces this rotation.
  Vec3 eulerAngles() const;
  Quat operator*(Quat o) const;
  Vec3 operator*(Vec3 v) const;
  // Rotations compare equal when |dot| is within 1e-6 of 1 (q and -q are the same rotation).
  bool operator==(Quat o) const;
  bool operator!=(Quat o) const { return !(*this == o); }
};
inline bool exactEquals(Quat a, Quat b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// True when no component is infinite or NaN.
inline bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
inline bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Column-major 4x4 matrix: m[col][row]. Transforming a point divides by w.
struct Mat4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  static Mat4 identity() { return Mat4{}; }
  static Mat4 zero();
  static Mat4 trs(Vec3 t, Quat r, Vec3 s);
  static Mat4 translate(Vec3 t) { return trs(t, Quat::identity(), Vec3::one()); }
  static Mat4 rotate(Quat r) { return trs(Vec3::zero(), r, Vec3::one()); }
  static Mat4 scale(Vec3 s) { return trs(Vec3::zero(), Quat::identity(), s); }
  // Left-handed perspective projection (fov in degrees, vertical) mapping view z forward to clip space.
  static Mat4 perspective(float fovDeg, float aspect, float zNear, float zFar);
  float& at(int row, int col) { return m[col][row]; }
  float at(int row, int col) const { return m[col][row]; }
  Mat4 operator*(const Mat4& o) const;
  Vec4 operator*(Vec4 v) const;
  Vec3 multiplyPoint(Vec3 p) const;
  Vec3 multiplyPoint3x4(Vec3 p) const;
  Vec3 multiplyVector(Vec3 v) const;
  Mat4 inverse() const;
  Mat4 transpose() const;
  Vec3 getPosition() const { return {m[3][0], m[3][1], m[3][2]}; }
};

struct Ray {
  Vec3 origin;
  Vec3 direction;  // normalised on construction
  Ray() = default;
  Ray(Vec3 o, Vec3 d) : origin(o), direction(d.normalized()) {}
  Vec3 getPoint(float distance) const { return origin + direction * distance; }
};

struct Bounds {
  Vec3 center;
  Vec3 extents;
  Bounds() = default;
  Bounds(Vec3 c, Vec3 size) : center(c), extents(size * 0.5f) {}
  Vec3 size() const { return extents * 2.0f; }
  Vec3 min() const { return center - extents; }
  Vec3 max() const { return center + extents; }
  void setMinMax(Vec3 mn, Vec3 mx) {
    extents = (mx - mn) * 0.5f;
    center = mn + extents;
  }
  void encapsulate(Vec3 p) { setMinMax(Vec3::min(min(), p), Vec3::max(max(), p)); }
  bool contains(Vec3 p) const;
  // Distance along the ray to the box entry, or false when missed.
  bool intersectRay(const Ray& r, float* distance) const;
};

}  // namespace engine
