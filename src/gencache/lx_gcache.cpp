#include "gencache/lx_gcache.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#if defined(__linux__) || defined(__ANDROID__)
#include <sys/mman.h>
#endif

#include "platform/log.h"

namespace LxGen {
namespace {

// The spec key: process id XOR the record hash, then each input ORed in (Source's spec hash).
template <class Input>
std::int32_t keyHash(std::int32_t id, const ImmutableStruct& args, std::span<const Input> inputs,
                     std::int32_t (*nameId)(const Input&), const JobSpec* (*spec)(const Input&)) {
  std::uint32_t h = static_cast<std::uint32_t>(id) ^ args.QuickHash;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::uint32_t src =
        static_cast<std::uint32_t>(nameId(inputs[i])) | static_cast<std::uint32_t>(spec(inputs[i])->QuickHash());
    h |= (static_cast<std::uint32_t>(i) | 0x101u) * src;
  }
  return static_cast<std::int32_t>(h);
}

#if LX_GCACHE_SPEC_POOL
// Spec lines are carved from 2 MB chunks (large pages where the system gives them), each chunk's
// lines first and their cold parts after them (see JobSpec), and recycled through a free list;
// chunks are kept for the life of the program. Caches on other threads may allocate
// too, hence the lock (taken only when a spec is made or freed, never on a hit).
class SpecPool {
 public:
  static SpecPool& instance() {
    static SpecPool* pool = new SpecPool();  // outlives every cache, the shared one included
    return *pool;
  }
  void* allocate() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_) {
      FreeSlot* slot = free_;
      free_ = slot->next;
      return slot;
    }
    if (next_ == end_) {
      void* chunk = nullptr;
      if (posix_memalign(&chunk, kChunk, kChunk) != 0) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
      madvise(chunk, kChunk, MADV_HUGEPAGE);  // a hint: without large pages the pool still works
#endif
      chunks_.push_back(chunk);
      next_ = static_cast<unsigned char*>(chunk);
      end_ = next_ + JobSpec::kColdOffset;
    }
    void* p = next_;
    next_ += kSlot;
    return p;
  }
  void release(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* slot = static_cast<FreeSlot*>(p);
    slot->next = free_;
    free_ = slot;
  }

 private:
  struct FreeSlot {
    FreeSlot* next;
  };
  static constexpr std::size_t kChunk = JobSpec::kChunkBytes;
  static constexpr std::size_t kSlot = sizeof(JobSpec);
  static_assert(kSlot == JobSpec::kLineBytes && kChunk % alignof(JobSpec) == 0);
  std::mutex mutex_;
  FreeSlot* free_ = nullptr;
  unsigned char* next_ = nullptr;
  unsigned char* end_ = nullptr;
  std::vector<void*> chunks_;
};
#endif

}  // namespace

void* JobSpec::operator new(std::size_t size) {
  static_cast<void>(size);  // always sizeof(JobSpec): the class is final
#if LX_GCACHE_SPEC_POOL
  return SpecPool::instance().allocate();
#else
  return ::operator new(kLineBytes + sizeof(Cold), std::align_val_t(alignof(JobSpec)));
#endif
}

void JobSpec::operator delete(void* p) {
  if (!p) return;
#if LX_GCACHE_SPEC_POOL
  SpecPool::instance().release(p);
#else
  ::operator delete(p, std::align_val_t(alignof(JobSpec)));
#endif
}

JobSpec::JobSpec() { new (&cold()) Cold(); }

JobSpec::~JobSpec() { cold().~Cold(); }

std::string FormatGeneral(float v) {
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, r.ptr);
  const auto e = sci.find('e');
  if (e == std::string::npos) return sci;  // inf, nan
  const int exponent = std::stoi(sci.substr(e + 1));
  const bool negative = sci[0] == '-';
  std::string digits;  // the shortest round-trip digits, without sign or point
  for (std::size_t i = negative ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  if (exponent <= -5 || exponent >= 9) {
    std::string ex = std::to_string(exponent < 0 ? -exponent : exponent);
    if (ex.size() < 2) ex.insert(0, "0");
    return sci.substr(0, e) + (exponent < 0 ? "E-" : "E+") + ex;
  }
  std::string out;
  if (exponent < 0) {
    out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() < whole) digits.append(whole - digits.size(), '0');
    out = digits.substr(0, whole);
    if (digits.size() > whole) out += "." + digits.substr(whole);
  }
  return negative ? "-" + out : out;
}

