#include "gencache/lx_gcache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"

namespace {

using LxGen::ImmutableStruct;
using LxGen::Job;
using LxGen::JobSpecInput;
using LxGen::LxGCache;
using LxGen::ProcessMetrics;
using LxGen::RegisteredProcess;

struct Args {
  float v = 0;
  std::string tag;
  int bytes = 10;  // what the process reports
  auto Fields() const { return std::tie(v, tag, bytes); }
};

// A private cache with a zero-input source ("Make": the value v) and a one-input step ("Add": input + v).
struct CacheFixture : ::testing::Test {
  LxGCache cache;
  int makeRuns = 0, addRuns = 0;
  RegisteredProcess<float, Args>* make = nullptr;
  RegisteredProcess<float, Args, float>* add = nullptr;

  void SetUp() override {
    engine::Log::clear();
    make = cache.RegisterProcess<float, Args>("Make", [this](const Args& a, ProcessMetrics& m) {
      ++makeRuns;
      m.ByteSize = a.bytes;
      return std::make_shared<const float>(a.v);
    });
    add = cache.RegisterProcess<float, Args, float>("Add", [this](const Args& a, const float& in, ProcessMetrics& m) {
      ++addRuns;
      m.ByteSize = a.bytes;
      return std::make_shared<const float>(in + a.v);
    });
  }
};

TEST_F(CacheFixture, EqualRequestsShareOneSpecAndOneComputation) {
  Job src = make->CreateJob({1, "a"});
  Job a = add->CreateJob(Args{2, "x"}, src);
  Job b = add->CreateJob(Args{2, "x"}, src);
  EXPECT_EQ(a.Spec(), b.Spec());
  EXPECT_EQ(a.Spec()->RefCount(), 2);
  auto ra = a.Request<float>();
  auto rb = b.Request<float>();
  EXPECT_EQ(*ra, 3.0f);
  EXPECT_EQ(ra.get(), rb.get());  // the very same result object
  EXPECT_EQ(addRuns, 1);
  EXPECT_EQ(makeRuns, 1);
  EXPECT_EQ(cache.SpecCount(), 2u);
  EXPECT_EQ(cache.CurrentCacheSizeInBytes(), 20);
}

TEST_F(CacheFixture, IdentityOfArgumentsAndInputs) {
  struct Case {
    const char* what;
    Args first, second;
    bool sameUpstream;
    bool shared;
  };
  const Case cases[] = {
      {"equal records, same upstream", {2, "x"}, {2, "x"}, true, true},
      {"minus zero equals zero", {0.0f, "x"}, {-0.0f, "x"}, true, true},
      {"one unit in the last place", {2, "x"}, {std::nextafter(2.0f, 3.0f), "x"}, true, false},
      {"text by content", {2, std::string("path/") + "x.png"}, {2, "path/x.png"}, true, true},
      {"different text", {2, "x"}, {2, "y"}, true, false},
      {"equal records over different upstream specs", {2, "x"}, {2, "x"}, false, false},
  };
  for (const auto& c : cases) {
    Job up1 = make->CreateJob({1, "a"});
    Job up2 = c.sameUpstream ? up1 : make->CreateJob({5, "a"});
    Job j1 = add->CreateJob(c.first, up1);
    Job j2 = add->CreateJob(c.second, up2);
    EXPECT_EQ(j1.Spec() == j2.Spec(), c.shared) << c.what;
  }
  // A NaN equals nothing, not even itself: every such job is a new entry.
  Job n1 = make->CreateJob({std::numeric_limits<float>::quiet_NaN(), "a"});
  Job n2 = make->CreateJob({std::numeric_limits<float>::quiet_NaN(), "a"});
  EXPECT_NE(n1.Spec(), n2.Spec());
}

TEST_F(CacheFixture, StaticWrappingsAreSpecsOfTheirOwn) {
  auto value = std::make_shared<const float>(4.0f);
  Job s1 = cache.CreateStaticResult(value);
  Job s2 = cache.CreateStaticResult(value);
  EXPECT_NE(s1.Spec(), s2.Spec());
  EXPECT_EQ(s1.Spec()->QuickHash(), 0);
  EXPECT_EQ(s1.Spec()->RefCount(), 1);
  EXPECT_EQ(cache.SpecCount(), 0u);  // not interned
  Job a = add->CreateJob(Args{1, "x"}, s1);
  Job b = add->CreateJob(Args{1, "x"}, s2);
  EXPECT_NE(a.Spec(), b.Spec());
  EXPECT_EQ(a.Spec()->QuickHash(), b.Spec()->QuickHash());  // a static input adds nothing to the hash
  EXPECT_EQ(*a.Request<float>(), 5.0f);
  // The plain-value form wraps its input the same way.
  Job c = add->CreateJob(Args{1, "x"}, 4.0f);
  EXPECT_EQ(*c.Request<float>(), 5.0f);
  EXPECT_EQ(s1.Request<float>().get(), value.get());
}

TEST_F(CacheFixture, HandlesCountReferencesAndStaticSpecsGoWithTheirLastHandle) {
  Job a = make->CreateJob({1, "a"});
  {
    Job copy = a;
    EXPECT_EQ(a.Spec()->RefCount(), 2);
    Job moved = std::move(copy);
    EXPECT_EQ(a.Spec()->RefCount(), 2);
  }
  EXPECT_EQ(a.Spec()->RefCount(), 1);
  Job down = add->CreateJob(Args{1, "x"}, a);
  EXPECT_EQ(a.Spec()->RefCount(), 2);  // the downstream spec's input holds one
  down = Job();
  EXPECT_EQ(a.Spec()->RefCount(), 2);  // the downstream spec stays interned, its input with it
  // Under ASan a static spec that outlived its last handle would show as a leak.
  { Job s = cache.CreateStaticResult(std::make_shared<const float>(1.0f)); }
}

TEST_F(CacheFixture, AChainIsEvaluatedDepthFirstAndAnEditRecomputesOneStep) {
  Job s0 = make->CreateJob({1, "a"});
  Job s1 = add->CreateJob(Args{10, "x"}, s0);
  Job s2 = add->CreateJob(Args{100, "x"}, s1);
  EXPECT_EQ(*s2.Request<float>(), 111.0f);
  EXPECT_EQ(makeRuns, 1);
  EXPECT_EQ(addRuns, 2);
  ASSERT_TRUE(s1.Spec()->CachedResult());  // upstream results cached on the way
  Job edited = add->CreateJob(Args{200, "x"}, s1);
  EXPECT_EQ(*edited.Request<float>(), 211.0f);
  EXPECT_EQ(makeRuns, 1);
  EXPECT_EQ(addRuns, 3);
  // Rebuilding the old chain from scratch finds every spec again.
  Job again = add->CreateJob(Args{100, "x"}, add->CreateJob(Args{10, "x"}, make->CreateJob({1, "a"})));
  EXPECT_EQ(again.Spec(), s2.Spec());
  EXPECT_EQ(*again.Request<float>(), 111.0f);
  EXPECT_EQ(addRuns, 3);
}

TEST_F(CacheFixture, NoneIsRetriedOnEveryRequestAndHoldsNoBytes) {
  int runs = 0;
  auto* none = cache.RegisterProcess<float, Args>("Nothing", [&](const Args&, ProcessMetrics& m) {
    ++runs;
    m.ByteSize = 1000;
    return std::shared_ptr<const float>();
  });
  Job j = none->CreateJob({1, "a"});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(j.Request());
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(engine::Log::count("Nothing: Process Type Wrap: null return"), 3u);
  EXPECT_EQ(cache.CurrentCacheSizeInBytes(), 0);
  EXPECT_EQ(j.Spec()->Metrics().ByteSize, 0);
}

TEST_F(CacheFixture, TheTickAdvancesPerRequest) {
  Job a = make->CreateJob({1, "a"});
  Job b = make->CreateJob({2, "a"});
  EXPECT_EQ(cache.CurrentTick(), 0);
  a.Request();
  b.Request();
  a.Request();
  EXPECT_EQ(a.Spec()->LastRequestTick(), 2);
  EXPECT_EQ(b.Spec()->LastRequestTick(), 1);
  EXPECT_EQ(cache.CurrentTick(), 3);
  EXPECT_EQ(cache.HitCount(), 1u);
  EXPECT_EQ(cache.ComputeCount(), 2u);
}

struct SmallKey {  // small and plain: compared from its JobSpec's own line
  int i = 0;
  float f = 0;
  auto Fields() const { return std::tie(i, f); }
};

// Enough specs for many growths of the table, which move the specs' lines: every handle made
// before a growth still reaches its own line, record, inputs and result, an equal request finds
// the same spec afterwards, and specs made again after a reset start clean.
TEST_F(CacheFixture, HandlesKeepTheirSpecsAcrossTableGrowth) {
  auto* small = cache.RegisterProcess<float, SmallKey>("Small", [](const SmallKey& k, ProcessMetrics& m) {
    m.ByteSize = 1;
    return std::make_shared<const float>(k.f + static_cast<float>(k.i));
  });
  const int n = 20011;
  std::vector<Job> smalls, chained;
  for (int i = 0; i < n; ++i) {
    smalls.push_back(small->CreateJob({i, 0.25f}));
    if (i % 3 == 0) chained.push_back(add->CreateJob({float(i), "c", 1}, smalls.back()));
  }
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(smalls[i].Spec()->Args().As<SmallKey>().i, i);
    ASSERT_EQ(*smalls[i].Request<float>(), float(i) + 0.25f);
  }
  for (int i = 0; i < n; i += 3) {
    const Job& c = chained[static_cast<std::size_t>(i / 3)];
    ASSERT_EQ(c.Spec()->Inputs()[0].Source.Spec(), smalls[i].Spec());
    ASSERT_EQ(*c.Request<float>(), 2.0f * float(i) + 0.25f);
    ASSERT_EQ(add->CreateJob({float(i), "c", 1}, smalls[i]).Spec(), c.Spec());
  }
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(small->CreateJob({i, 0.25f}).Spec(), smalls[i].Spec());
    ASSERT_EQ(smalls[i].Spec()->RefCount(), i % 3 == 0 ? 2 : 1);  // the chained spec's input holds one
  }
  EXPECT_NE(small->CreateJob({1, 0.5f}).Spec(), smalls[1].Spec());
  EXPECT_EQ(cache.SpecCount(), static_cast<std::size_t>(n + (n + 2) / 3 + 1));

  chained.clear();
  smalls.clear();
  cache.ResetEntriesForTests();
  EXPECT_EQ(cache.SpecCount(), 0u);
  Job again = small->CreateJob({5, 1.0f});
  EXPECT_EQ(again.Spec()->RefCount(), 1);
  EXPECT_FALSE(again.Spec()->CachedResult());
  EXPECT_TRUE(again.Spec()->Inputs().empty());
  EXPECT_EQ(*again.Request<float>(), 6.0f);
}

