#pragma once
// LxGCache: a content-addressed cache of generation jobs. A job is identified by its registered
// process, the value of its argument record and the identity of the jobs whose results it
// consumes; equal requests share one entry and one computed result. Results are computed depth
// first when a job is requested and stay until the byte budget forces a prune.
//
// Handles (Job) are small values: copying one is creating another handle on the same spec, so each
// copy counts in the spec's RefCount. Everything here runs on one thread. Handles must not outlive
// the cache they came from; the shared instance lives for the whole program.
//
// The tick: every request stamps its spec with CurrentTick and then advances it by one, so a prune
// visits specs from the least recently requested on (true LRU, with no caller involved). The tick
// wraps around after 2^32 requests; ages are compared modulo 2^32, which keeps the order right for
// any spec requested within the last 2^31 requests.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "gencache/arg_fields.h"

namespace LxGen {

class JobSpec;
class LxGCache;

// A request named a result type other than the one the process produced.
class WrongResultType : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A job was built over an absent input handle.
class MissingInputError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct ProcessMetrics {
  std::int32_t ByteSize = 0;
};

// A type-erased, shared, read-only result; empty means none.
class Result {
 public:
  Result() = default;
  template <class T>
  explicit Result(std::shared_ptr<const T> p) : ptr_(std::move(p)), type_(ptr_ ? &typeid(T) : nullptr) {}

  explicit operator bool() const { return ptr_ != nullptr; }
  const void* get() const { return ptr_.get(); }
  const std::type_info* type() const { return type_; }
  // None stays none; a result of another type throws WrongResultType.
  template <class T>
  std::shared_ptr<const T> as() const {
    if (!ptr_) return nullptr;
    if (*type_ != typeid(T))
      throw WrongResultType(std::string("result is a ") + type_->name() + ", not a " + typeid(T).name());
    return std::static_pointer_cast<const T>(ptr_);
  }

 private:
  std::shared_ptr<const void> ptr_;
  const std::type_info* type_ = nullptr;
};

// A read-only argument record with its hash, computed once. Small plain records are held inline
// (a lookup then reads the record from the spec itself); others are shared on the heap.
class ImmutableStruct {
 public:
  static constexpr std::size_t kInlineBytes = 96;  // the processors' and generators' records fit

  ImmutableStruct() = default;
  ImmutableStruct(const ImmutableStruct& o) { *this = o; }
  ImmutableStruct& operator=(const ImmutableStruct& o) {
    if (this == &o) return *this;
    QuickHash = o.QuickHash;
    hash64_ = o.hash64_;
    owner_ = o.owner_;
    type_ = o.type_;
    equal_ = o.equal_;
    store_ = o.store_;
    inline_ = o.inline_;
    if (inline_) {
      std::memcpy(buf_, o.buf_, sizeof buf_);
      ptr_ = buf_;
    } else {
      ptr_ = o.ptr_;
    }
    return *this;
  }

  template <class T>
  static ImmutableStruct Make(const T& record) {
    return Borrow(record).Owned();
  }
  // A view of the caller's record for a lookup; Owned() turns it into a stored copy.
  template <class T>
  static ImmutableStruct Borrow(const T& record) {
    ImmutableStruct s;
    s.ptr_ = &record;
    s.type_ = &typeid(T);
    s.hash64_ = recordHash64(record);
    s.QuickHash = foldHash(s.hash64_);
    s.equal_ = [](const void* a, const void* b) {
      return recordEqual(*static_cast<const T*>(a), *static_cast<const T*>(b));
    };
    s.store_ = [](ImmutableStruct& into, const void* src) {
      if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= kInlineBytes && alignof(T) <= 16) {
        std::memcpy(into.buf_, src, sizeof(T));
        into.ptr_ = into.buf_;
        into.inline_ = true;
      } else {
        auto copy = std::make_shared<const T>(*static_cast<const T*>(src));
        into.ptr_ = copy.get();
        into.owner_ = std::move(copy);
      }
    };
    return s;
  }
  ImmutableStruct Owned() const {
    ImmutableStruct s = *this;
    if (ptr_ && !inline_ && !owner_) store_(s, ptr_);
    return s;
  }

  std::uint32_t QuickHash = 0;
  std::uint64_t Hash64() const { return hash64_; }

