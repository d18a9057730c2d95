#pragma once
// The older stack driver and the placeholder and marker components of the stack. None of them
// carries behaviour: they exist so that authored stacks that name them load.

#include <memory>

#include "gencache/lx_mesh_stack.h"

namespace LxGen {

class MeshStackCore : public engine::Behaviour {
 public:
  class IMeshGenerator {
   public:
    virtual ~IMeshGenerator() = default;
    virtual void ForceMeshGeneration() = 0;
    virtual void InvalidateMesh() = 0;
  };
  static void ForceMeshGeneration(engine::Node*) {}
  static void InvalidateMesh(engine::Node*) {}
  static std::shared_ptr<engine::Mesh> ProcessStack(engine::Node*, std::shared_ptr<engine::Mesh> mesh) { return mesh; }
};

class LxDeepCombineMeshes : public engine::Behaviour,
                            public MeshStackCore::IMeshGenerator,
                            public LxMeshStack::IMeshSupplier {
 public:
  void ForceMeshGeneration() override {}
  void InvalidateMesh() override {}
  std::shared_ptr<const MeshItem> Request() override { return std::make_shared<const MeshItem>(); }
};

class MeshStack_BendAndDeform : public engine::Behaviour {};
class MeshStack_Slice : public engine::Behaviour {};
class MeshStack_UVMap : public engine::Behaviour {};
class MeshStack_VertexColorFromImage : public engine::Behaviour {};
class LxMeshStack_SplitByUV : public engine::Behaviour {};
class LxMeshStack_VertexColorFromMap : public engine::Behaviour {};

}  // namespace LxGen
