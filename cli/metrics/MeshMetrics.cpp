// SPDX-License-Identifier: MIT
#include "metrics/MeshMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <array>

namespace quillmere::cli {
namespace {

using TGauges = prometheus::Family<prometheus::Gauge>;
using TCounters = prometheus::Family<prometheus::Counter>;

// The quantiles of a latency interval, as the label gives them.
constexpr std::array<const char*, 6> Quantiles = {"0", "0.5", "0.9", "0.99", "0.999", "1"};

// The registry owns the family, so the reference is good for as long as the registry lives.
TGauges& Gauges(prometheus::Registry& r, const char* name, const char* help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(r);
}

TCounters& Counters(prometheus::Registry& r, const char* name, const char* help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(r);
}

}  // namespace

struct TMeshMetrics::TFamilies {
  explicit TFamilies(prometheus::Registry& r)
      : Loss(Gauges(r, "quillmere_mesh_loss_ratio",
                    "Share of the last loss run's datagrams that did not arrive, 0 to 1; absent "
                    "while the pair's last run failed")),
        Rtt(Gauges(r, "quillmere_mesh_rtt_seconds",
                   "Round trips of the last latency interval (the reflector's time left out), by "
                   "quantile: 0 the least, 1 the most; absent while no reply came")),
        Throughput(Gauges(r, "quillmere_mesh_throughput_bits_per_second",
                          "Highest rate the last throughput run found without loss, bits per "
                          "second of whole frames, by frame size")),
        LastResult(Gauges(r, "quillmere_mesh_last_result_timestamp_seconds",
                          "When the pair's last result came, Unix time")),
        Succeeded(Gauges(r, "quillmere_mesh_last_run_succeeded",
                         "1 when the pair's last run gave a result, 0 when it failed")),
        Expected(Gauges(r, "quillmere_mesh_expected_interval_seconds",
                        "Seconds within which the pair's next result is due by its schedule")),
        Runs(Counters(r, "quillmere_mesh_runs_total",
                      "Runs of the pair's test that ended, with a result or failed")),
        Failures(Counters(r, "quillmere_mesh_failures_total",
                          "Runs that gave no result: the peer unreachable or refusing, the run "
                          "failing, a latency interval without a reply")),
        BusyRetries(Counters(r, "quillmere_mesh_busy_retries_total",
                             "Tries put off because the peer or this host ran a test already")),
        Reloads(Counters(r, "quillmere_mesh_reloads_total",
                         "Readings of the mesh file again (SIGHUP): ok, or refused and the "
                         "schedule kept")) {}

  TGauges &Loss, &Rtt, &Throughput, &LastResult, &Succeeded, &Expected;
  TCounters &Runs, &Failures, &BusyRetries, &Reloads;
};

// One pair's series; the gauges of results only while it has them.
struct TMeshMetrics::TSeries {
  // The counters and the expected interval exist from the pair's first listing, so they read 0
  // before a run has ended; the result gauges wait for a result.
  TSeries(prometheus::Labels labels, TFamilies& f)
      : Labels(std::move(labels)),
        Expected(f.Expected.Add(Labels)),
        Runs(f.Runs.Add(Labels)),
        Failures(f.Failures.Add(Labels)),
        BusyRetries(f.BusyRetries.Add(Labels)) {}

