/*
 * Runs each submitted job at most once, either on a pool thread or on the thread that asks for its
 * result. A job moves from Queued to Running to Done, and whoever makes the first move runs it.
 * With threads, that move, the result and the queue are guarded by the pool's mutex, which is
 * released while the work itself runs. Without threads, the first done() or wait() runs the job on
 * the spot.
 */
#include "platform/background_work.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <utility>
#include <vector>

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define LUXMERE_BACKGROUND_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace engine {

enum class JobState { Queued, Running, Done };

struct BackgroundWork::Job {
  Work work;
  std::shared_ptr<void> result;
  JobState state = JobState::Queued;
};

namespace {

// Runs the work and keeps what it made; work that throws makes nothing.
std::shared_ptr<void> runWork(BackgroundWork::Work& work) {
  try {
    return work();
  } catch (const std::exception&) {
    return nullptr;
  }
}

#ifdef LUXMERE_BACKGROUND_THREADS

class Pool {
 public:
  ~Pool() { stop(); }

  void configure(int workers) {
    stop();
    std::lock_guard lock(m_);
    wanted_ = std::max(0, workers);
  }

  void submit(const BackgroundWork::Handle& job) {
    std::lock_guard lock(m_);
    // With no workers the job stays Queued, so done() keeps answering false until somebody calls
    // wait().
    if (wanted_ == 0) return;  // runs where it is waited for
    queue_.push_back(job);
    if (threads_.empty() && !stopping_)
      for (int i = 0; i < wanted_; ++i) threads_.emplace_back([this] { work(); });
    wake_.notify_one();
  }

  bool done(const BackgroundWork::Handle& job) {
    std::lock_guard lock(m_);
    return job->state == JobState::Done;
  }

  std::shared_ptr<void> wait(const BackgroundWork::Handle& job) {
    std::unique_lock lock(m_);
    if (job->state == JobState::Queued) {
      // Not started: it runs here, and the workers skip it.
      job->state = JobState::Running;
      lock.unlock();
      std::shared_ptr<void> r = runWork(job->work);
      lock.lock();
      finish(*job, std::move(r));
    }
    done_.wait(lock, [&] { return job->state == JobState::Done; });
    return job->result;
  }

  void reset() { configure(wanted_); }

 private:
  void finish(BackgroundWork::Job& job, std::shared_ptr<void> result) {
    job.result = std::move(result);
    // Releases whatever the work captured, even if the handle is kept for long; this happens with
    // m_ held.
    job.work = nullptr;
    job.state = JobState::Done;
    done_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(m_);
      // Set under the lock, so a worker between testing its wait condition and going to sleep
      // cannot miss the wake-up.
      stopping_ = true;
    }
    wake_.notify_all();
    // Joined without holding m_, because a worker in the middle of a job needs the lock to record
    // its result before it can leave.
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard lock(m_);
    stopping_ = false;
    // Work nobody ran is run by whoever waits for it.
    queue_.clear();
  }

  void work() {
    std::unique_lock lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      BackgroundWork::Handle job = std::move(queue_.front());
      queue_.pop_front();
      // wait() claims a job without taking it out of the queue, so a job found here may already be
      // running or done.
      if (job->state != JobState::Queued) continue;
      job->state = JobState::Running;
      lock.unlock();
      std::shared_ptr<void> r = runWork(job->work);
      lock.lock();
      finish(*job, std::move(r));
    }
  }

  std::mutex m_;
  std::condition_variable wake_, done_;
  std::deque<BackgroundWork::Handle> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  // One less than the core count, kept within 1 to 4: 8 cores give 5 - 1 = 4 workers, and an
  // unknown count, reported as 0, gives 2 - 1 = 1.
  int wanted_ = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 5u)) - 1;
};

Pool& pool() {
  static Pool* p = new Pool();  // lives for the program; workers may still run at exit
  return *p;
}

#endif

}  // namespace

BackgroundWork::Handle BackgroundWork::submit(Work work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
#ifdef LUXMERE_BACKGROUND_THREADS
  pool().submit(job);
#endif
  return job;
}

#ifdef LUXMERE_BACKGROUND_THREADS
bool BackgroundWork::done(const Handle& job) { return job && pool().done(job); }
std::shared_ptr<void> BackgroundWork::wait(const Handle& job) { return job ? pool().wait(job) : nullptr; }
void BackgroundWork::configure(int workers) { pool().configure(workers); }
#else
// No worker could ever finish the job here, so asking runs it, and any non-null handle then
// answers true.
bool BackgroundWork::done(const Handle& job) {
  if (job && job->state == JobState::Queued) wait(job);
  return job != nullptr;
}
std::shared_ptr<void> BackgroundWork::wait(const Handle& job) {
  if (!job) return nullptr;
  if (job->state == JobState::Queued) {
    job->result = runWork(job->work);
    job->work = nullptr;
    job->state = JobState::Done;
  }
  return job->result;
}
void BackgroundWork::configure(int) {}
#endif

}  // namespace engine