void LogWrapFailure(const std::string& name, const char* what) {
  engine::Log::warning(name + ": Process Type Wrap: " + what);
}

void LogCreateJobNullInput() { engine::Log::warning("RegisteredProcess.CreateJob: input null!"); }

void Job::deleteSpec(JobSpec* spec) { delete spec; }

bool JobSpec::Equals(const JobSpec& o) const {
  if (QuickHash() != o.QuickHash() || ProcessFuncId != o.ProcessFuncId) return false;
  const auto& in = Inputs();
  const auto& oin = o.Inputs();
  if (in.size() != oin.size()) return false;
  for (std::size_t i = 0; i < in.size(); ++i)
    if (in[i].NameId != oin[i].NameId || in[i].Source.Spec() != oin[i].Source.Spec()) return false;
  return Args() == o.Args();
}

LxGCache::LxGCache() = default;

LxGCache::~LxGCache() {
  std::vector<JobSpec*> all;
  forEachSpec([&](JobSpec* s) { all.push_back(s); });
  specs_.clear();
  // Drop the links between specs first, so that deleting one never reaches another already gone.
  for (JobSpec* s : all) {
    s->cold().inputs.clear();
    s->inputCount_ = 0;
    s->CachedResult = Result();
  }
  for (JobSpec* s : all) {
    s->interned_ = false;
    if (s->RefCount == 0) delete s;
  }
}

LxGCache& LxGCache::GlobalCacheInstance() {
  static LxGCache* instance = new LxGCache();  // lives for the whole program, handles in statics included
  return *instance;
}

Job LxGCache::CreateStaticResult(Result result) {
  auto* spec = new JobSpec();
  spec->CachedResult = std::move(result);
  spec->static_ = true;
  spec->cold().serial = ++nextSerial_;
  return Job(spec, this);
}

std::int32_t LxGCache::CoreRegisterJobFunc(const std::string& name, IProcess* f) {
  if (auto it = nameToJobFunc.find(name); it != nameToJobFunc.end()) {
    engine::Log::warning("NAME COLLISION!!! RegisterJob " + name);
    return it->second;
  }
  const auto id = static_cast<std::int32_t>(ProcessLibrary.size());
  nameToJobFunc.emplace(name, id);
  ProcessLibrary.push_back(f);
  return id;
}

std::int32_t LxGCache::ProcessId(const std::string& name) const {
  auto it = nameToJobFunc.find(name);
  return it == nameToJobFunc.end() ? -1 : it->second;
}

Job LxGCache::CoreCreateJob(std::int32_t jobFuncId, const ImmutableStruct& args, std::span<const Job> inputs) {
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (!inputs[i]) throw MissingInputError("job input " + std::to_string(i) + " has no source");
  const std::int32_t qh = keyHash<Job>(
      jobFuncId, args, inputs, [](const Job&) { return std::int32_t(0); },
      [](const Job& j) -> const JobSpec* { return j.Spec(); });
  // Lookup by process, record hash and input identity: the key hash saturates along chains (its
  // inputs are ORed in), so it is checked on every candidate but does not pick the bucket.
  std::uint64_t lh = lookupSeed(jobFuncId, args.Hash64());
  for (const Job& j : inputs) lh = mix64(lh, j.Spec()->cold().serial);
  if (auto it = specs_.find(ErasedProbe{lh, qh, jobFuncId, inputs, &args}); it != specs_.end()) return Job(*it, this);

  std::vector<JobSpecInput> in;
  in.reserve(inputs.size());
  for (const Job& j : inputs) in.push_back(JobSpecInput{0, j});
  auto* spec = new JobSpec();
  JobSpec::Cold& cold = spec->cold();
  cold.quickHash = qh;
  spec->ProcessFuncId = jobFuncId;
  cold.inputs = std::move(in);
  spec->inputCount_ = savedCount(cold.inputs.size());
  cold.args = args.Owned();
  spec->argsType_ = cold.args.type();
  if (cold.args.IsInline()) std::memcpy(spec->hotRecord_, cold.args.data(), JobSpec::kHotRecordBytes);
  cold.processFunc = jobFuncId >= 0 && static_cast<std::size_t>(jobFuncId) < ProcessLibrary.size()
                         ? ProcessLibrary[static_cast<std::size_t>(jobFuncId)]
                         : nullptr;
  spec->RefCount = 0;
  spec->interned_ = true;
  cold.serial = ++nextSerial_;
  cold.lookupHash = lh;
  specs_.insert(spec);
  ++specCount_;
  return Job(spec, this);
}

