#include "platform/image_prefetch.h"

#include <algorithm>
#include <deque>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/image_file.h"
#include "platform/process_state.h"

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define LUXMERE_PREFETCH_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace engine {
namespace {

namespace fs = std::filesystem;

#ifdef LUXMERE_PREFETCH_THREADS

bool sameLimits(const ImageLimits& a, const ImageLimits& b) {
  return a.maxWidth == b.maxWidth && a.maxHeight == b.maxHeight && a.maxPixels == b.maxPixels &&
         a.maxScans == b.maxScans;
}

// What identifies the file's content when it was read: a file changed since then is read again.
struct Stamp {
  std::uintmax_t size = 0;
  fs::file_time_type time{};
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stampOf(const fs::path& p) {
  std::error_code ec;
  Stamp s;
  s.size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  s.time = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return s;
}

enum class State { Queued, Decoding, Done, Failed };

struct Entry {
  std::string file;
  ImageLimits limits;
  State state = State::Queued;
  Stamp stamp;
  std::shared_ptr<Texture> texture;
  std::size_t bytes = 0;
  bool requested = true;  // false: kept from a reader, and not asked for (yet)
};

// Reads and decodes one file off the lock.
void decode(Entry& e, const std::string& file, const ImageLimits& limits) {
  auto stamp = stampOf(file);
  // Read under the same checks as a load on the main thread, so nothing is handed over that it
  // would refuse.
  auto bytes = stamp ? readImageFile(file, nullptr, limits) : std::nullopt;
  auto tex = std::make_shared<Texture>();
  if (!bytes || !tex->loadImage(*bytes, nullptr, limits)) {
    e.state = State::Failed;
    return;
  }
  e.stamp = *stamp;
  e.bytes = tex->pixels().size() * sizeof(Color);
  e.texture = std::move(tex);
  e.state = State::Done;
}

class Pool {
 public:
  ~Pool() { stop(); }

  void configure(int workers, std::size_t budget) {
    stop();
    std::lock_guard lock(m_);
    budget_ = budget;
    wanted_ = std::max(0, workers);
  }

  void request(const fs::path& file, const ImageLimits& limits) {
    std::lock_guard lock(m_);
    if (wanted_ == 0) return;
    const std::string key = file.string();
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->file == key; });
    if (it != entries_.end()) {
      // Asked for now: it takes its place in the order of requests, which is the order of need.
      std::unique_ptr<Entry> e = std::move(*it);
      entries_.erase(it);
      e->requested = true;
      entries_.push_back(std::move(e));
      wake_.notify_one();
      return;
    }
    auto e = std::make_unique<Entry>();
    e->file = key;
    e->limits = limits;
    entries_.push_back(std::move(e));
    if (threads_.empty() && !stopping_)
      for (int i = 0; i < wanted_; ++i) threads_.emplace_back([this] { work(); });
    wake_.notify_one();
  }

  std::shared_ptr<Texture> take(const fs::path& file, const ImageLimits& limits) {
    std::unique_lock lock(m_);
    const std::string key = file.string();
    auto find = [&] {
      return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->file == key; });
    };
    // A worker is decoding it: wait for the result (looked up again: the queue may change meanwhile).
    done_.wait(lock, [&] {
      auto it = find();
      return it == entries_.end() || (*it)->state != State::Decoding;
    });
    auto it = find();
    if (it == entries_.end()) return nullptr;
    std::unique_ptr<Entry> e = std::move(*it);
    entries_.erase(it);
    // Not started: the caller decodes it itself.
    if (e->state == State::Queued) return nullptr;
    if (e->state == State::Done) held_ -= e->bytes;
    wake_.notify_all();
    lock.unlock();
    if (e->state != State::Done || !sameLimits(e->limits, limits) || stampOf(key) != e->stamp) return nullptr;
    e->texture->name = key;
    return std::move(e->texture);
  }

  std::size_t pending() {
    std::lock_guard lock(m_);
    return entries_.size();
  }

  std::shared_ptr<Texture> peek(const fs::path& file, const ImageLimits& limits) {
    std::lock_guard lock(m_);
    const std::string key = file.string();
    for (const auto& e : entries_)
      if (e->file == key)
        return e->state == State::Done && sameLimits(e->limits, limits) && stampOf(key) == e->stamp ? e->texture
                                                                                                    : nullptr;
    return nullptr;
  }

  void keep(const fs::path& file, const ImageLimits& limits, std::shared_ptr<Texture> texture) {
    if (!texture) return;
    const std::string key = file.string();
    const auto stamp = stampOf(key);
    if (!stamp) return;
    std::lock_guard lock(m_);
    if (wanted_ == 0) return;
    const std::size_t bytes = texture->pixels().size() * sizeof(Color);
    if (bytes > budget_) return;
    for (const auto& e : entries_)
      if (e->file == key) return;
    // Without room, the oldest of what was kept and not asked for gives way: a reader that checks
    // scenes in turn checks last what it builds first.
    while (held_ + bytes > budget_) {
      auto oldest = std::find_if(entries_.begin(), entries_.end(),
                                 [](const auto& e) { return e->state == State::Done && !e->requested; });
      if (oldest == entries_.end()) return;
      held_ -= (*oldest)->bytes;
      entries_.erase(oldest);
    }
    auto e = std::make_unique<Entry>();
    e->file = key;
    e->limits = limits;
    e->state = State::Done;
    e->stamp = *stamp;
    e->bytes = bytes;
    e->texture = std::move(texture);
    e->requested = false;
    held_ += bytes;
    entries_.push_back(std::move(e));
  }

  bool underway(const fs::path& file) {
    std::lock_guard lock(m_);
    const std::string key = file.string();
    for (const auto& e : entries_)
      if (e->file == key)
        return e->state == State::Decoding || (e->state == State::Queued && !threads_.empty() && nextToStart(false));
    return false;
  }

  void waitIdle() {
    std::unique_lock lock(m_);
    done_.wait(lock, [&] {
      bool startable = false;
      for (const auto& e : entries_) {
        if (e->state == State::Decoding) return false;
        startable |= e->state == State::Queued;
      }
      return threads_.empty() || !startable || !nextToStart(false);
    });
  }

  void reset() {
    std::unique_lock lock(m_);
    // Entries being decoded finish first: a worker writes into them.
    done_.wait(lock, [&] {
      return std::none_of(entries_.begin(), entries_.end(), [](const auto& e) { return e->state == State::Decoding; });
    });
    entries_.clear();
    held_ = 0;
  }

 private:
  void stop() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard lock(m_);
    stopping_ = false;
    entries_.clear();
    held_ = 0;
  }

  void work() {
    std::unique_lock lock(m_);
    for (;;) {
      Entry* next = nullptr;
      wake_.wait(lock, [&] {
        if (stopping_) return true;
        next = nextToStart(true);
        return next != nullptr;
      });
      if (stopping_) return;
      next->state = State::Decoding;
      const std::string file = next->file;
      const ImageLimits limits = next->limits;
      lock.unlock();
      Entry result;
      decode(result, file, limits);
      lock.lock();
      // The entry stays in place while it is Decoding: take() and reset() wait for it.
      next->state = result.state;
      next->stamp = result.stamp;
      next->bytes = result.bytes;
      next->texture = std::move(result.texture);
      if (next->state == State::Done) held_ += next->bytes;
      done_.notify_all();
    }
  }

  // The first queued entry, when the budget lets a worker start on it: while bytes are free, or
  // while a finished entry that is needed later holds some (with `evict`, it gives them up and
  // waits to be decoded again in its turn). Called with the lock held.
  Entry* nextToStart(bool evict) {
    for (;;) {
      auto first =
          std::find_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->state == State::Queued; });
      if (first == entries_.end()) return nullptr;
      if (held_ < budget_) return first->get();
      // What nobody asked for goes first, then what is asked for last.
      auto later = std::find_if(entries_.begin(), entries_.end(),
                                [](const auto& e) { return e->state == State::Done && !e->requested; });
      for (auto it = entries_.end(); later == entries_.end() && it != first + 1;) {
        --it;
        if ((*it)->state == State::Done) later = it;
      }
      if (later == entries_.end()) return nullptr;
      if (!evict) return first->get();
      Entry& e = **later;
      held_ -= e.bytes;
      if (!e.requested) {
        entries_.erase(later);
        continue;
      }
      e.bytes = 0;
      e.texture.reset();
      e.state = State::Queued;
    }
  }

  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::unique_ptr<Entry>> entries_;
  std::vector<std::thread> threads_;
  std::size_t budget_ = std::size_t(256) << 20;
  std::size_t held_ = 0;
  int wanted_ = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 5u)) - 1;
  bool stopping_ = false;
};

