#pragma once
// Counts heap allocations made while a scope is armed. The test executable that includes
// alloc_counter.cpp replaces the global operator new to do the counting.

#include <cstddef>

namespace alloc_counter {

void arm();
// Allocations since arm(); counting stops.
std::size_t disarm();

class Scope {
 public:
  Scope() { arm(); }
  ~Scope() {
    if (!done_) disarm();
  }
  std::size_t finish() {
    done_ = true;
    return disarm();
  }

 private:
  bool done_ = false;
};

}  // namespace alloc_counter