// A handle left when its cache goes keeps its spec (with its line moved out of the table) until
// it goes too; under ASan a handle reaching into the freed table would show.
TEST(GCacheLifetime, AHandleLeftWhenItsCacheGoesReleasesItsSpecLater) {
  auto cache = std::make_unique<LxGCache>();
  auto* p = cache->RegisterProcess<float, SmallKey>(
      "P", [](const SmallKey& k, ProcessMetrics&) { return std::make_shared<const float>(k.f); });
  Job held = p->CreateJob({1, 2.0f});
  Job copy = held;
  for (int i = 0; i < 5000; ++i) p->CreateJob({i + 2, 0.0f}).Request();  // growths move the line
  EXPECT_EQ(*held.Request<float>(), 2.0f);
  cache.reset();
  EXPECT_EQ(held.Spec()->RefCount(), 2);
  EXPECT_FALSE(held.Spec()->IsInterned());
  copy = Job();
  EXPECT_EQ(held.Spec()->RefCount(), 1);
}

constexpr int kHundredMb = 100000000;

// The prune line's size: the shortest digits that round-trip, fixed-point or with an upper-case,
// signed, two-digit exponent.
TEST(FormatGeneral, WritesTheShortestDigitsInTheGeneralFormat) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"},         {200.0f, "200"},
      {250.5f, "250.5"},   {0.1f, "0.1"},
      {1e-6f, "1E-06"},    {1.5e-5f, "1.5E-05"},
      {0.0001f, "0.0001"}, {0.000123f, "0.000123"},
      {-2.5f, "-2.5"},     {123456790.0f, "123456790"},

      {1e10f, "1E+10"},    {3.4028235e38f, "3.4028235E+38"},
      {-1e-7f, "-1E-07"},  {1e-45f, "1E-45"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(LxGen::FormatGeneral(v), text) << v;
}