  bool empty() const { return ptr_ == nullptr; }
  bool IsInline() const { return inline_; }
  const void* data() const {
    if (inline_) [[likely]]
      return buf_;  // no load of ptr_ on the lookup path
    return ptr_;
  }
  const std::type_info* type() const { return type_; }
  template <class T>
  const T& As() const {
    if (!ptr_ || *type_ != typeid(T))
      throw WrongResultType(std::string("argument record is not a ") + typeid(T).name());
    return *static_cast<const T*>(ptr_);
  }
  // Hash first, then the record's fields; two empty records are equal.
  bool operator==(const ImmutableStruct& o) const {
    if (QuickHash != o.QuickHash) return false;
    if (!ptr_ || !o.ptr_) return !ptr_ && !o.ptr_;
    return (type_ == o.type_ || *type_ == *o.type_) && equal_(ptr_, o.ptr_);
  }

 private:
  // What a lookup reads comes first, close to the hash.
  bool inline_ = false;
  const std::type_info* type_ = nullptr;
  alignas(16) unsigned char buf_[kInlineBytes];
  std::uint64_t hash64_ = 0;
  const void* ptr_ = nullptr;
  std::shared_ptr<const void> owner_;
  bool (*equal_)(const void*, const void*) = nullptr;
  void (*store_)(ImmutableStruct&, const void*) = nullptr;
};

// The handle callers hold. Empty (default-constructed) handles name nothing.
class Job {
 public:
  Job() = default;
  inline Job(JobSpec* spec, LxGCache* context);
  inline Job(const Job& o);
  Job(Job&& o) noexcept : spec_(o.spec_), context_(o.context_) { o.spec_ = nullptr; }
  Job& operator=(Job o) noexcept {
    std::swap(spec_, o.spec_);
    std::swap(context_, o.context_);
    return *this;
  }
  ~Job();

  JobSpec* Spec() const { return spec_; }
  LxGCache* Context() const { return context_; }
  explicit operator bool() const { return spec_ != nullptr; }

  // The result or none. The reference stays valid until the next request on the same cache; copy
  // it (or use Request<T>) to keep the result.
  const Result& Request() const;
  template <class T>
  std::shared_ptr<const T> Request() const {
    return Request().as<T>();
  }

 private:
  static void deleteSpec(JobSpec* spec);
  JobSpec* spec_ = nullptr;
  LxGCache* context_ = nullptr;
};

struct JobSpecInput {
  std::int32_t NameId = 0;
  Job Source;
};

class IProcess {
 public:
  virtual ~IProcess() = default;
  virtual Result Process(const ImmutableStruct& args, std::span<const JobSpecInput> inputs,
                         ProcessMetrics& outMetrics) = 0;
};

#if defined(__SANITIZE_ADDRESS__)
#define LX_GCACHE_SPEC_POOL 0  // each spec its own allocation, so that a stale handle is caught
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LX_GCACHE_SPEC_POOL 0
#endif
#endif
#ifndef LX_GCACHE_SPEC_POOL
#define LX_GCACHE_SPEC_POOL 1
#endif

// The cache entry and its key.
// A spec is one 64-byte line holding all that a hit reads and writes: the process id, the record's
// type and (for small plain records) bytes, the handle count, the tick and the result. The rest
// (the full record, the inputs, the size estimate) lives out of line. Specs come from 2 MB chunks
// that hold the lines side by side, with the cold parts in a second array of the same chunk: the
// lines of many specs then share the caches, and a lookup walks no more than one line per spec.
class alignas(64) JobSpec final {
 public:
  // Records up to this size, trivially copyable, are also held in the spec's line.
  static constexpr std::size_t kHotRecordBytes = 16;
  template <class T>
  static constexpr bool kHotRecord = std::is_trivially_copyable_v<T> && sizeof(T) <= kHotRecordBytes && alignof(T) <= 8;

  JobSpec();
  ~JobSpec();
  JobSpec(const JobSpec&) = delete;
  JobSpec& operator=(const JobSpec&) = delete;

  std::int32_t ProcessFuncId = 0;
  std::int32_t RefCount = 0;
  std::int32_t LastRequestTick = 0;

 private:
  friend class LxGCache;
  friend class Job;
  std::uint16_t inputCount_ = 0;  // Inputs().size(), saturated: beside the fields a lookup reads
  bool static_ = false;
  bool interned_ = false;
  const std::type_info* argsType_ = nullptr;  // Args().type()

