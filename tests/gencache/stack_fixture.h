#pragma once
// Shared set-up of the mesh-stack tests: a world to hang nodes on, a clean shared cache and log,
// small meshes, and a helper that runs one processor step over a mesh.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gencache/lx_gcache.h"
#include "gencache/lx_mesh_stack.h"
#include "platform/log.h"
#include "platform/world.h"

namespace gencache_test {

using LxGen::Job;
using LxGen::LxGCache;
using LxGen::MeshItem;

// A w × h grid of points in the xy plane from (0, 0) to (w - 1, h - 1), with UVs and two triangles
// per cell.
inline std::shared_ptr<engine::Mesh> gridMesh(int w, int h) {
  auto m = std::make_shared<engine::Mesh>();
  std::vector<engine::Vec2> uv;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      m->vertices.emplace_back(float(x), float(y), 0.0f);
      uv.emplace_back(float(x) / float(w - 1), float(y) / float(h - 1));
    }
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      int a = y * w + x;
      m->triangles.insert(m->triangles.end(), {a, a + w, a + 1, a + w, a + w + 1, a + 1});
    }
  m->setUv(0, uv);
  return m;
}

inline std::size_t processLines(const std::string& cls) { return engine::Log::count(cls + " Process"); }

struct StackFixture : ::testing::Test {
  engine::World world;
  engine::Node* stack = nullptr;

  void SetUp() override {
    LxGen::LxMeshStack::DoLog = true;
    LxGen::LxMeshStack::PlayMode = false;
    LxGCache::GlobalCacheInstance().ResetEntriesForTests();
    engine::Log::clear();
    stack = world.createNode("Stack");
  }
  void TearDown() override { LxGCache::GlobalCacheInstance().ResetEntriesForTests(); }

  // One step of `p` over the meshes, as the stack runs it.
  std::shared_ptr<const MeshItem> runStep(LxGen::MeshProcessor& p, std::vector<std::shared_ptr<engine::Mesh>> meshes) {
    Job in = LxGCache::GlobalCacheInstance().CreateStaticResult(std::make_shared<const MeshItem>(std::move(meshes)));
    return p.GetJob(stack, in).Request<MeshItem>();
  }
  std::shared_ptr<const MeshItem> runStep(LxGen::MeshProcessor& p, std::shared_ptr<engine::Mesh> mesh) {
    return runStep(p, std::vector{std::move(mesh)});
  }
};

}  // namespace gencache_test
