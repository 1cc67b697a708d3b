#include "StampMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "MetricsServer.h"

namespace quillmere::cli {
namespace {

prometheus::Counter& Counter(prometheus::Registry& registry, const std::string& name,
                             const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({});
}

void Add(prometheus::Counter* counter, std::uint64_t count) {
  if (counter != nullptr) counter->Increment(static_cast<double>(count));
}

}  // namespace

struct TStampMetrics::TSeries {
  prometheus::Histogram* Rtt = nullptr;
  prometheus::Counter *Sent = nullptr, *Received = nullptr, *Lost = nullptr;
  prometheus::Counter *LostForward = nullptr, *LostBackward = nullptr;
  prometheus::Counter *Duplicates = nullptr, *Reordered = nullptr;
  prometheus::Counter *Reflected = nullptr, *Refused = nullptr, *RateLimited = nullptr;
  prometheus::Counter* Malformed = nullptr;
};

TStampMetrics::TStampMetrics(std::unique_ptr<prometheus::Exposer> exposer, bool ping,
                             const std::string& version)
    : FRegistry(std::make_shared<prometheus::Registry>()),
      FSeries(std::make_unique<TSeries>()),
      FExposer(std::move(exposer)) {
  prometheus::Registry& r = *FRegistry;
  AddBuildInfo(r, version);
  TSeries& s = *FSeries;
  if (ping) {
    // 10 us to 1 s in steps of 1, 2, 5.
    prometheus::Histogram::BucketBoundaries buckets;
    for (double decade = 1e-5; decade < 1.5; decade *= 10) {
      for (double step : {1.0, 2.0, 5.0})
        if (decade * step <= 1.0) buckets.push_back(decade * step);
    }
    s.Rtt = &prometheus::BuildHistogram()
                 .Name("quillmere_ping_rtt_seconds")
                 .Help("Round trips without the reflector's residence, (T4 - T1) - (T3 - T2)")
                 .Register(r)
                 .Add({}, buckets);
    s.Sent = &Counter(r, "quillmere_ping_sent_total", "Test packets sent");
    s.Received = &Counter(r, "quillmere_ping_received_total", "Packets answered, each once");
    s.Lost = &Counter(r, "quillmere_ping_lost_total", "Packets without a reply");
    s.LostForward = &Counter(r, "quillmere_ping_lost_forward_total",
                             "Packets that did not reach a stateful reflector");
    s.LostBackward = &Counter(r, "quillmere_ping_lost_backward_total",
                              "Replies of a stateful reflector that did not come back");
    s.Duplicates = &Counter(r, "quillmere_ping_duplicates_total", "Replies that came again");
    s.Reordered = &Counter(r, "quillmere_ping_reordered_total",
                           "Replies to a packet older than one already answered");
  } else {
    s.Reflected = &Counter(r, "quillmere_reflect_reflected_total", "Test packets answered");
    s.Refused = &Counter(r, "quillmere_reflect_refused_total",
                         "Packets not answered: sender, destination, rate cap or session table");
    s.RateLimited = &Counter(r, "quillmere_reflect_rate_limited_total",
                             "Of the refused, those beyond --max-rate");
    s.Malformed = &Counter(r, "quillmere_reflect_malformed_total",
                           "Packets too short or with octets set that must be zero");
  }
  FExposer->RegisterCollectable(FRegistry);
}

TStampMetrics::~TStampMetrics() = default;

std::unique_ptr<TStampMetrics> TStampMetrics::Serve(const std::string& address, bool ping,
                                                    const std::string& version,
                                                    std::string& error) {
  std::unique_ptr<prometheus::Exposer> exposer = StartExposer(address, error);
  if (!exposer) return nullptr;
  return std::unique_ptr<TStampMetrics>(new TStampMetrics(std::move(exposer), ping, version));
}

void TStampMetrics::RoundTrip(const stamp::TReply& r) {
  if (FSeries->Rtt == nullptr) return;
  FSeries->Rtt->Observe(static_cast<double>((r.T4 - r.T1) - (r.T3 - r.T2)) * 1e-9);
}

void TStampMetrics::Record(const stamp::TSessionFigures& f) {
  TSeries& s = *FSeries;
  Add(s.Sent, f.Sent);
  Add(s.Received, f.Received);
  Add(s.Lost, f.Lost);
  Add(s.LostForward, f.LostForward.value_or(0));
  Add(s.LostBackward, f.LostBackward.value_or(0));
  Add(s.Duplicates, f.Duplicates);
  Add(s.Reordered, f.Reordered);
}

void TStampMetrics::Record(const stamp::TReflectCounts& c) {
  TSeries& s = *FSeries;
  Add(s.Reflected, c.Reflected);
  Add(s.Refused, c.Refused);
  Add(s.RateLimited, c.RateLimited);
  Add(s.Malformed, c.Malformed);
}

}  // namespace quillmere::cli
