#pragma once
// LxGCache: a content-addressed cache of generation jobs. A job is identified by its registered
// process, the value of its argument record and the identity of the jobs whose results it
// consumes; equal requests share one entry and one computed result. Results are computed depth
// first when a job is requested and stay until the byte budget forces a prune.
//
// Handles (Job) are small values: copying one is creating another handle on the same spec, so each
// copy counts in the JobSpec's RefCount. Everything here runs on one thread. Handles must not outlive
// the cache they came from; the shared instance lives for the whole program.
//
// The tick: every request stamps its spec with CurrentTick and then advances it by one, so a prune
// visits specs from the least recently requested on (true LRU, with no caller involved). The tick
// wraps around after 2^32 requests; ages are compared modulo 2^32, which keeps the order right for
// any spec requested within the last 2^31 requests.

#include <atomic>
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
// (records of up to JobLine::kHotRecordBytes are also copied into the line a lookup reads); others
// are shared on the heap.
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

// The state a hit reads and writes, beside the key it is found by: one 64-byte line. While its
// spec is interned the line is a slot of the cache's table, so that a lookup and the request after
// it touch one line; a growth of the table moves lines, and a moved line tells its spec where it is.
class alignas(64) JobLine {
 public:
  // Records up to this size, trivially copyable, are also held in the line.
  static constexpr std::size_t kHotRecordBytes = 16;
  template <class T>
  static constexpr bool kHotRecord = std::is_trivially_copyable_v<T> && sizeof(T) <= kHotRecordBytes && alignof(T) <= 8;

  JobLine() = default;
  inline JobLine(JobLine&& o) noexcept;
  inline JobLine& operator=(JobLine&& o) noexcept;
  JobLine(const JobLine&) = delete;
  JobLine& operator=(const JobLine&) = delete;

  std::int32_t ProcessFuncId = 0;
  std::int32_t RefCount = 0;
  std::int32_t LastRequestTick = 0;
  // The record's type (a number per type, kTypeOverflow past the table) and the input count,
  // saturated: the key's fields a lookup compares before the record.
  std::uint32_t Kind = 0;
  JobSpec* Spec = nullptr;
  Result CachedResult;
  alignas(8) unsigned char HotRecord[kHotRecordBytes] = {};

  static constexpr std::uint32_t kTypeOverflow = 0xFFFF;
  static std::uint32_t kindOf(std::uint32_t typeNumber, std::size_t inputCount) {
    return typeNumber << 16 | static_cast<std::uint32_t>(inputCount < 0xFFFF ? inputCount : std::size_t(0xFFFF));
  }
};

static_assert(sizeof(JobLine) == 64);

// A number per argument record type (equal types by name, so across libraries too), 0 for none;
// kTypeOverflow for every type past the first 65534.
std::uint32_t RecordTypeNumber(const std::type_info* type);
template <class T>
[[gnu::always_inline]] inline std::uint32_t RecordTypeNumberOf() {
  static const std::uint32_t number = RecordTypeNumber(&typeid(T));
  return number;
}

