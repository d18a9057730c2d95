#pragma once
// Component-wise closeness of two vectors, each component its own expectation.

#include <gtest/gtest.h>

#include "platform/math.h"

namespace test_support {

inline void expectNear(engine::Vec3 a, engine::Vec3 b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace test_support