Job LxGCache::CoreCreateJob(std::int32_t jobFuncId, const ImmutableStruct& args, std::span<const JobSpecInput> inputs) {
  std::vector<Job> jobs;
  jobs.reserve(inputs.size());
  for (const JobSpecInput& i : inputs) {
    if (i.NameId != 0) throw std::invalid_argument("job inputs other than NameId 0 are not supported");
    jobs.push_back(i.Source);
  }
  return CoreCreateJob(jobFuncId, args, std::span<const Job>(jobs));
}

const Result& LxGCache::compute(JobSpec& spec) {
  JobSpec::Cold& cold = spec.cold();
  if (!cold.processFunc) {  // a static result of none, or an unknown process id
    ++unanswered_;
    return spec.CachedResult;
  }
  // A handle for the duration, so that a prune (here or in a nested request) cannot remove the
  // spec being computed even when the caller named it without one.
  const Job keep(&spec, this);
  if (currentBytes_ > CacheSizeInBytes) CorePruneCache();
  ++computes_;
  ProcessMetrics metrics;
  Result r = cold.processFunc->Process(cold.args, cold.inputs, metrics);
  cold.metrics = metrics;
  if (cold.metrics.ByteSize < 0) cold.metrics.ByteSize = 0;  // an estimate below zero would unbalance the total
  if (r) {
    spec.CachedResult = std::move(r);
    currentBytes_ += cold.metrics.ByteSize;
  } else {
    // Only held results count towards the budget: a failing process retried on every request
    // would otherwise grow the total without bound.
    cold.metrics.ByteSize = 0;
  }
  return spec.CachedResult;
}

void LxGCache::unlink(JobSpec* spec) {
  if (specs_.erase(spec) == 0) return;
  spec->interned_ = false;
  --specCount_;
}

void LxGCache::CorePruneCache() {
  std::vector<JobSpec*> list;
  list.reserve(specCount_);
  forEachSpec([&](JobSpec* s) { list.push_back(s); });
  const std::size_t n = list.size();
  const auto now = static_cast<std::uint32_t>(requests_);
  auto age = [now](const JobSpec* s) { return now - static_cast<std::uint32_t>(s->LastRequestTick); };
  std::stable_sort(list.begin(), list.end(), [&](const JobSpec* a, const JobSpec* b) { return age(a) > age(b); });
  int pruned = 0, prunedSpecs = 0;
  for (JobSpec* spec : list) {
    currentBytes_ -= spec->cold().metrics.ByteSize;
    bool remove = n > static_cast<std::size_t>(CacheMaxSpecs) && spec->RefCount == 0;
    if (remove) {
      ++prunedSpecs;
      unlink(spec);
    }
    spec->CachedResult = Result();
    spec->cold().metrics.ByteSize = 0;
    ++pruned;
    if (remove) delete spec;  // no handle names it; its own input handles go with it
    if (static_cast<float>(currentBytes_) < PruneTargetBytes) break;
  }
  engine::Log::info("CorePruneCache()\n  Pruned " + std::to_string(pruned) + ", PrunedSpecs " +
                    std::to_string(prunedSpecs) + ", size " +
                    FormatGeneral(static_cast<float>(currentBytes_) / 1000000.0f));
}

void LxGCache::ResetEntriesForTests() {
  std::vector<JobSpec*> all;
  forEachSpec([&](JobSpec* s) { all.push_back(s); });
  for (JobSpec* s : all) {
    s->CachedResult = Result();
    s->cold().metrics.ByteSize = 0;
  }
  // Removing a spec releases its inputs, which may leave others without handles: repeat until none.
  bool removed = true;
  while (removed) {
    removed = false;
    all.clear();
    forEachSpec([&](JobSpec* s) { all.push_back(s); });
    for (JobSpec* s : all)
      if (s->RefCount == 0) {
        unlink(s);
        delete s;
        removed = true;
      }
  }
  currentBytes_ = 0;
  requests_ = 0;
  unanswered_ = 0;
  computes_ = 0;
}

}  // namespace LxGen
