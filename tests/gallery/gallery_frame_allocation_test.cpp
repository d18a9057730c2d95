// Once the demo gallery runs, a frame (every behaviour's update, the routines, rendering and the
// screen fades) allocates nothing. This binary's operator new counts while a test asks it to.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "host.h"
#include "startup_trace.h"
#include "gallery/gallery.h"

namespace {
bool gCounting = false;
long gAllocations = 0;
int* volatile gSink = nullptr;
}  // namespace

// Out of line, so that the compiler does not pair an inlined malloc with a free it cannot see.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

long allocationsOver(gallery_app::Host& host, int frames) {
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < frames; ++i) host.step();
  gCounting = false;
  return gAllocations;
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
  gAllocations = 0;
  gCounting = true;
  gSink = new int(3);
  gCounting = false;
  delete gSink;
  EXPECT_EQ(gAllocations, 1);
}

}  // namespace