Pool& pool() {
  static Pool* p = new Pool();  // lives for the program; workers may still run at exit
  return *p;
}

#endif

}  // namespace

#ifdef LUXMERE_PREFETCH_THREADS
void ImagePrefetch::request(const fs::path& file, const ImageLimits& limits) { pool().request(file, limits); }
std::shared_ptr<Texture> ImagePrefetch::take(const fs::path& file, const ImageLimits& limits) {
  return pool().take(file, limits);
}
void ImagePrefetch::configure(int workers, std::size_t budgetBytes) { pool().configure(workers, budgetBytes); }
std::size_t ImagePrefetch::pending() { return pool().pending(); }
bool ImagePrefetch::underway(const fs::path& file) { return pool().underway(file); }
std::shared_ptr<Texture> ImagePrefetch::peek(const fs::path& file, const ImageLimits& limits) {
  return pool().peek(file, limits);
}
void ImagePrefetch::keep(const fs::path& file, const ImageLimits& limits, std::shared_ptr<Texture> texture) {
  pool().keep(file, limits, std::move(texture));
}
void ImagePrefetch::waitIdle() { pool().waitIdle(); }
void ImagePrefetch::reset() { pool().reset(); }
#else
void ImagePrefetch::request(const fs::path&, const ImageLimits&) {}
std::shared_ptr<Texture> ImagePrefetch::take(const fs::path&, const ImageLimits&) { return nullptr; }
void ImagePrefetch::configure(int, std::size_t) {}
std::size_t ImagePrefetch::pending() { return 0; }
bool ImagePrefetch::underway(const fs::path&) { return false; }
std::shared_ptr<Texture> ImagePrefetch::peek(const fs::path&, const ImageLimits&) { return nullptr; }
void ImagePrefetch::keep(const fs::path&, const ImageLimits&, std::shared_ptr<Texture>) {}
void ImagePrefetch::waitIdle() {}
void ImagePrefetch::reset() {}
#endif

}  // namespace engine

namespace {
[[maybe_unused]] const bool kImagePrefetchReset =
    engine::registerProcessReset("ImagePrefetch", &engine::ImagePrefetch::reset);
}  // namespace
