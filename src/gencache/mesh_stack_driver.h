#pragma once
// MeshStackDriver: runs the mesh stack of its node. It finds the stack's processors (on the node
// and below it, not inside nested stacks), orders them by CompareTo, gives those without one a
// CreatedId, and rebuilds when a processor or the generator reports a change (polled every frame
// outside play mode; in play mode only after RequestRebuild). A rebuild chains the jobs from the
// base (the node's generator, else its MainSupplier, else MeshInput), requests the last one and puts
// the first resulting mesh into the node's MeshFilter, adding one if needed.
//
// Holding the last job keeps the whole chain cached, so an edit of one processor recomputes that
// step and the ones after it only. A failing step is logged and leaves the previous mesh in place.

#include <memory>
#include <string>
#include <vector>

#include "gencache/lx_mesh_stack.h"

namespace LxGen {

class MeshStackDriver : public engine::Behaviour {
 public:
  // The next update rebuilds, in play mode too.
  void RequestRebuild() { rebuildRequested_ = true; }
  // Polls for changes and rebuilds when needed (or when `force`); true when a rebuild succeeded.
  bool UpdateStack(bool force = false);

  // With RecordStepTimes set, a rebuild requests the steps one by one and times each: the base
  // first, then the processors in order.
  struct StepTime {
    std::string name;
    double seconds = 0;
    bool cached = false;  // answered from the cache
  };
  bool RecordStepTimes = false;
  const std::vector<StepTime>& LastStepTimes() const { return stepTimes_; }

  const Job& LastJob() const { return last_; }
  std::shared_ptr<const MeshItem> Result() const { return result_; }
  const std::vector<MeshProcessor*>& Processors() const { return processors_; }
  int RebuildCount() const { return rebuilds_; }

 protected:
  void start() override { UpdateStack(true); }
  void update() override { UpdateStack(false); }

 private:
  bool collectProcessors();  // true when the ordered list changed
  bool baseChanged();        // asks the generator, or compares the supplied or authored mesh
  Job baseJob();
  bool rebuild();

  std::vector<MeshProcessor*> processors_;
  std::vector<MeshProcessor*> found_;  // reused by every poll, so polling allocates nothing
  std::vector<StepTime> stepTimes_;
  Job last_;
  Job staticBase_;
  std::shared_ptr<const void> staticBaseSource_;  // held, so its address cannot be reused
  std::shared_ptr<const MeshItem> result_;
  bool rebuildRequested_ = false;
  bool built_ = false;
  int rebuilds_ = 0;
};

}  // namespace LxGen