  // Must stay declared before the references below: members are set up in this order, and their
  // initialisers read Labels after the parameter has been moved into it.
  prometheus::Labels Labels;
  prometheus::Gauge& Expected;
  prometheus::Counter &Runs, &Failures, &BusyRetries;
  // Null means that the series is not published. A gauge is destroyed when its family removes it,
  // so its pointer has to be reset or dropped with it.
  prometheus::Gauge* Succeeded = nullptr;
  prometheus::Gauge* LastResult = nullptr;
  prometheus::Gauge* Loss = nullptr;
  // Slot i belongs to Quantiles[i].
  std::array<prometheus::Gauge*, Quantiles.size()> Rtt{};
  std::map<std::int32_t, prometheus::Gauge*> Throughput;
};

TMeshMetrics::TMeshMetrics(prometheus::Registry& registry)
    : FFamilies(std::make_unique<TFamilies>(registry)) {
  // Both results from the start: a rate of refusals reads from 0.
  FFamilies->Reloads.Add({{"result", "ok"}});
  FFamilies->Reloads.Add({{"result", "refused"}});
}

// Defined here because destroying the owned TFamilies and TSeries needs their full definitions.
TMeshMetrics::~TMeshMetrics() = default;

// Makes the published series match the given pairs. Pairs listed before keep their series, and
// with them their counters and last results; new ones are added, and whatever is left over is
// removed.
void TMeshMetrics::Pairs(const std::string& source, const std::vector<TPair>& pairs) {
  std::map<std::pair<std::string, std::string>, std::unique_ptr<TSeries>> kept;
  TFamilies& f = *FFamilies;
  // Another name for this host: every series anew under it.
  if (source != FSource) {
    // The source is a label of each series, so the old ones cannot be carried over. This inner
    // call passes the current name and goes no deeper; it has to come before FSource changes.
    Pairs(FSource, {});
    FSource = source;
  }
  for (const TPair& p : pairs) {
    const auto key = std::make_pair(p.Test, p.Destination);
    // A pair listed twice keeps the expected interval of its first entry.
    if (kept.count(key) != 0) continue;
    auto found = FSeries.find(key);
    if (found == FSeries.end()) {
      const prometheus::Labels labels{
          {"source", FSource}, {"destination", p.Destination}, {"test", p.Test}};
      found = FSeries.emplace(key, std::make_unique<TSeries>(labels, f)).first;
    }
    found->second->Expected.Set(p.ExpectedSeconds);
    // Moving the map node leaves the TSeries where it was and takes it out of FSeries, so that
    // after the loop FSeries holds just the pairs no longer listed.
    kept.insert(FSeries.extract(found));
  }
  // The metrics belong to their families, so dropping a TSeries would not unpublish them; each has
  // to be removed from its family while the pointers are still at hand.
  for (auto& [key, s] : FSeries) {
    ClearResults(*s);
    if (s->LastResult) f.LastResult.Remove(s->LastResult);
    if (s->Succeeded) f.Succeeded.Remove(s->Succeeded);
    f.Expected.Remove(&s->Expected);
    f.Runs.Remove(&s->Runs);
    f.Failures.Remove(&s->Failures);
    f.BusyRetries.Remove(&s->BusyRetries);
  }
  FSeries = std::move(kept);
}

// Gives null for a pair not in the current list, such as one that a new list dropped while its run
// was under way; the recording methods then ignore the result.
TMeshMetrics::TSeries* TMeshMetrics::Find(const std::string& test, const std::string& destination) {
  const auto found = FSeries.find({test, destination});
  return found == FSeries.end() ? nullptr : found->second.get();
}

// Takes away the measured figures alone. The counters, the success flag and the time of the last
// result stay, which lets Failed use this without losing them.
void TMeshMetrics::ClearResults(TSeries& s) {
  TFamilies& f = *FFamilies;
  if (s.Loss) f.Loss.Remove(std::exchange(s.Loss, nullptr));
  for (prometheus::Gauge*& g : s.Rtt) {
    if (g) f.Rtt.Remove(std::exchange(g, nullptr));
  }
  // These pointers are dead after Remove; the clear that follows drops them before anything can
  // use them.
  for (auto& [size, g] : s.Throughput) f.Throughput.Remove(g);
  s.Throughput.clear();
}

// The part common to the three kinds of result: it counts the run and sets the flag and the time,
// creating both gauges at the first result.
void TMeshMetrics::Succeeded(TSeries& s, double unixSeconds) {
  TFamilies& f = *FFamilies;
  s.Runs.Increment();
  if (!s.Succeeded) s.Succeeded = &f.Succeeded.Add(s.Labels);
  s.Succeeded->Set(1);
  if (!s.LastResult) s.LastResult = &f.LastResult.Add(s.Labels);
  s.LastResult->Set(unixSeconds);
}

void TMeshMetrics::Loss(const std::string& test, const std::string& destination, double ratio,
                        double unixSeconds) {
  TSeries* s = Find(test, destination);
  if (!s) return;
  Succeeded(*s, unixSeconds);
  if (!s->Loss) s->Loss = &FFamilies->Loss.Add(s->Labels);
  s->Loss->Set(ratio);
}

void TMeshMetrics::RoundTrip(const std::string& test, const std::string& destination,
                             const TRoundTrips& rtt, double unixSeconds) {
  TSeries* s = Find(test, destination);
  if (!s) return;
  Succeeded(*s, unixSeconds);
  // Must keep the order of Quantiles, since the loop pairs the two by index: rtt.P99 at index 3
  // goes out under quantile "0.99".
  const std::array<double, Quantiles.size()> values = {rtt.Min, rtt.Median, rtt.P90,
                                                       rtt.P99, rtt.P999,   rtt.Max};
  for (std::size_t i = 0; i < Quantiles.size(); ++i) {
    if (!s->Rtt[i]) {
      prometheus::Labels labels = s->Labels;
      labels["quantile"] = Quantiles[i];
      s->Rtt[i] = &FFamilies->Rtt.Add(labels);
    }
    s->Rtt[i]->Set(values[i]);
  }
}

void TMeshMetrics::Throughput(const std::string& test, const std::string& destination,
                              const std::vector<std::pair<std::int32_t, double>>& found,
                              double unixSeconds) {
  TSeries* s = Find(test, destination);
  if (!s) return;
  // Sizes missing from the new run must not keep old rates: after 64 and 1518, a run that gives
  // 1518 alone leaves no series for 64.
  ClearResults(*s);
  Succeeded(*s, unixSeconds);
  for (const auto& [size, bps] : found) {
    prometheus::Labels labels = s->Labels;
    labels["size"] = std::to_string(size);
    // A reference into the map, so that a new gauge is remembered for later removal; if a size
    // comes twice, the last rate stands.
    prometheus::Gauge*& g = s->Throughput[size];
    if (!g) g = &FFamilies->Throughput.Add(labels);
    g->Set(bps);
  }
}

void TMeshMetrics::Failed(const std::string& test, const std::string& destination) {
  TSeries* s = Find(test, destination);
  if (!s) return;
  // The old figures go, but LastResult keeps its time, so the age of the last good result can
  // still be read while runs fail.
  ClearResults(*s);
  s->Runs.Increment();
  s->Failures.Increment();
  if (!s->Succeeded) s->Succeeded = &FFamilies->Succeeded.Add(s->Labels);
  s->Succeeded->Set(0);
}

void TMeshMetrics::Busy(const std::string& test, const std::string& destination) {
  // A refusal is neither a run nor a failure: the last figures and the success flag stay as they
  // were.
  if (TSeries* s = Find(test, destination)) s->BusyRetries.Increment();
}

void TMeshMetrics::Reloaded(bool ok) {
  // Add gives back the existing counter when the labels are the same, so this increments one of
  // the two made in the constructor.
  FFamilies->Reloads.Add({{"result", ok ? "ok" : "refused"}}).Increment();
}

}  // namespace quillmere::cli
