/*
 * Polls a node's processors and mesh base, and on a change chains their jobs, requests the last
 * and shows the first resulting mesh. UpdateStack leads: collectProcessors refreshes the ordered
 * list, the processors and then the base are asked for changes, and baseJob starts the chain that
 * each GetJob extends. The new job and result are stored only once the whole chain has succeeded.
 */
#include "gencache/mesh_stack_driver.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/log.h"
#include "platform/renderer.h"

namespace LxGen {
namespace {

void collect(const engine::Node& n, bool root, std::vector<MeshProcessor*>& out) {
  if (!root && n.getComponent<MeshStackDriver>()) return;  // a nested stack runs its own processors
  // An inactive node hides its whole subtree.
  if (!n.activeInHierarchy()) return;
  n.getComponents<MeshProcessor>(out);
  for (std::size_t i = 0; i < n.childCount(); ++i) collect(*n.child(i), false, out);
}

}  // namespace

bool MeshStackDriver::collectProcessors() {
  found_.clear();
  collect(node(), true, found_);
  // New ids continue after the highest one in use: 0, 5, 0 becomes 6, 5, 7. They are then kept, so
  // ties in Priority resolve the same way on later polls.
  int next = 0;
  for (auto* p : found_) next = std::max(next, p->CreatedId);
  for (auto* p : found_)
    if (p->CreatedId == 0) p->CreatedId = ++next;
  // Insertion sort: stable, and unlike std::stable_sort it needs no buffer (a stack has few steps).
  for (std::size_t i = 1; i < found_.size(); ++i)
    for (std::size_t j = i; j > 0 && found_[j]->CompareTo(*found_[j - 1]) < 0; --j) std::swap(found_[j], found_[j - 1]);
  // Compares the pointers in order, so a reordering counts as a change as well.
  if (found_ == processors_) return false;
  processors_.swap(found_);
  return true;
}

namespace {

LxMeshStack::IMeshGenerator* generatorOf(LxMeshStack* stack) {
  if (auto* gen = dynamic_cast<LxMeshStack::IMeshGenerator*>(stack)) return gen;
  if (stack && stack->MainSupplier) return dynamic_cast<LxMeshStack::IMeshGenerator*>(stack->MainSupplier);
  return nullptr;
}

}  // namespace

bool MeshStackDriver::baseChanged() {
  auto* stack = getComponent<LxMeshStack>();
  if (auto* gen = generatorOf(stack)) return gen->CheckForChange(&node());
  if (!stack) throw MeshStackError("no LxMeshStack on the node");
  // Compares addresses only: a supplier must hand out the same object while nothing changed, or
  // each poll rebuilds.
  if (stack->MainSupplier) return stack->MainSupplier->Request().get() != staticBaseSource_.get();
  return stack->MeshInput.get() != staticBaseSource_.get();
}

Job MeshStackDriver::baseJob() {
  auto* stack = getComponent<LxMeshStack>();
  if (auto* gen = generatorOf(stack)) return gen->GetJob(&node());
  if (!stack) throw MeshStackError("no LxMeshStack on the node");
  if (stack->MainSupplier) {
    std::shared_ptr<const MeshItem> item = stack->MainSupplier->Request();
    if (item.get() != staticBaseSource_.get() || !staticBase_) {
      // Copied before item is moved from on the next line.
      staticBaseSource_ = item;
      staticBase_ = LxGCache::GlobalCacheInstance().CreateStaticResult(std::move(item));
    }
    return staticBase_;
  }
  if (!stack->MeshInput) throw MeshStackError("the stack has no generator, supplier or MeshInput");
  if (stack->MeshInput.get() != staticBaseSource_.get() || !staticBase_) {
    staticBaseSource_ = stack->MeshInput;
    staticBase_ =
        LxGCache::GlobalCacheInstance().CreateStaticResult(std::make_shared<const MeshItem>(stack->MeshInput));
  }
  return staticBase_;
}

bool MeshStackDriver::UpdateStack(bool force) {
  const bool poll = !LxMeshStack::PlayMode || rebuildRequested_;
  if (!poll && built_ && !force) return false;
  bool changed = force || rebuildRequested_ || !built_;
  // Cleared before the work, so a request made while the steps run is kept for the next update.
  rebuildRequested_ = false;
  try {
    changed = collectProcessors() || changed;
    // Every processor is asked, so each one's detectors stay current.
    for (auto* p : processors_) changed = p->CheckForChange(&node()) || changed;
    changed = baseChanged() || changed;
    if (!changed) return false;
    Job job = baseJob();
    stepTimes_.clear();
    auto timed = [&](const Job& j, std::string name) {
      if (!RecordStepTimes) return;
      // Asked before the request, since afterwards the step would look cached.
      const bool cached = static_cast<bool>(j.Spec()->CachedResult());
      const auto t0 = std::chrono::steady_clock::now();
      j.Request();
      stepTimes_.push_back(
          {std::move(name), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cached});
    };
    timed(job, "base");
    for (auto* p : processors_) {
      job = p->GetJob(&node(), job);
      timed(job, p->node().name());
    }
    std::shared_ptr<const MeshItem> item = job.Request<MeshItem>();
    if (!item || !item->EngineMeshes) {
      engine::Log::warning("MeshStackDriver: " + node().name() + ": the stack produced no mesh");
      built_ = true;  // retried on the next change, not every frame
      return false;
    }
    // The old job is held until here, so unchanged steps can still be answered from the cache
    // while the new chain runs.
    last_ = std::move(job);
    result_ = std::move(item);
  } catch (const std::exception& e) {
    engine::Log::error("MeshStackDriver: " + node().name() + ": " + e.what());
    built_ = true;
    return false;
  }
  built_ = true;
  ++rebuilds_;
  auto* filter = getComponent<engine::MeshFilter>();
  if (!filter) filter = node().addComponent<engine::MeshFilter>();
  // An empty mesh list clears the filter and counts as a success, unlike an item without a list,
  // which is refused above.
  filter->mesh = result_->EngineMeshes->empty() ? nullptr : result_->EngineMeshes->front();
  return true;
}

}  // namespace LxGen
