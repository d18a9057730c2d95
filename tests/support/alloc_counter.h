#pragma once
// Counts heap allocations made while a scope is armed, on the thread that armed it (background
// workers are not the frame's business); peak bytes count every thread's. A test program that links
// luxmere_alloc_counter has its global operator new replaced to do the counting, so allocation tests
// live in programs of their own.

#include <cstddef>

namespace alloc_counter {

void arm();
// Allocations since arm(); counting stops.
std::size_t disarm();
// The most bytes allocated through operator new and live at once since the last arm(), above
// what was live at arm() (usable sizes as malloc reports them). Reads the figure; counting goes on.
std::size_t peakBytes();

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
