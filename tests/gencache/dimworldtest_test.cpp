/*
 * Runs the sphere process through Test and by a direct call, checking the log, the mesh and the
 * reported size.
 */
#include "gencache/dimworldtest.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace {

TEST(Dimworldtest, RunsThePrivateSphereProcess) {
  engine::Log::clear();
  // Read before the object exists, so a registration in its constructor would show as well.
  const auto processes = LxGen::LxGCache::GlobalCacheInstance().ProcessCount();
  LxGen::Dimworldtest t;
  t.Test();
  EXPECT_EQ(engine::Log::count("hi 3"), 1u);
  EXPECT_EQ(LxGen::LxGCache::GlobalCacheInstance().ProcessCount(), processes);  // a private cache
  LxGen::ProcessMetrics m;
  EXPECT_EQ(t.GenerateSphere(LxGen::Dimworldtest::GenerateSphereArgs(1.5f), 4, m)->vertexCount(), 6u);
  EXPECT_EQ(m.ByteSize, 4);
}

}  // namespace