 public:
  Result CachedResult;

 private:
  alignas(8) unsigned char hotRecord_[kHotRecordBytes] = {};

 public:
  std::int32_t QuickHash() const { return cold().quickHash; }
  const ImmutableStruct& Args() const { return cold().args; }
  const std::vector<JobSpecInput>& Inputs() const { return cold().inputs; }
  const ProcessMetrics& Metrics() const { return cold().metrics; }

  bool IsStatic() const { return static_; }
  bool IsInterned() const { return interned_; }
  // Key equality: hash, process, inputs by identity, then the argument record.
  bool Equals(const JobSpec& o) const;

  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  // The pool's layout: the lines of a chunk first, then their cold parts in the same order.
  static constexpr std::size_t kChunkBytes = std::size_t(2) << 20;

 private:
  struct Cold {
    std::int32_t quickHash = 0;
    ProcessMetrics metrics;
    IProcess* processFunc = nullptr;
    std::uint64_t serial = 0;
    std::uint64_t lookupHash = 0;
    std::vector<JobSpecInput> inputs;
    ImmutableStruct args;
  };

 public:
  static constexpr std::size_t kLineBytes = 64;
  static constexpr std::size_t kSpecsPerChunk = kChunkBytes / (kLineBytes + sizeof(Cold));
  static constexpr std::size_t kColdOffset = kSpecsPerChunk * kLineBytes;
  static_assert(kColdOffset % alignof(Cold) == 0 && sizeof(Cold) % alignof(Cold) == 0);

 private:
  Cold& cold() const;
};

static_assert(sizeof(JobSpec) == JobSpec::kLineBytes);

inline JobSpec::Cold& JobSpec::cold() const {
  const auto at = reinterpret_cast<std::uintptr_t>(this);
#if LX_GCACHE_SPEC_POOL
  const std::uintptr_t chunk = at & ~(static_cast<std::uintptr_t>(kChunkBytes) - 1);
  const std::uintptr_t cold = chunk + kColdOffset + (at - chunk) / kLineBytes * sizeof(Cold);
#else
  const std::uintptr_t cold = at + kLineBytes;  // one allocation holds the line and its cold part
#endif
  return *std::launder(reinterpret_cast<Cold*>(cold));
}

inline Job::Job(JobSpec* spec, LxGCache* context) : spec_(spec), context_(context) {
  if (spec_) ++spec_->RefCount;
}

inline Job::Job(const Job& o) : spec_(o.spec_), context_(o.context_) {
  if (spec_) ++spec_->RefCount;
}

inline Job::~Job() {
  // A spec outside the cache (a static result, or one left when its cache went) belongs to its handles.
  if (spec_ && --spec_->RefCount == 0 && !spec_->interned_) deleteSpec(spec_);
}

class RegisteredProcessBase {
 public:
  virtual ~RegisteredProcessBase() = default;
  void Init(LxGCache* context, std::string name, std::int32_t jobFuncId) {
    Context = context;
    Name = std::move(name);
    JobFuncId = jobFuncId;
  }
  std::int32_t JobFuncId = 0;
  std::string Name;
  LxGCache* Context = nullptr;
};

template <class ReturnT, class ArgsT, class InputT = void>
class RegisteredProcess;

class LxGCache {
 public:
  static constexpr std::int32_t CacheSizeInBytes = 500000000;
  static constexpr std::int32_t CacheMaxSpecs = 2000;
  static constexpr float PruneTargetBytes = 300000000.0f;

  LxGCache();
  ~LxGCache();
  LxGCache(const LxGCache&) = delete;
  LxGCache& operator=(const LxGCache&) = delete;

  static LxGCache& GlobalCacheInstance();

  template <class T>
  static ImmutableStruct MakeImmutable(const T& data) {
    return ImmutableStruct::Make(data);
  }

  // Wraps an existing value as a job of its own, never interned and never pruned.
  Job CreateStaticResult(Result result);
  template <class T>
  Job CreateStaticResult(std::shared_ptr<const T> result) {
    return CreateStaticResult(Result(std::move(result)));
  }