TEST_F(CacheFixture, PruneDropsTheLeastRecentlyRequestedUntilUnderThreeFifths) {
  std::vector<Job> jobs;
  for (int i = 0; i < 6; ++i) jobs.push_back(make->CreateJob({float(i), "big", kHundredMb}));
  for (int i : {3, 1, 0, 5, 2, 4}) jobs[i].Request();  // request order: 3 oldest ... 4 newest
  EXPECT_EQ(cache.CurrentCacheSizeInBytes(), 6LL * kHundredMb);
  EXPECT_FALSE(engine::Log::contains("CorePruneCache"));

  // A cached spec above the budget is answered without a prune.
  jobs[3].Request();
  EXPECT_FALSE(engine::Log::contains("CorePruneCache"));
  // Request order now: 1, 0, 5, 2, 4, 3. A computation prunes first: 600 -> 500 -> 400 -> 300 -> 200 MB.
  Job small = make->CreateJob({99, "small"});
  EXPECT_EQ(*small.Request<float>(), 99.0f);
  EXPECT_EQ(engine::Log::count("CorePruneCache()\n  Pruned 4, PrunedSpecs 0, size 200"), 1u);
  for (int i : {1, 0, 5, 2}) EXPECT_FALSE(jobs[i].Spec()->CachedResult()) << i;
  for (int i : {4, 3}) EXPECT_TRUE(jobs[i].Spec()->CachedResult()) << i;
  EXPECT_EQ(cache.CurrentCacheSizeInBytes(), 2LL * kHundredMb + 10);
  EXPECT_EQ(cache.SpecCount(), 7u);  // 2000 or fewer: nothing leaves the cache
  // A dropped result is computed again on its next request.
  const int before = makeRuns;
  EXPECT_EQ(*jobs[1].Request<float>(), 1.0f);
  EXPECT_EQ(makeRuns, before + 1);
}

