#include "gencache/lx_gcache.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <typeindex>
#include <unordered_map>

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

}  // namespace

namespace {
constexpr std::size_t kLargePage = std::size_t(2) << 20;
}

void* LxGCache::allocateTable(std::size_t bytes) {
#if defined(__linux__) || defined(__ANDROID__)
  if (bytes >= kLargePage) {
    // Fresh pages from the system, aligned to a large page: memory the allocator hands back would
    // often be small pages already.
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* p = mmap(nullptr, rounded + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<unsigned char*>(p);
    const std::size_t lead = (kLargePage - reinterpret_cast<std::uintptr_t>(base) % kLargePage) % kLargePage;
    if (lead) munmap(base, lead);
    if (kLargePage - lead) munmap(base + lead + rounded, kLargePage - lead);
    madvise(base + lead, rounded, MADV_HUGEPAGE);  // a hint: without large pages the table still works
    return base + lead;
  }
#endif
  return ::operator new(bytes, std::align_val_t(alignof(JobLine)));
}

void LxGCache::releaseTable(void* p, std::size_t bytes) {
#if defined(__linux__) || defined(__ANDROID__)
  if (bytes >= kLargePage) {
    munmap(p, (bytes + kLargePage - 1) / kLargePage * kLargePage);
    return;
  }
#endif
  ::operator delete(p, std::align_val_t(alignof(JobLine)));
}

std::uint32_t RecordTypeNumber(const std::type_info* type) {
  if (!type) return 0;
  // Caches on other threads may ask too; the lock is taken once per type (and per miss of an
  // erased record), never on a typed hit.
  static std::mutex mutex;
  static auto* numbers = new std::unordered_map<std::type_index, std::uint32_t>();
  std::lock_guard<std::mutex> lock(mutex);
  auto [it, added] = numbers->try_emplace(std::type_index(*type), 0);
  if (added)
    it->second =
        numbers->size() < JobLine::kTypeOverflow ? static_cast<std::uint32_t>(numbers->size()) : JobLine::kTypeOverflow;
  return it->second;
}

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
  if (QuickHash() != o.QuickHash() || ProcessFuncId() != o.ProcessFuncId()) return false;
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
  // Every line goes back into its spec, where handles left over still find it.
  for (JobSpec* s : all) s->own_ = std::move(*s->line_);
  specs_.clear();
  detail::noteLinesMoved();
  // Drop the links between specs first, so that deleting one never reaches another already gone.
  for (JobSpec* s : all) {
    s->inputs_.clear();
    s->own_.Kind = JobLine::kindOf(s->own_.Kind >> 16, 0);
    s->own_.CachedResult = Result();
  }
  for (JobSpec* s : all) {
    s->interned_ = false;
    if (s->own_.RefCount == 0) delete s;
  }
}

LxGCache& LxGCache::GlobalCacheInstance() {
  static LxGCache* instance = new LxGCache();  // lives for the whole program, handles in statics included
  return *instance;
}

Job LxGCache::CreateStaticResult(Result result) {
  auto* spec = new JobSpec();
  spec->own_.CachedResult = std::move(result);
  spec->static_ = true;
  spec->serial_ = ++nextSerial_;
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
  for (const Job& j : inputs) lh = mix64(lh, j.Spec()->serial_);
  if (auto it = specs_.find(ErasedProbe{lh, qh, jobFuncId, inputs, &args}); it != specs_.end())
    return Job(it->Spec, this, slot(*it));

  std::vector<JobSpecInput> in;
  in.reserve(inputs.size());
  for (const Job& j : inputs) in.push_back(JobSpecInput{0, j});
  auto* spec = new JobSpec();
  spec->quickHash_ = qh;
  spec->inputs_ = std::move(in);
  spec->args_ = args.Owned();
  spec->processFunc_ = jobFuncId >= 0 && static_cast<std::size_t>(jobFuncId) < ProcessLibrary.size()
                           ? ProcessLibrary[static_cast<std::size_t>(jobFuncId)]
                           : nullptr;
  spec->interned_ = true;
  spec->serial_ = ++nextSerial_;
  spec->lookupHash_ = lh;
  JobLine& line = spec->own_;
  line.ProcessFuncId = jobFuncId;
  line.Kind = JobLine::kindOf(RecordTypeNumber(spec->args_.type()), spec->inputs_.size());
  if (spec->args_.IsInline()) std::memcpy(line.HotRecord, spec->args_.data(), JobLine::kHotRecordBytes);
  specs_.insert(std::move(line));  // the line moves into its slot, and others may move with a growth
  detail::noteLinesMoved();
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
  if (!spec.processFunc_) {  // a static result of none, or an unknown process id
    ++unanswered_;
    return spec.line_->CachedResult;
  }
  // A handle for the duration, so that a prune (here or in a nested request) cannot remove the
  // spec being computed even when the caller named it without one.
  const Job keep(&spec, this);
  if (currentBytes_ > CacheSizeInBytes) CorePruneCache();
  ++computes_;
  ProcessMetrics metrics;
  Result r = spec.processFunc_->Process(spec.args_, spec.inputs_, metrics);
  spec.metrics_ = metrics;
  if (spec.metrics_.ByteSize < 0) spec.metrics_.ByteSize = 0;  // an estimate below zero would unbalance the total
  // The line is found again: the jobs the process made may have moved it.
  if (r) {
    spec.line_->CachedResult = std::move(r);
    currentBytes_ += spec.metrics_.ByteSize;
  } else {
    // Only held results count towards the budget: a failing process retried on every request
    // would otherwise grow the total without bound.
    spec.metrics_.ByteSize = 0;
  }
  return spec.line_->CachedResult;
}

void LxGCache::unlink(JobSpec* spec) {
  auto it = specs_.find(SpecRef{spec});
  if (it == specs_.end()) return;
  spec->own_ = std::move(slot(*it));  // the line goes back into its spec
  specs_.erase(it);
  detail::noteLinesMoved();
  spec->interned_ = false;
  --specCount_;
}

void LxGCache::CorePruneCache() {
  std::vector<JobSpec*> list;
  list.reserve(specCount_);
  forEachSpec([&](JobSpec* s) { list.push_back(s); });
  const std::size_t n = list.size();
  const auto now = static_cast<std::uint32_t>(requests_);
  auto age = [now](const JobSpec* s) { return now - static_cast<std::uint32_t>(s->line_->LastRequestTick); };
  std::stable_sort(list.begin(), list.end(), [&](const JobSpec* a, const JobSpec* b) { return age(a) > age(b); });
  int pruned = 0, prunedSpecs = 0;
  for (JobSpec* spec : list) {
    currentBytes_ -= spec->metrics_.ByteSize;
    bool remove = n > static_cast<std::size_t>(CacheMaxSpecs) && spec->line_->RefCount == 0;
    if (remove) {
      ++prunedSpecs;
      unlink(spec);
    }
    spec->line_->CachedResult = Result();
    spec->metrics_.ByteSize = 0;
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
    s->line_->CachedResult = Result();
    s->metrics_.ByteSize = 0;
  }
  // Removing a spec releases its inputs, which may leave others without handles: repeat until none.
  bool removed = true;
  while (removed) {
    removed = false;
    all.clear();
    forEachSpec([&](JobSpec* s) { all.push_back(s); });
    for (JobSpec* s : all)
      if (s->line_->RefCount == 0) {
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