  template <class ReturnT, class ArgsT>
  RegisteredProcess<ReturnT, ArgsT>* RegisterProcess(std::string name,
                                                     typename RegisteredProcess<ReturnT, ArgsT>::TypedFunc f);
  template <class ReturnT, class ArgsT, class InputT>
  RegisteredProcess<ReturnT, ArgsT, InputT>* RegisterProcess(
      std::string name, typename RegisteredProcess<ReturnT, ArgsT, InputT>::TypedFunc f);

  std::int32_t CoreRegisterJobFunc(const std::string& name, IProcess* f);
  // Interns the job. The record may be a borrowed view; it is copied only when a new spec is made.
  Job CoreCreateJob(std::int32_t jobFuncId, const ImmutableStruct& args, std::span<const Job> inputs);
  Job CoreCreateJob(std::int32_t jobFuncId, const ImmutableStruct& args, std::span<const JobSpecInput> inputs);
  const Result& CoreRequest(JobSpec& spec) {
    // One counter serves as the tick (its low 32 bits) and as the request count.
    spec.LastRequestTick = static_cast<std::int32_t>(static_cast<std::uint32_t>(requests_++));
    if (spec.CachedResult) return spec.CachedResult;
    return compute(spec);
  }
  // CoreCreateJob for a typed record, looking the job up before any copy of the record is made.
  template <class ArgsT>
  Job CreateJobFor(std::int32_t jobFuncId, const ArgsT& args, std::span<const Job> inputs);
  template <class ArgsT>
  [[gnu::noinline]] Job createJobMiss(std::int32_t jobFuncId, const ArgsT& args, std::span<const Job> inputs) {
    return CoreCreateJob(jobFuncId, ImmutableStruct::Borrow(args), inputs);
  }
  void CorePruneCache();

  std::int32_t CurrentTick() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(requests_)); }
  std::int64_t CurrentCacheSizeInBytes() const { return currentBytes_; }
  std::size_t SpecCount() const { return specCount_; }
  std::size_t ProcessCount() const { return ProcessLibrary.size(); }
  // Process id by name, -1 when not registered.
  std::int32_t ProcessId(const std::string& name) const;

  // Counters for reports: requests answered from a held result, and computations run.
  std::uint64_t HitCount() const { return requests_ - computes_ - unanswered_; }
  std::uint64_t ComputeCount() const { return computes_; }

  // Drops every result and every spec without handles, and zeroes the counters; processes stay.
  void ResetEntriesForTests();

  std::vector<IProcess*> ProcessLibrary;

 private:
  const Result& compute(JobSpec& spec);
  static std::uint64_t mix64(std::uint64_t h, std::uint64_t v) {
    h = (h ^ v) * 0xFF51AFD7ED558CCDULL;
    return h ^ (h >> 32);
  }
  // The process id's term is independent of the record's, so both are computed side by side.
  static std::uint64_t lookupSeed(std::int32_t jobFuncId, std::uint64_t recordHash64) {
    return recordHash64 ^
           ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(jobFuncId)) + 1) * 0xC2B2AE3D27D4EB4FULL);
  }
  static std::uint16_t savedCount(std::size_t n) {
    return static_cast<std::uint16_t>(n < 0xFFFF ? n : std::size_t(0xFFFF));
  }
  static bool sameInputs(const JobSpec& s, std::span<const Job> inputs) {
    if (s.inputCount_ != savedCount(inputs.size())) return false;
    if (inputs.empty()) return true;  // no need for the cold part
    const std::vector<JobSpecInput>& in = s.Inputs();
    if (in.size() != inputs.size()) return false;
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (in[i].NameId != 0 || in[i].Source.Spec() != inputs[i].Spec()) return false;
    return true;
  }
  // A lookup by a typed record that has not been copied yet.
  template <class ArgsT>
  struct TypedProbe {
    std::uint64_t lh;
    std::int32_t id;
    std::span<const Job> inputs;
    const ArgsT* args;
    bool matches(const JobSpec& s) const {
      // Equal process, record and input specs give an equal key hash, so it needs no check here.
      // Nor does the record hash: with the same process and inputs, an equal lookup hash means an
      // equal record hash (every step of the lookup hash is a bijection of the record hash).
      if (s.ProcessFuncId != id || s.argsType_ != &typeid(ArgsT) || !sameInputs(s, inputs)) return false;
      const void* record;
      if constexpr (JobSpec::kHotRecord<ArgsT>)
        record = s.hotRecord_;  // an inline record of this type: its bytes were copied here
      else
        record = s.Args().data();
      return recordEqual(*static_cast<const ArgsT*>(record), *args);
    }
  };
  // A lookup by a type-erased record.
  struct ErasedProbe {
    std::uint64_t lh;
    std::int32_t quickHash;
    std::int32_t id;
    std::span<const Job> inputs;
    const ImmutableStruct* args;
    bool matches(const JobSpec& s) const {
      // The line's fields first: the cold part is read only for a likely match.
      return s.ProcessFuncId == id && sameInputs(s, inputs) && s.QuickHash() == quickHash && s.Args() == *args;
    }
  };
  template <class P>
  static constexpr bool kProbe = requires(const P& p, const JobSpec& s) {
    p.lh;
    p.matches(s);
  };
  // The table holds the specs themselves: a slot is one pointer, and the lookup hash (mixed
  // already, so used as it is) comes from the probe or, on a rehash, from the spec.
  struct SpecHash {
    using is_transparent = void;
    std::size_t operator()(const JobSpec* s) const { return static_cast<std::size_t>(s->cold().lookupHash); }
    template <class P>
    requires kProbe<P> std::size_t operator()(const P& p) const { return static_cast<std::size_t>(p.lh); }
  };
  struct SpecEq {
    using is_transparent = void;
    bool operator()(const JobSpec* a, const JobSpec* b) const { return a == b; }
    template <class P>
    requires kProbe<P>
    bool operator()(const JobSpec* s, const P& p) const { return p.matches(*s); }
    template <class P>
    requires kProbe<P>
    bool operator()(const P& p, const JobSpec* s) const { return p.matches(*s); }
  };
  void unlink(JobSpec* spec);
  template <class Visit>
  void forEachSpec(Visit&& v) const {
    for (JobSpec* s : specs_) v(s);
  }

  absl::flat_hash_set<JobSpec*, SpecHash, SpecEq> specs_;
  std::unordered_map<std::string, std::int32_t> nameToJobFunc;
  std::vector<std::unique_ptr<RegisteredProcessBase>> registered_;
  std::size_t specCount_ = 0;
  std::uint64_t nextSerial_ = 0;
  std::uint64_t requests_ = 0;
  std::int64_t currentBytes_ = 0;
  std::uint64_t unanswered_ = 0;  // requests without a result and without a process to run
  std::uint64_t computes_ = 0;
};

