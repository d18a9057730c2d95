#pragma once
// Resets every process-wide registry on construction and again on destruction. Declared as a
// fixture's first member, so it runs before the fixture's world is made and after it is gone.

#include "platform/process_state.h"

namespace test_support {

struct ProcessStateGuard {
  ProcessStateGuard() { engine::resetProcessState(); }
  ~ProcessStateGuard() { engine::resetProcessState(); }
  ProcessStateGuard(const ProcessStateGuard&) = delete;
  ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;
};

}  // namespace test_support
