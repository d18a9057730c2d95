/*
 * Reports whether a position, a matrix or one node's pose relative to another differs from a
 * remembered value. That value is replaced only when a change is reported or nothing was stored
 * yet, so slow drift adds up until it passes the tolerance.
 */
#include "gencache/change_detectors.h"

#include "toolkit/lx_math.h"

namespace LxGen {

bool MatricesEqual(const engine::Mat4& a, const engine::Mat4& b) {
  for (int c = 0; c < 4; ++c) {
    float d = 0;
    for (int r = 0; r < 4; ++r) {
      const float e = a.m[c][r] - b.m[c][r];
      d += e * e;
    }
    // The negated test makes a NaN count as a difference.
    if (!(d < 9.99999944e-11f)) return false;
  }
  return true;
}

bool CheckForTransformUpdate::WasUpdated(const engine::Node* cur, bool onlyCheckPosition) {
  if (!cur) {
    Reset();
    return false;
  }
  if (onlyCheckPosition) return WasUpdated(cur->position());
  return WasUpdated(cur->localToWorldMatrix());
}

bool CheckForTransformUpdate::WasUpdated(engine::Vec3 cur) {
  if (prev == nullvec) {
    prev = cur;
    return false;
  }
  if (prev != cur) {
    prev = cur;
    return true;
  }
  return false;
}

bool CheckForTransformUpdate::WasUpdated(const engine::Mat4& cur) {
  // This value marks that no matrix is stored yet, so the first one is remembered without
  // reporting a change.
  if (prevM.m[0][0] == 666.0f) {
    prevM = cur;
    return false;
  }
  if (!MatricesEqual(prevM, cur)) {
    prevM = cur;
    return true;
  }
  return false;
}

bool CheckForRelativeTransformUpdate::WasUpdated(const engine::Node* childNode, const engine::Node* parentNode) {
  if (!childNode || !parentNode) {
    if (!MatricesEqual(lastMat, engine::Mat4::identity())) {
      lastMat = engine::Mat4::identity();
      return true;
    }
    return false;
  }
  bool changed = parent.WasUpdated(parentNode, false);
  if (!changed) changed = child.WasUpdated(childNode, false);
  if (!changed) return false;
  const engine::Mat4 r = parentNode->localToWorldMatrix().inverse() * childNode->localToWorldMatrix();
  // When parent and child move together both matrices change but r stays the same, so nothing is
  // reported.
  if (!LxHelpers::LxMath::Approximately(r, lastMat, 0.005f)) {
    lastMat = r;
    return true;
  }
  return false;
}

}  // namespace LxGen