// Logs "<Name>: Process Type Wrap: <what>" for the wrappers' failures.
// A single in the general decimal format of the cache's log lines: the shortest digits that read
// back as the same value, fixed-point while the decimal exponent is above -5 and below 9, else
// scientific with "E", a sign and two or more exponent digits (1E-06, 2.5E+10).
std::string FormatGeneral(float v);

void LogWrapFailure(const std::string& name, const char* what);

// Zero-input form.
template <class ReturnT, class ArgsT>
class RegisteredProcess<ReturnT, ArgsT, void> : public RegisteredProcessBase, public IProcess {
 public:
  using TypedFunc = std::function<std::shared_ptr<const ReturnT>(const ArgsT&, ProcessMetrics&)>;
  TypedFunc ProcessFunc;

  [[gnu::always_inline]] Job CreateJob(const ArgsT& args) {
    return Context->CreateJobFor(JobFuncId, args, std::span<const Job>());
  }
  std::shared_ptr<const ReturnT> Run(const ArgsT& args) { return CreateJob(args).template Request<ReturnT>(); }

  Result Process(const ImmutableStruct& args, std::span<const JobSpecInput> inputs,
                 ProcessMetrics& outMetrics) override {
    if (!inputs.empty()) {
      LogWrapFailure(Name, "expected zero inputs");
      outMetrics.ByteSize = 0;
      return {};
    }
    std::shared_ptr<const ReturnT> r = ProcessFunc(args.As<ArgsT>(), outMetrics);
    if (!r) {
      LogWrapFailure(Name, "null return");
      return {};
    }
    return Result(std::move(r));
  }
};

// One-input form: the input is the result of another job, converted to InputT.
template <class ReturnT, class ArgsT, class InputT>
class RegisteredProcess : public RegisteredProcessBase, public IProcess {
 public:
  using TypedFunc = std::function<std::shared_ptr<const ReturnT>(const ArgsT&, const InputT&, ProcessMetrics&)>;
  TypedFunc ProcessFunc;