TEST_F(CacheFixture, PruneAboveTheSpecLimitRemovesOnlyVisitedSpecsWithoutHandles) {
  // 2001 small specs requested first (oldest), every other one kept by a handle; then the big ones.
  std::vector<Job> kept;
  for (int i = 0; i < 2001; ++i) {
    Job j = make->CreateJob({float(i), "small", 1});
    j.Request();
    if (i % 2 == 0) kept.push_back(j);
  }
  std::vector<Job> big;
  for (int i = 0; i < 4; ++i) {
    big.push_back(make->CreateJob({float(i), "big", 125000000}));
    big.back().Request();
  }
  big[1] = Job();  // visited after big 0, without a handle
  big[3] = Job();
  ASSERT_EQ(cache.SpecCount(), 2005u);
  Job trigger = make->CreateJob({-1, "trigger", 1});
  trigger.Request();
  // Visited: all 2001 small ones (500 MB left), big 0 (375), big 1 (250, under three fifths).
  EXPECT_EQ(engine::Log::count("Pruned 2003, PrunedSpecs 1001, size 250"), 1u);
  EXPECT_EQ(cache.SpecCount(), 2006u - 1001u);
  for (const Job& j : kept) EXPECT_FALSE(j.Spec()->CachedResult());
  EXPECT_FALSE(big[0].Spec()->CachedResult());
  EXPECT_TRUE(big[2].Spec()->CachedResult());
  // Removed specs are made anew by an equal job.
  Job again = make->CreateJob({1.0f, "small", 1});
  EXPECT_EQ(again.Spec()->RefCount(), 1);
  EXPECT_FALSE(again.Spec()->CachedResult());
}

