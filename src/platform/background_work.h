#pragma once
// Work for worker threads: a pure computation whose result a frame would otherwise wait for (an
// asset made from data the work holds and nobody changes meanwhile). submit() queues it; done()
// tells, without waiting, whether it has run; wait() returns its result, running it on the caller's
// thread when no worker has started it. Results are read on the thread that submitted the work.
//
// Builds without threads (the browser) run each piece of work when done() or wait() is first asked.

#include <functional>
#include <memory>

namespace engine {

class BackgroundWork {
 public:
  struct Job;
  using Handle = std::shared_ptr<Job>;
  using Work = std::function<std::shared_ptr<void>()>;

  static Handle submit(Work work);
  static bool done(const Handle& job);
  static std::shared_ptr<void> wait(const Handle& job);

  // Workers (0: every piece of work runs where it is waited for).
  static void configure(int workers);
};

}  // namespace engine
