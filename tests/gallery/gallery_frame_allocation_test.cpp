// Once the demo gallery runs, a frame (every behaviour's update, the routines, rendering and the
// screen fades) allocates nothing. This program links the allocation counter, which replaces the
// global operator new.

#include <gtest/gtest.h>

#include "gallery/gallery.h"
#include "host.h"
#include "startup_trace.h"
#include "support/alloc_counter.h"

namespace {

long allocationsOver(gallery_app::Host& host, int frames) {
  alloc_counter::Scope counting;
  for (int i = 0; i < frames; ++i) host.step();
  return static_cast<long>(counting.finish());
}

TEST(GalleryFrameAllocations, NoneAfterStartUp) {
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  const auto r = gallery_app::runStartup(host, 60.0, nullptr);
  ASSERT_EQ(r.outcome, gallery_app::StartupOutcome::Running);
  // Warm-up: buffers that grow on their first use after start-up.
  for (int i = 0; i < 60; ++i) host.step();
  EXPECT_EQ(allocationsOver(host, 300), 0);
}

TEST(GalleryFrameAllocations, NoneWhileTheFailedGalleryWaits) {
  demo::DemoOptions o;
  o.broken = true;
  gallery_app::Host host(60.0f, o);
  const auto r = gallery_app::runStartup(host, 60.0, nullptr);
  ASSERT_EQ(r.outcome, gallery_app::StartupOutcome::Failed);
  for (int i = 0; i < 60; ++i) host.step();
  EXPECT_EQ(allocationsOver(host, 300), 0);
}

TEST(GalleryFrameAllocations, TheCounterSeesAllocations) {
  alloc_counter::Scope counting;
  int* volatile p = new int(3);  // volatile: the allocation may not be elided
  const std::size_t n = counting.finish();
  delete p;
  EXPECT_EQ(n, 1u);
}

}  // namespace