TEST_F(CacheFixture, AHeldChainSurvivesAPruneOfTheSpecs) {
  Job head;
  {
    Job s0 = make->CreateJob({1, "a"});
    head = add->CreateJob(Args{2, "x"}, s0);  // s0 is kept through head's input only
  }
  make->CreateJob({5, "warm"}).Request();  // the fillers and the chain keep the oldest tick
  for (int i = 0; i < 2001; ++i) make->CreateJob({float(i), "filler", 1});
  make->CreateJob({0, "huge", LxGCache::CacheSizeInBytes + 1}).Request();
  make->CreateJob({1, "huge", 1}).Request();  // over the budget: visits everything, newest last
  EXPECT_TRUE(engine::Log::contains("CorePruneCache()\n  Pruned 2005, PrunedSpecs 2003, size 0"));
  EXPECT_EQ(cache.SpecCount(), 3u);  // the held chain and the spec being computed
  ASSERT_TRUE(head.Spec()->IsInterned());
  ASSERT_TRUE(head.Spec()->Inputs()[0].Source.Spec()->IsInterned());
  EXPECT_EQ(*head.Request<float>(), 3.0f);
}

TEST_F(CacheFixture, ASpecRequestedWithoutAHandleIsComputedAndStaysThroughThePrune) {
  for (int i = 0; i < 2001; ++i) make->CreateJob({float(i), "filler", 1});
  make->CreateJob({0, "huge", LxGCache::CacheSizeInBytes + 1}).Request();
  LxGen::JobSpec* bare = make->CreateJob({7, "bare"}).Spec();  // interned, no handle left
  ASSERT_EQ(bare->RefCount(), 0);
  EXPECT_EQ(*cache.CoreRequest(*bare).as<float>(), 7.0f);
  EXPECT_TRUE(engine::Log::contains("CorePruneCache()"));
  EXPECT_TRUE(bare->IsInterned());
}

TEST_F(CacheFixture, NegativeSizeEstimatesCountAsZero) {
  Job j = make->CreateJob({1, "a", -50});
  EXPECT_EQ(*j.Request<float>(), 1.0f);
  EXPECT_EQ(j.Spec()->Metrics().ByteSize, 0);
  EXPECT_EQ(cache.CurrentCacheSizeInBytes(), 0);
}

TEST_F(CacheFixture, StaticResultsAreServedEvenAboveTheBudget) {
  make->CreateJob({0, "huge", LxGCache::CacheSizeInBytes + 1}).Request();
  auto value = std::make_shared<const float>(7.0f);
  Job s = cache.CreateStaticResult(value);
  EXPECT_EQ(s.Request<float>().get(), value.get());
  EXPECT_FALSE(engine::Log::contains("CorePruneCache"));
}

TEST_F(CacheFixture, NameCollisionKeepsTheFirstFunction) {
  int first = 0, second = 0;
  auto f1 = [&](const Args&, const float& in, ProcessMetrics&) {
    ++first;
    return std::make_shared<const float>(in);
  };
  auto f2 = [&](const Args&, const float& in, ProcessMetrics&) {
    ++second;
    return std::make_shared<const float>(-in);
  };
  auto* d1 = cache.RegisterProcess<float, Args, float>("Deform", f1);
  auto* d2 = cache.RegisterProcess<float, Args, float>("Deform", f2);
  EXPECT_EQ(engine::Log::count("NAME COLLISION!!! RegisterJob Deform"), 1u);
  EXPECT_EQ(d1->JobFuncId, d2->JobFuncId);
  EXPECT_EQ(cache.ProcessCount(), 3u);
  EXPECT_EQ(*d2->Run(Args{1, "x"}, 2.0f), 2.0f);
  EXPECT_EQ(*d1->Run(Args{2, "x"}, 3.0f), 3.0f);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
}

