#pragma once
// Counters and latency histograms for GET /metrics, in the Prometheus text format. Updated from
// every server thread without locks.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lxsyncserver {

class Histogram {
 public:
  // Upper bounds in seconds; held listens last up to the hold time, so the range reaches 30 s.
  static constexpr std::array<double, 15> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,   0.5,   1.0,    2.5,   5.0,  10.0,  30.0};
  struct Snapshot {
    std::array<std::uint64_t, kBounds.size() + 1> buckets{};  // per bucket, not cumulative; last: above all
    std::uint64_t count = 0;
    double sum = 0;
  };

  void observe(double seconds);
  Snapshot snapshot() const;

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets_{};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> sumMicros_{0};
};

// Appends `name` as a histogram: name_bucket{labels,le="..."}, name_sum, name_count. `labels` is
// empty or like `kind="get"`.
void writeHistogram(std::string& out, std::string_view name, std::string_view labels, const Histogram::Snapshot& s);

class RequestMetrics {
 public:
  static constexpr std::array<const char*, 6> kKinds = {"get", "listen", "set", "health", "metrics", "other"};
  static constexpr std::array<const char*, 3> kOutcomes = {"success", "ver_err", "error"};

  // `kind` as in the request log; `answer` the body sent (its start decides the outcome).
  void record(std::string_view kind, std::string_view answer, int status, double seconds);
  // HELP/TYPE lines and samples of the request counters and latency histograms.
  void write(std::string& out) const;

 private:
  static std::size_t kindIndex(std::string_view kind);
  std::array<std::array<std::atomic<std::uint64_t>, kOutcomes.size()>, kKinds.size()> counts_{};
  std::array<Histogram, kKinds.size()> latency_;
};

}  // namespace lxsyncserver
