/*
 * Turns a text anchor into its pivot by arithmetic on the enum's row-by-row order.
 */
#include "platform/text_mesh.h"

namespace engine {

Vec2 anchorPivot(TextAnchor anchor) {
  int i = static_cast<int>(anchor);
  if (i < 0 || i > static_cast<int>(TextAnchor::LowerRight)) return {0.0f, 1.0f};
  // MiddleRight is 5: column 2, row 1, giving (1, 0.5).
  return {static_cast<float>(i % 3) * 0.5f, 1.0f - static_cast<float>(i / 3) * 0.5f};
}

}  // namespace engine