TEST_F(CacheFixture, WrapperFailuresLogAndYieldNone) {
  Job src = make->CreateJob({1, "a"});
  Job none = cache
                 .RegisterProcess<float, Args>("Empty",
                                               [](const Args&, ProcessMetrics& m) {
                                                 m.ByteSize = 5;
                                                 return std::shared_ptr<const float>();
                                               })
                 ->CreateJob({1, "a"});
  const ImmutableStruct args = LxGCache::MakeImmutable(Args{1, "a"});
  struct Case {
    const char* what;
    std::int32_t process;
    std::vector<Job> inputs;
    const char* log;
  };
  const Case cases[] = {
      {"zero-input given an input", make->JobFuncId, {src}, "Make: Process Type Wrap: expected zero inputs"},
      {"one-input given none", add->JobFuncId, {}, "Add: Process Type Wrap: missing input 1"},
      {"one-input given two", add->JobFuncId, {src, src}, "Add: Process Type Wrap: missing input 1"},
      {"one-input over a none result", add->JobFuncId, {none}, "Add: Process Type Wrap: null input"},
  };
  for (const auto& c : cases) {
    engine::Log::clear();
    Job j = cache.CoreCreateJob(c.process, args, std::span<const Job>(c.inputs));
    EXPECT_FALSE(j.Request()) << c.what;
    EXPECT_EQ(engine::Log::count(c.log), 1u) << c.what;
    EXPECT_EQ(j.Spec()->Metrics().ByteSize, 0) << c.what;
  }
  EXPECT_EQ(addRuns, 0);
}

TEST_F(CacheFixture, MisuseRaisesNamedErrors) {
  // An absent input handle: logged, then the key cannot be built.
  EXPECT_THROW(add->CreateJob(Args{1, "x"}, Job()), LxGen::MissingInputError);
  EXPECT_EQ(engine::Log::count("RegisteredProcess.CreateJob: input null!"), 1u);
  EXPECT_EQ(cache.SpecCount(), 0u);
  // A result of another type, for the requester and for a one-input step.
  Job text = cache.CreateStaticResult(std::make_shared<const std::string>("not a number"));
  EXPECT_THROW(text.Request<float>(), LxGen::WrongResultType);
  EXPECT_EQ(*text.Request<std::string>(), "not a number");
  Job j = add->CreateJob(Args{1, "x"}, text);
  EXPECT_THROW(j.Request(), LxGen::WrongResultType);
  EXPECT_FALSE(j.Spec()->CachedResult());
  // None stays none for any type.
  Job none = cache.CreateStaticResult(LxGen::Result());
  EXPECT_EQ(none.Request<float>(), nullptr);
}

struct Plain {
  float v = 0;
  int n = 0;
  auto Fields() const { return std::tie(v, n); }
};

// Plain records are held inside the struct, others (with text) on the heap: both behave alike.
template <class Record>
void checkImmutable(Record record, float Record::*field) {
  const float before = record.*field;
  const ImmutableStruct a = LxGCache::MakeImmutable(record);
  record.*field = 99;  // later changes to the caller's record do not reach the copy
  EXPECT_EQ(a.As<Record>().*field, before);
  ImmutableStruct copy;
  copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_NE(copy.data(), &record);
  EXPECT_EQ(copy.As<Record>().*field, before);
  EXPECT_FALSE(a == LxGCache::MakeImmutable(record));
  EXPECT_THROW(a.As<double>(), LxGen::WrongResultType);
}

TEST(ImmutableStruct, CopiesTheRecordAndComparesByValue) {
  checkImmutable(Plain{1, 2}, &Plain::v);
  checkImmutable(Args{2, std::string(200, 'x')}, &Args::v);
  EXPECT_TRUE(ImmutableStruct() == ImmutableStruct());
}

TEST(GlobalCache, OneInstanceForTheProgram) {
  EXPECT_EQ(&LxGCache::GlobalCacheInstance(), &LxGCache::GlobalCacheInstance());
}

}  // namespace
