/*
 * Records in a routine's task what its coroutine stack waits for, and passes control between
 * nested routines. A wait stores the suspended frame and the earliest frame or time to go on;
 * awaiting another routine makes the child current, and the child's end hands control back to its
 * parent. Frame numbers and times come from the world of the task's owner.
 */
#include "platform/routine.h"

#include <exception>
#include <string>

#include "platform/behaviour.h"
#include "platform/log.h"
#include "platform/world.h"

namespace engine {

std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
  promise_type& p = h.promise();
  // A stopped task never returns to the parent, so an exception in a nested routine ends the whole
  // stack. Returning the parent's handle resumes it directly; the no-op handle gives control back
  // to whoever resumed the task.
  if (p.parent && p.task && !p.task->stopped) {
    p.task->current = p.parent;
    return p.parent;
  }
  if (p.task) p.task->finished = true;
  return std::noop_coroutine();
}

void Routine::promise_type::unhandled_exception() {
  std::string what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::string owner = task && task->owner ? task->owner->node().name() : std::string("?");
  Log::error("Routine on '" + owner + "' ended by an exception: " + what);
  if (task) task->stopped = true;
}

std::coroutine_handle<> Routine::await_suspend(std::coroutine_handle<> awaiting) {
  // The awaiting frame is always one of ours: recover its promise through the typed handle.
  auto parent = Handle::from_address(awaiting.address());
  RoutineTask* task = parent.promise().task;
  h_.promise().task = task;
  h_.promise().parent = awaiting;
  if (task) task->current = h_;
  return h_;
}

namespace {
World* worldOf(RoutineTask* task) { return task && task->owner ? &task->owner->world() : nullptr; }

// What every wait records: the innermost suspended coroutine frame and the kind of wait. Returns the
// task's world, null for a task without an owner.
World* suspend(RoutineTask& task, std::coroutine_handle<> h, WaitKind kind) {
  task.current = h;
  task.wait = kind;
  return worldOf(&task);
}

}  // namespace

void NextFrameAwaiter::suspendOn(RoutineTask* task, std::coroutine_handle<> h) noexcept {
  if (!task) return;
  World* w = suspend(*task, h, WaitKind::NextFrame);
  task->resumeFrame = w ? w->time_.frameCount + 1 : 0;
}

void SecondsAwaiter::suspendOn(RoutineTask* task, std::coroutine_handle<> h) noexcept {
  if (!task) return;
  World* w = suspend(*task, h, WaitKind::Seconds);
  // At time 10.5, seconds(2) gives 12.5. The frame bound keeps even seconds(0) from going on
  // within the same frame.
  task->resumeFrame = w ? w->time_.frameCount + 1 : 0;
  task->resumeAt = (w ? w->time_.time : 0.0) + static_cast<double>(seconds);
}

void EndOfFrameAwaiter::suspendOn(RoutineTask* task, std::coroutine_handle<> h) noexcept {
  if (!task) return;
  World* w = suspend(*task, h, WaitKind::EndOfFrame);
  // Awaited in frame 7 before its end-of-frame stage, this gives 7; during that stage, or between
  // frames, it gives 8.
  if (w) task->resumeFrame = (w->inFrame_ && !w->inEndOfFrame_) ? w->time_.frameCount : w->time_.frameCount + 1;
}

void OperationAwaiter::suspendOn(RoutineTask* task, std::coroutine_handle<> h) noexcept {
  if (!task) return;
  World* w = suspend(*task, h, WaitKind::Operation);
  task->op = op;
  task->resumeFrame = w ? w->time_.frameCount + 1 : 0;
}

}  // namespace engine