  Job CreateJob(const ArgsT& args, InputT input) {
    return CreateJob(args, Context->CreateStaticResult(std::make_shared<const InputT>(std::move(input))));
  }
  Job CreateJob(const ArgsT& args, const Job& input) {
    if (!input) LogNullInput();
    return Context->CreateJobFor(JobFuncId, args, std::span<const Job>(&input, 1));
  }
  Job CreateJob(const ImmutableStruct& args, const Job& input) {
    if (!input) LogNullInput();
    return Context->CoreCreateJob(JobFuncId, args, std::span<const Job>(&input, 1));
  }
  std::shared_ptr<const ReturnT> Run(const ArgsT& args, InputT input) {
    return CreateJob(args, std::move(input)).template Request<ReturnT>();
  }
  std::shared_ptr<const ReturnT> Run(const ArgsT& args, const Job& input) {
    return CreateJob(args, input).template Request<ReturnT>();
  }

  Result Process(const ImmutableStruct& args, std::span<const JobSpecInput> inputs,
                 ProcessMetrics& outMetrics) override {
    if (inputs.size() != 1 || !inputs[0].Source) {
      LogWrapFailure(Name, "missing input 1");
      outMetrics.ByteSize = 0;
      return {};
    }
    Result in = inputs[0].Source.Request();  // a copy: it must outlive later requests
    if (!in) {
      LogWrapFailure(Name, "null input");
      outMetrics.ByteSize = 0;
      return {};
    }
    std::shared_ptr<const InputT> input = in.as<InputT>();
    std::shared_ptr<const ReturnT> r = ProcessFunc(args.As<ArgsT>(), *input, outMetrics);
    if (!r) {
      LogWrapFailure(Name, "null return");
      return {};
    }
    return Result(std::move(r));
  }

 private:
  static void LogNullInput();
};

void LogCreateJobNullInput();

template <class ReturnT, class ArgsT, class InputT>
void RegisteredProcess<ReturnT, ArgsT, InputT>::LogNullInput() {
  LogCreateJobNullInput();
}

template <class ReturnT, class ArgsT>
RegisteredProcess<ReturnT, ArgsT>* LxGCache::RegisterProcess(std::string name,
                                                             typename RegisteredProcess<ReturnT, ArgsT>::TypedFunc f) {
  auto p = std::make_unique<RegisteredProcess<ReturnT, ArgsT>>();
  auto* raw = p.get();
  std::int32_t id = CoreRegisterJobFunc(name, raw);
  raw->Init(this, std::move(name), id);
  raw->ProcessFunc = std::move(f);
  registered_.push_back(std::move(p));
  return raw;
}

template <class ReturnT, class ArgsT, class InputT>
RegisteredProcess<ReturnT, ArgsT, InputT>* LxGCache::RegisterProcess(
    std::string name, typename RegisteredProcess<ReturnT, ArgsT, InputT>::TypedFunc f) {
  auto p = std::make_unique<RegisteredProcess<ReturnT, ArgsT, InputT>>();
  auto* raw = p.get();
  std::int32_t id = CoreRegisterJobFunc(name, raw);
  raw->Init(this, std::move(name), id);
  raw->ProcessFunc = std::move(f);
  registered_.push_back(std::move(p));
  return raw;
}

template <class ArgsT>
[[gnu::always_inline]] inline Job LxGCache::CreateJobFor(std::int32_t jobFuncId, const ArgsT& args,
                                                         std::span<const Job> inputs) {
  const std::uint64_t rh64 = recordHash64(args);
  std::uint64_t lh = lookupSeed(jobFuncId, rh64);
  for (const Job& j : inputs) {
    if (!j) return createJobMiss(jobFuncId, args, inputs);  // reports the missing input
    lh = mix64(lh, j.Spec()->cold().serial);
  }
  if (auto it = specs_.find(TypedProbe<ArgsT>{lh, jobFuncId, inputs, &args}); it != specs_.end()) return Job(*it, this);
  return createJobMiss(jobFuncId, args, inputs);
}

inline const Result& Job::Request() const {
  if (!spec_) throw MissingInputError("Request on an empty job handle");
  return context_->CoreRequest(*spec_);
}

}  // namespace LxGen
