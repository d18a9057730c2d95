#pragma once
// Change detectors: each remembers the value it last saw and reports a real change only after it
// has recorded a first value (the first question after creation or Reset only records).
//   CheckForUpdate<T>              one plain value, compared exactly
//   CheckForTransformUpdate        a node's world position or local-to-world matrix
//   CheckForRelativeTransformUpdate  a child's transform relative to a parent

#include "gencache/arg_fields.h"
#include "platform/math.h"
#include "platform/node.h"

namespace LxGen {

template <class T>
class CheckForUpdate {
 public:
  CheckForUpdate() = default;
  // With useStartingValue the first question already compares against startingValue; without it
  // the value is stored but the detector still counts as having recorded nothing.
  CheckForUpdate(bool useStartingValue, T startingValue) : LastValue(startingValue), LastValueValid(useStartingValue) {}

  T LastValue{};
  bool LastValueValid = false;

  bool WasUpdated(const T& cur) {
    if (!LastValueValid) {
      LastValueValid = true;
      LastValue = cur;
      return false;
    }
    if (same(LastValue, cur)) return false;
    LastValue = cur;
    return true;
  }
  void SetCurrentValue(const T& val) {
    LastValue = val;
    LastValueValid = true;
  }
  void Reset() { LastValueValid = false; }

 private:
  static bool same(const T& a, const T& b) {
    if constexpr (requires { fieldEqual(a, b); })
      return fieldEqual(a, b);
    else
      return a == b;
  }
};

// The engine's matrix equality: every column, as a 4-vector, within squared distance 1e-10.
bool MatricesEqual(const engine::Mat4& a, const engine::Mat4& b);

class CheckForTransformUpdate {
 public:
  static constexpr engine::Vec3 nullvec{666, 666, 666};

  CheckForTransformUpdate() {
    prevM = engine::Mat4::zero();
    Reset();
  }

  engine::Vec3 prev = nullvec;
  engine::Mat4 prevM;

  // An absent node resets the detector and answers false.
  bool WasUpdated(const engine::Node* cur, bool onlyCheckPosition);
  bool WasUpdated(engine::Vec3 cur);
  bool WasUpdated(const engine::Mat4& cur);
  void Reset() {
    prev = nullvec;
    prevM.m[0][0] = 666;
  }
};

class CheckForRelativeTransformUpdate {
 public:
  CheckForTransformUpdate parent;
  CheckForTransformUpdate child;
  engine::Mat4 lastMat;  // identity

  bool WasUpdated(const engine::Node* childNode, const engine::Node* parentNode);
  engine::Mat4 GetRelativeTransform() const { return lastMat; }
};

}  // namespace LxGen
