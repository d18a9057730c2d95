/*
 * Counts answered requests by kind and outcome, sorts their durations into buckets, and writes
 * both as text. RequestMetrics::record is the updating side: it raises one counter and feeds one
 * histogram, using relaxed atomics because no other data depends on their order.
 * RequestMetrics::write is the reading side and copies each histogram with snapshot before
 * writeHistogram prints it. A report made while requests finish may therefore mix values from
 * slightly different moments.
 */
#include "metrics.h"

#include <cmath>
#include <cstdio>

namespace lxsyncserver {
namespace {

// Seventeen digits bring back the same double, at the price of labels such as 0.10000000000000001
// for 0.1.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

void Histogram::observe(double seconds) {
  // Bounds are inclusive: exactly 0.001 lands in bucket 1, and 31 seconds run past the last bound
  // into bucket 15.
  std::size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  if (seconds > 0)
    sumMicros_.fetch_add(static_cast<std::uint64_t>(std::llround(seconds * 1e6)), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::snapshot() const {
  Snapshot s;
  for (std::size_t i = 0; i < buckets_.size(); ++i) s.buckets[i] = buckets_[i].load(std::memory_order_relaxed);
  s.count = 0;
  // Added up from the copied buckets, so the count equals the +Inf bucket that writeHistogram
  // prints.
  for (std::uint64_t b : s.buckets) s.count += b;
  s.sum = static_cast<double>(sumMicros_.load(std::memory_order_relaxed)) / 1e6;
  return s;
}

void writeHistogram(std::string& out, std::string_view name, std::string_view labels, const Histogram::Snapshot& s) {
  const std::string sep = labels.empty() ? "" : ",";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < s.buckets.size(); ++i) {
    // Each printed bucket includes the shorter ones: 2, 3 and 1 come out as 2, 5 and 6.
    cumulative += s.buckets[i];
    const std::string le = i < Histogram::kBounds.size() ? number(Histogram::kBounds[i]) : "+Inf";
    out.append(name).append("_bucket{").append(labels).append(sep).append("le=\"").append(le).append("\"} ");
    out.append(std::to_string(cumulative)).append("\n");
  }
  const std::string braces = labels.empty() ? "" : "{" + std::string(labels) + "}";
  out.append(name).append("_sum").append(braces).append(" ").append(number(s.sum)).append("\n");
  out.append(name).append("_count").append(braces).append(" ").append(std::to_string(s.count)).append("\n");
}

// The loop leaves out the last kind, "other", which takes whatever matches nothing, such as the
// "-" of a refused job.
std::size_t RequestMetrics::kindIndex(std::string_view kind) {
  for (std::size_t i = 0; i + 1 < kKinds.size(); ++i)
    if (kind == kKinds[i]) return i;
  return kKinds.size() - 1;
}

void RequestMetrics::record(std::string_view kind, std::string_view answer, int status, double seconds) {
  // An index into kOutcomes that starts at "error", so a status other than 200 counts as an error
  // whatever the answer says.
  std::size_t outcome = 2;
  if (status == 200 && answer.rfind("ver_err", 0) == 0)
    outcome = 1;
  else if (status == 200 && answer.rfind("error", 0) != 0)
    outcome = 0;
  const std::size_t k = kindIndex(kind);
  counts_[k][outcome].fetch_add(1, std::memory_order_relaxed);
  latency_[k].observe(seconds);
}

void RequestMetrics::write(std::string& out) const {
  out += "# HELP lxsync_requests_total Requests answered, by kind and outcome.\n";
  out += "# TYPE lxsync_requests_total counter\n";
  for (std::size_t k = 0; k < kKinds.size(); ++k)
    for (std::size_t o = 0; o < kOutcomes.size(); ++o)
      out += std::string("lxsync_requests_total{kind=\"") + kKinds[k] + "\",outcome=\"" + kOutcomes[o] + "\"} " +
             std::to_string(counts_[k][o].load(std::memory_order_relaxed)) + "\n";
  out += "# HELP lxsync_request_duration_seconds Time from a request's header to its answer being sent.\n";
  out += "# TYPE lxsync_request_duration_seconds histogram\n";
  for (std::size_t k = 0; k < kKinds.size(); ++k)
    writeHistogram(out, "lxsync_request_duration_seconds", std::string("kind=\"") + kKinds[k] + "\"",
                   latency_[k].snapshot());
}

}  // namespace lxsyncserver
