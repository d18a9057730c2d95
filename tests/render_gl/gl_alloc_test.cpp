// A steady frame of the demo gallery drawn by the OpenGL backend allocates nothing.

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "host.h"
#include "input/vr_input.h"
#include "startup_trace.h"
#include "support/alloc_counter.h"
#include "tour.h"

namespace {

TEST(GlAllocation, ASteadyDrawnGalleryFrameAllocatesNothing) {
  for (gallery_app::Device device : {gallery_app::Device::Phone, gallery_app::Device::Cardboard}) {
    SCOPED_TRACE(gallery_app::toString(device));
    // Input state is static, so the second device would otherwise start with what the first one
    // left.
    Luxmere::VRInput::ResetState();
    gallery_app::Host host(60.0f, demo::DemoOptions{});
    gl_test::Offscreen gl(96, 54);
    ASSERT_TRUE(gl.ok());
    gl.attach(host.world());
    gallery_app::setupDevice(host.world(), device);
    bool pending = true;
    host.setFeed([&](engine::World& w, float) { gallery_app::finishDeviceSetup(w, device, pending); });
    ASSERT_EQ(gallery_app::runStartup(host, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
    // Lets first-time allocations and uploads happen before the counter starts.
    for (int i = 0; i < 120; ++i) host.step();
    alloc_counter::Scope scope;
    for (int i = 0; i < 60; ++i) host.step();
    EXPECT_EQ(scope.finish(), 0u);
    EXPECT_EQ(gl.backend->lastFrame().meshUploads + gl.backend->lastFrame().textureUploads, 0);
    // Zero allocations would mean little if nothing were drawn, so the last frame must also have
    // issued more than five draw calls.
    EXPECT_GT(gl.backend->lastFrame().drawCalls, 5);
    // gl is declared after host and is therefore destroyed first, so it leaves the world while
    // both still exist.
    gl.detach(host.world());
  }
}

}  // namespace
