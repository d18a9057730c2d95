#pragma once
// Stepwise routines: C++20 coroutines owned by a behaviour and resumed by the world.
//
//   Routine Fade::run() {
//     co_await nextFrame();          // after the updates of the next frame
//     co_await seconds(2.0f);        // after the updates of the first frame with time >= now + 2
//     co_await endOfFrame();         // after rendering of this frame
//     co_await op;                   // after the updates of the first later frame where op->isDone()
//     co_await otherRoutine();       // runs a nested routine to its end
//   }
//
// A routine runs synchronously from startRoutine until its first wait. It stops when its behaviour's
// node becomes inactive, when its behaviour is destroyed, or by stopRoutine. Waits on seconds use the
// world's scaled clock, read once per frame. Do not write capturing lambdas as coroutines: their
// captures die at the first suspension; pass values as parameters of a member or free function.

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "platform/std_coroutine.h"

namespace engine {

class AsyncOperation;
struct RoutineTask;

enum class WaitKind { None, NextFrame, Seconds, EndOfFrame, Operation };

class Routine {
 public:
  struct promise_type {
    RoutineTask* task = nullptr;
    std::coroutine_handle<> parent;  // the routine awaiting this one, if nested
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { reset(); }

  bool valid() const { return static_cast<bool>(h_); }
  Handle release() { return std::exchange(h_, {}); }

  // Awaiting a routine runs it as a nested step of the awaiting one.
  bool await_ready() const noexcept { return !h_ || h_.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting);
  void await_resume() noexcept {}

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

// One task per started routine: the stack of nested coroutine frames and what it waits for.
struct RoutineTask {
  std::uint64_t id = 0;
  class Behaviour* owner = nullptr;
  Routine::Handle root;
  std::coroutine_handle<> current;  // innermost suspended frame
  WaitKind wait = WaitKind::None;
  double resumeAt = 0.0;         // Seconds
  std::int64_t resumeFrame = 0;  // NextFrame / Operation / Seconds: not before this frame
  std::shared_ptr<AsyncOperation> op;
  bool finished = false;
  bool stopped = false;
};

// The awaiters, one per kind of wait, share one shape: never ready, suspend by recording in the
// routine's task what it waits for (Wait::suspendOn, defined with the world), resume with nothing.
// A routine's promise carries its task; a task of null (a coroutine not started as a routine)
// records nothing.
template <class Wait>
struct RoutineAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) noexcept {
    static_cast<Wait*>(this)->suspendOn(h.promise().task, h);
  }
  void await_resume() const noexcept {}
};

struct NextFrameAwaiter : RoutineAwaiter<NextFrameAwaiter> {
  void suspendOn(RoutineTask* task, std::coroutine_handle<> h) noexcept;
};

struct SecondsAwaiter : RoutineAwaiter<SecondsAwaiter> {
  explicit SecondsAwaiter(float s) : seconds(s) {}
  float seconds;
  void suspendOn(RoutineTask* task, std::coroutine_handle<> h) noexcept;
};

struct EndOfFrameAwaiter : RoutineAwaiter<EndOfFrameAwaiter> {
  void suspendOn(RoutineTask* task, std::coroutine_handle<> h) noexcept;
};

struct OperationAwaiter : RoutineAwaiter<OperationAwaiter> {
  explicit OperationAwaiter(std::shared_ptr<AsyncOperation> o) : op(std::move(o)) {}
  std::shared_ptr<AsyncOperation> op;
  void suspendOn(RoutineTask* task, std::coroutine_handle<> h) noexcept;
};

inline NextFrameAwaiter nextFrame() { return {}; }
inline SecondsAwaiter seconds(float s) { return SecondsAwaiter(s); }
inline EndOfFrameAwaiter endOfFrame() { return {}; }
template <class Op>
OperationAwaiter operation(std::shared_ptr<Op> op) {
  return OperationAwaiter(std::move(op));
}

// Identifies a started routine for stopRoutine; 0 is "none".
struct RoutineId {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  bool operator==(const RoutineId&) const = default;
};

}  // namespace engine
