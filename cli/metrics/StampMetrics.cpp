// SPDX-License-Identifier: MIT
#include "metrics/StampMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace quillmere::cli {
namespace {

// Exports the figures of a ping session or of a reflector on a metrics page. The constructor
// creates the series of one mode only and then publishes the page; RoundTrip feeds the histogram
// and the two Record calls raise the counters. Null pointers are passed over, so a series that was
// not created needs no check by the caller.
prometheus::Counter* Counter(prometheus::Registry& registry, const std::string& name,
                             const std::string& help) {
  return &prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({});
}

void Add(prometheus::Counter* counter, std::uint64_t count) {
  if (counter != nullptr) counter->Increment(static_cast<double>(count));
}

}  // namespace

// Takes over the page and uses it at once, so it must not be null; a failed TMetricsPage::Serve
// has to be caught before.
TStampMetrics::TStampMetrics(std::unique_ptr<TMetricsPage> page, bool ping)
    : FPage(std::move(page)) {
  prometheus::Registry& r = FPage->Registry();
  if (ping) {
    // 10 us to 1 s in steps of 1, 2, 5.
    prometheus::Histogram::BucketBoundaries buckets;
    // Gives 1e-5, 2e-5, 5e-5, then 1e-4 and so on, in the ascending order a histogram requires.
    // The limit of 1.5 lets in the decade at 1 even if repeated multiplying has rounded it
    // slightly, and the check inside leaves out 2 and 5 there.
    for (double decade = 1e-5; decade < 1.5; decade *= 10) {
      for (double step : {1.0, 2.0, 5.0})
        if (decade * step <= 1.0) buckets.push_back(decade * step);
    }
    FRtt = &prometheus::BuildHistogram()
                .Name("quillmere_ping_rtt_seconds")
                .Help("Round trips without the reflector's residence, (T4 - T1) - (T3 - T2)")
                .Register(r)
                .Add({}, buckets);
    FSent = Counter(r, "quillmere_ping_sent_total", "Test packets sent");
    FReceived = Counter(r, "quillmere_ping_received_total", "Packets answered, each once");
    FLost = Counter(r, "quillmere_ping_lost_total", "Packets without a reply");
    FLostForward = Counter(r, "quillmere_ping_lost_forward_total",
                           "Packets that did not reach a stateful reflector");
    FLostBackward = Counter(r, "quillmere_ping_lost_backward_total",
                            "Replies of a stateful reflector that did not come back");
    FDuplicates = Counter(r, "quillmere_ping_duplicates_total", "Replies that came again");
    FReordered = Counter(r, "quillmere_ping_reordered_total",
                         "Replies to a packet older than one already answered");
  } else {
    FReflected = Counter(r, "quillmere_reflect_reflected_total", "Test packets answered");
    FRefused = Counter(r, "quillmere_reflect_refused_total",
                       "Packets not answered: sender, destination or rate cap");
    FRateLimited = Counter(r, "quillmere_reflect_rate_limited_total",
                           "Of the refused, those beyond --max-rate");
    FMalformed = Counter(r, "quillmere_reflect_malformed_total",
                         "Packets too short or with octets set that must be zero");
  }
  FPage->Publish();
}

void TStampMetrics::RoundTrip(const stamp::TReply& r) {
  // Each difference is between two times of the same clock, so the two hosts' clocks need not
  // agree. In nanoseconds, T4 - T1 = 500000 and T3 - T2 = 20000 give 0.00048 s, which falls in the
  // bucket up to 0.0005.
  if (FRtt != nullptr) FRtt->Observe(static_cast<double>((r.T4 - r.T1) - (r.T3 - r.T2)) * 1e-9);
}

// The figures are added to the counters, so each call must bring only what is new since the last
// one, not running totals.
void TStampMetrics::Record(const stamp::TSessionFigures& f) {
  Add(FSent, f.Sent);
  Add(FReceived, f.Received);
  Add(FLost, f.Lost);
  // Without a value the direction of the loss is unknown; adding 0 leaves the counter as it was,
  // and FLost still has the loss.
  Add(FLostForward, f.LostForward.value_or(0));
  Add(FLostBackward, f.LostBackward.value_or(0));
  Add(FDuplicates, f.Duplicates);
  Add(FReordered, f.Reordered);
}

void TStampMetrics::Record(const stamp::TReflectCounts& c) {
  Add(FReflected, c.Reflected);
  // Refused already includes the rate-limited packets, so adding the two counters together would
  // count those twice.
  Add(FRefused, c.Refused);
  Add(FRateLimited, c.RateLimited);
  Add(FMalformed, c.Malformed);
}

}  // namespace quillmere::cli
