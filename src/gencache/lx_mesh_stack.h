#pragma once
// The mesh stack: a node that owns a generated mesh, built from a base (a generator, a supplier or
// an authored mesh) through an ordered list of processors. Each step is a job of the generation
// cache whose input is the previous step's job, so unchanged steps are answered from the cache.
// The driver that runs a stack is MeshStackDriver (mesh_stack_driver.h).

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "gencache/lx_gcache.h"
#include "platform/behaviour.h"
#include "platform/mesh.h"

namespace LxGen {

// Misuse of the stack's operations (a missing stack node, handle node or mesh).
class MeshStackError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class LxMeshStack : public engine::Behaviour {
 public:
  // The value that flows between steps: one mesh per input mesh, in order. Results are shared and
  // read-only: a step that changes a mesh works on a copy.
  class MeshItem {
   public:
    MeshItem() = default;
    explicit MeshItem(std::vector<std::shared_ptr<engine::Mesh>> meshes) : EngineMeshes(std::move(meshes)) {}
    explicit MeshItem(std::shared_ptr<engine::Mesh> mesh) : EngineMeshes(std::vector{std::move(mesh)}) {}
    std::optional<std::vector<std::shared_ptr<engine::Mesh>>> EngineMeshes;
  };

  class MeshProcessor : public engine::Behaviour {
   public:
    int Priority = 0;
    int CreatedId = 0;
    // Lowest Priority first, then lowest CreatedId.
    virtual int CompareTo(const MeshProcessor& other) const;
    virtual bool CheckForChange(const engine::Node* meshStack) = 0;
    virtual Job GetJob(const engine::Node* meshStack, const Job& input) = 0;
  };

  class IMeshGenerator {
   public:
    virtual ~IMeshGenerator() = default;
    virtual bool CheckForChange(const engine::Node* meshStack) = 0;
    virtual Job GetJob(const engine::Node* meshStack) = 0;
  };

  class IMeshSupplier {
   public:
    virtual ~IMeshSupplier() = default;
    virtual std::shared_ptr<const MeshItem> Request() = 0;
  };

  // Every process function logs "<class> Process" while this is set.
  static inline bool DoLog = true;
  // True in the running application: processors then answer no change and consult nothing. The
  // authoring tools (and tests) run with it false.
  static inline bool PlayMode = false;

  std::shared_ptr<engine::Mesh> MeshInput;
  IMeshSupplier* MainSupplier = nullptr;

  void SetMainInput(std::shared_ptr<const MeshItem>) {}
  void SetMainInputSupplier(IMeshSupplier* m) { MainSupplier = m; }

  // ByteSize = 48 bytes per vertex over all meshes; the item holds the array itself. Throws
  // MeshStackError for an absent mesh.
  static std::shared_ptr<const MeshItem> CreateMeshItemAndCalcMetrics(std::vector<std::shared_ptr<engine::Mesh>> meshes,
                                                                      ProcessMetrics& outMetrics);
  // The meshes of an input item; throws MeshStackError when the item has no mesh array.
  static const std::vector<std::shared_ptr<engine::Mesh>>& InputMeshes(const MeshItem& item, const char* who);
};

using MeshItem = LxMeshStack::MeshItem;
using MeshProcessor = LxMeshStack::MeshProcessor;

}  // namespace LxGen