namespace detail {
// Advanced whenever lines move (a table grows, a spec leaves its table, a cache goes): a handle's
// remembered line is good while the count it saw is current. Shared by every cache, so a handle
// never needs its cache to check.
inline std::atomic<std::uint64_t> lineMoves{1};
inline std::uint64_t currentLineMoves() { return lineMoves.load(std::memory_order_relaxed); }
inline void noteLinesMoved() { lineMoves.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

// The handle callers hold. Empty (default-constructed) handles name nothing. A handle remembers
// where its JobSpec's line was, so that a request through it goes straight to the line.
class Job {
 public:
  Job() = default;
  inline Job(JobSpec* spec, LxGCache* context);
  inline Job(const Job& o);
  Job(Job&& o) noexcept : spec_(o.spec_), context_(o.context_), line_(o.line_), seen_(o.seen_) { o.spec_ = nullptr; }
  Job& operator=(Job o) noexcept {
    std::swap(spec_, o.spec_);
    std::swap(context_, o.context_);
    std::swap(line_, o.line_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~Job();

  JobSpec* Spec() const { return spec_; }
  LxGCache* Context() const { return context_; }
  explicit operator bool() const { return spec_ != nullptr; }

  // The result or none. The reference stays valid until the next request on the same cache or the
  // next job made in it; copy it (or use Request<T>) to keep the result.
  const Result& Request() const;
  template <class T>
  std::shared_ptr<const T> Request() const {
    return Request().as<T>();
  }

 private:
  friend class LxGCache;
  // A handle on the line just found by a lookup.
  Job(JobSpec* spec, LxGCache* context, JobLine& line)
      : spec_(spec), context_(context), line_(&line), seen_(detail::currentLineMoves()) {
    ++line.RefCount;
  }
  inline JobLine& line() const;
  static void deleteSpec(JobSpec* spec);
  JobSpec* spec_ = nullptr;
  LxGCache* context_ = nullptr;
  mutable JobLine* line_ = nullptr;
  mutable std::uint64_t seen_ = 0;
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

// The cache entry and its key: a stable record that handles name, with its line (in the table
// while interned, in the JobSpec itself otherwise) and the parts a hit does not read.
class JobSpec final {
 public:
  JobSpec() { own_.Spec = this; }
  JobSpec(const JobSpec&) = delete;
  JobSpec& operator=(const JobSpec&) = delete;

  std::int32_t ProcessFuncId() const { return line_->ProcessFuncId; }
  std::int32_t RefCount() const { return line_->RefCount; }
  std::int32_t LastRequestTick() const { return line_->LastRequestTick; }
  const Result& CachedResult() const { return line_->CachedResult; }
  std::int32_t QuickHash() const { return quickHash_; }
  const ImmutableStruct& Args() const { return args_; }
  const std::vector<JobSpecInput>& Inputs() const { return inputs_; }
  const ProcessMetrics& Metrics() const { return metrics_; }

  bool IsStatic() const { return static_; }
  bool IsInterned() const { return interned_; }
  // Key equality: hash, process, inputs by identity, then the argument record.
  bool Equals(const JobSpec& o) const;

 private:
  friend class LxGCache;
  friend class Job;
  friend class JobLine;
  JobLine* line_ = &own_;
  JobLine own_;
  bool static_ = false;
  bool interned_ = false;
  std::int32_t quickHash_ = 0;
  ProcessMetrics metrics_;
  IProcess* processFunc_ = nullptr;
  std::uint64_t serial_ = 0;
  std::uint64_t lookupHash_ = 0;
  std::vector<JobSpecInput> inputs_;
  ImmutableStruct args_;
};

inline JobLine::JobLine(JobLine&& o) noexcept
    : ProcessFuncId(o.ProcessFuncId),
      RefCount(o.RefCount),
      LastRequestTick(o.LastRequestTick),
      Kind(o.Kind),
      Spec(o.Spec),
      CachedResult(std::move(o.CachedResult)) {
  std::memcpy(HotRecord, o.HotRecord, kHotRecordBytes);
  o.Spec = nullptr;
  if (Spec) Spec->line_ = this;
}

inline JobLine& JobLine::operator=(JobLine&& o) noexcept {
  if (this == &o) return *this;
  ProcessFuncId = o.ProcessFuncId;
  RefCount = o.RefCount;
  LastRequestTick = o.LastRequestTick;
  Kind = o.Kind;
  Spec = o.Spec;
  CachedResult = std::move(o.CachedResult);
  std::memcpy(HotRecord, o.HotRecord, kHotRecordBytes);
  o.Spec = nullptr;
  if (Spec) Spec->line_ = this;
  return *this;
}

inline Job::Job(JobSpec* spec, LxGCache* context) : spec_(spec), context_(context) {
  if (spec_) {
    line_ = spec_->line_;
    seen_ = detail::currentLineMoves();
    ++line_->RefCount;
  }
}

inline Job::Job(const Job& o) : spec_(o.spec_), context_(o.context_), line_(o.line_), seen_(o.seen_) {
  if (spec_) ++line().RefCount;
}

inline JobLine& Job::line() const {
  const std::uint64_t now = detail::currentLineMoves();
  if (seen_ != now) [[unlikely]] {
    line_ = spec_->line_;
    seen_ = now;
  }
  return *line_;
}

inline Job::~Job() {
  // A spec outside the cache (a static result, or one left when its cache went) belongs to its handles.
  if (spec_ && --line().RefCount == 0 && !spec_->interned_) deleteSpec(spec_);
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
  const Result& CoreRequest(JobSpec& spec) { return request(*spec.line_); }
  // CoreCreateJob for a typed record, looking the job up before any copy of the record is made.
  template <class ArgsT>
  Job CreateJobFor(std::int32_t jobFuncId, const ArgsT& args, std::span<const Job> inputs);
  // The miss path hands back the interned spec rather than a handle, so that the caller's handle
  // never has its address taken and stays in registers on the hit path.
  template <class ArgsT>
  [[gnu::noinline]] JobSpec* createJobMiss(std::int32_t jobFuncId, const ArgsT& args, std::span<const Job> inputs) {
    return CoreCreateJob(jobFuncId, ImmutableStruct::Borrow(args), inputs).Spec();  // stays interned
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
  friend class Job;
  const Result& request(JobLine& line) {
    // One counter serves as the tick (its low 32 bits) and as the request count.
    line.LastRequestTick = static_cast<std::int32_t>(static_cast<std::uint32_t>(requests_++));
    if (line.CachedResult) return line.CachedResult;
    return compute(*line.Spec);
  }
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
  // Inputs by identity (the count is in the line's kind).
  static bool sameInputs(const JobSpec& s, std::span<const Job> inputs) {
    if (s.inputs_.size() != inputs.size()) return false;
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (s.inputs_[i].NameId != 0 || s.inputs_[i].Source.Spec() != inputs[i].Spec()) return false;
    return true;
  }
  // A lookup by a typed record that has not been copied yet.
  template <class ArgsT>
  struct TypedProbe {
    std::uint64_t lh;
    std::int32_t id;
    std::uint32_t kind;
    std::span<const Job> inputs;
    const ArgsT* args;
    bool matches(const JobLine& l) const {
      // Equal process, record and input specs give an equal key hash, so it needs no check here.
      // Nor does the record hash: with the same process and inputs, an equal lookup hash means an
      // equal record hash (every step of the lookup hash is a bijection of the record hash).
      if (l.ProcessFuncId != id || l.Kind != kind) return false;
      if (!inputs.empty() && !sameInputs(*l.Spec, inputs)) return false;
      if ((kind >> 16) == JobLine::kTypeOverflow && *l.Spec->args_.type() != typeid(ArgsT)) return false;
      const void* record;
      if constexpr (JobLine::kHotRecord<ArgsT>)
        record = l.HotRecord;  // an inline record of this type: its bytes were copied here
      else
        record = l.Spec->args_.data();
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
    bool matches(const JobLine& l) const {
      // The line's fields first: the rest of the JobSpec is read only for a likely match.
      return l.ProcessFuncId == id && (l.Kind & 0xFFFF) == (JobLine::kindOf(0, inputs.size()) & 0xFFFF) &&
             sameInputs(*l.Spec, inputs) && l.Spec->quickHash_ == quickHash && l.Spec->args_ == *args;
    }
  };
  // A spec by identity, to find its slot.
  struct SpecRef {
    const JobSpec* spec;
  };
  template <class P>
  static constexpr bool kProbe = requires(const P& p, const JobLine& l) {
    p.lh;
    p.matches(l);
  };
  // The table holds the lines themselves; the lookup hash (mixed already, so used as it is) comes
  // from the probe or, on a growth, from the line's spec.
  struct SpecHash {
    using is_transparent = void;
    std::size_t operator()(const JobLine& l) const { return static_cast<std::size_t>(l.Spec->lookupHash_); }
    std::size_t operator()(SpecRef r) const { return static_cast<std::size_t>(r.spec->lookupHash_); }
    template <class P>
    requires kProbe<P> std::size_t operator()(const P& p) const { return static_cast<std::size_t>(p.lh); }
  };
  struct SpecEq {
    using is_transparent = void;
    bool operator()(const JobLine& a, const JobLine& b) const { return a.Spec == b.Spec; }
    bool operator()(const JobLine& l, SpecRef r) const { return l.Spec == r.spec; }
    bool operator()(SpecRef r, const JobLine& l) const { return l.Spec == r.spec; }
    template <class P>
    requires kProbe<P>
    bool operator()(const JobLine& l, const P& p) const { return p.matches(l); }
    template <class P>
    requires kProbe<P>
    bool operator()(const P& p, const JobLine& l) const { return p.matches(l); }
  };
  // A slot's line may be written through: the table's hash and equality read only the key.
  static JobLine& slot(const JobLine& l) { return const_cast<JobLine&>(l); }
  void unlink(JobSpec* spec);
  template <class Visit>
  void forEachSpec(Visit&& v) const {
    for (const JobLine& l : specs_) v(l.Spec);
  }

  // Large tables on large pages where the system gives them: a lookup then costs no page walk.
  template <class T>
  struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) {}  // NOLINT: allocators convert implicitly
    T* allocate(std::size_t n) { return static_cast<T*>(allocateTable(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { releaseTable(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const TableAllocator<U>&) const {
      return true;
    }
  };
  static void* allocateTable(std::size_t bytes);
  static void releaseTable(void* p, std::size_t bytes);

  absl::flat_hash_set<JobLine, SpecHash, SpecEq, TableAllocator<JobLine>> specs_;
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
    if (!j) return Job(createJobMiss(jobFuncId, args, inputs), this);  // throws for the missing input
    lh = mix64(lh, j.Spec()->serial_);
  }
  const std::uint32_t kind = JobLine::kindOf(RecordTypeNumberOf<ArgsT>(), inputs.size());
  if (auto it = specs_.find(TypedProbe<ArgsT>{lh, jobFuncId, kind, inputs, &args}); it != specs_.end())
    return Job(it->Spec, this, slot(*it));
  return Job(createJobMiss(jobFuncId, args, inputs), this);
}

inline const Result& Job::Request() const {
  if (!spec_) throw MissingInputError("Request on an empty job handle");
  return context_->request(line());
}

}  // namespace LxGen
