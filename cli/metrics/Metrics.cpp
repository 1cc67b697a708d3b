// SPDX-License-Identifier: MIT
#include "metrics/Metrics.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <unordered_map>

#include "metrics/MetricsServer.h"

namespace quillmere::cli {
namespace {

// Turns the reports of one measuring run into Prometheus series. The constructor registers the
// families for one role, transmitter or receiver, and then hands the registry to a server that
// already listens; after that each Record call adds an interval's counts to the counters and
// overwrites the gauges. Counters without labels exist from the start at 0, while gauges and the
// per-sender series are added when they first have a figure. A receiver's senders get labelled
// series through Count and lose them through Drop, and the totals are kept apart from these.
constexpr double BitsPerMegabit = 1e6;

}  // namespace

// The pointers lead to metrics and families that the registry owns, so the registry has to outlive
// this struct. Which of them are set depends on the role: the receiver's fields stay null in a
// transmitter, and Refused stays null in a receiver.
struct TMetrics::TSeries {
  // One sender's metric in each of the four labelled families. As references they are bound once,
  // so an entry is emplaced and erased but cannot be reassigned.
  struct TSender {
    prometheus::Counter& Received;
    prometheus::Counter& Lost;
    prometheus::Counter& Late;
    prometheus::Counter& Duplicates;
  };
  prometheus::Counter* Datagrams = nullptr;
  prometheus::Counter* Bytes = nullptr;
  prometheus::Family<prometheus::Gauge>* RateFamily = nullptr;
  prometheus::Gauge* Rate = nullptr;       // set with the first interval
  prometheus::Counter* Refused = nullptr;  // the transmitter's only
  // The receiver's only.
  prometheus::Counter* Lost = nullptr;
  prometheus::Counter* Late = nullptr;
  prometheus::Counter* Duplicates = nullptr;
  prometheus::Counter* QueueDrops = nullptr;
  prometheus::Family<prometheus::Gauge>* LossFamily = nullptr;
  prometheus::Gauge* Loss = nullptr;  // set once a sender has been heard
  prometheus::Family<prometheus::Gauge>* SendersFamily = nullptr;
  prometheus::Gauge* SendersActive = nullptr;  // set with the first interval
  prometheus::Family<prometheus::Counter>* SenderReceived = nullptr;
  prometheus::Family<prometheus::Counter>* SenderLost = nullptr;
  prometheus::Family<prometheus::Counter>* SenderLate = nullptr;
  prometheus::Family<prometheus::Counter>* SenderDuplicates = nullptr;
  // Keyed by the text that is also the sender label. Holds at most MaxSenders entries, and an
  // entry leaves only through Drop.
  std::unordered_map<std::string, TSender> Senders;

  // The counters from the interval's counts, the gauge from the rate shown for them.
  void Common(const TIntervalCounts& counts, double mbps) {
    Datagrams->Increment(static_cast<double>(counts.Datagrams));
    Bytes->Increment(static_cast<double>(counts.FrameBytes));
    // An unlabelled gauge made on first use: until then its family has no sample, so a scrape does
    // not show a rate of 0 that nobody measured.
    if (!Rate) Rate = &RateFamily->Add({});
    Rate->Set(mbps * BitsPerMegabit);
  }

  // Counts an interval in the labelled series of an established sender (TSenderTable), so that
  // a flood from many source ports cannot take them (the totals still count it); none once
  // MaxSenders have them. A new series starts with what its stream counted before.
  void Count(const TSenderFigures& sender) {
    const std::string& from = sender.From;
    const TStreamCounts* c = &sender.Counts;
    auto known = Senders.find(from);
    if (known == Senders.end()) {
      // What is passed over here is not lost to the sender's series: if it gets one in a later
      // interval, that series starts from Total.
      if (!sender.Established || Senders.size() >= MaxSenders) return;
      const prometheus::Labels labels{{"sender", from}};
      known = Senders
                  .emplace(from, TSender{SenderReceived->Add(labels), SenderLost->Add(labels),
                                         SenderLate->Add(labels), SenderDuplicates->Add(labels)})
                  .first;
      // Total takes the place of Counts and is not added to it. With Received at 100 in Counts and
      // 300 in Total, the new series starts at 300; a next interval of 120 then adds Counts alone
      // and makes it 420.
      c = &sender.Total;
    }
    known->second.Received.Increment(static_cast<double>(c->Received));
    known->second.Lost.Increment(static_cast<double>(c->Lost));
    known->second.Late.Increment(static_cast<double>(c->Late));
    known->second.Duplicates.Increment(static_cast<double>(c->Duplicates));
  }

  // The series of a sender that the receiver forgot.
  void Drop(const std::string& from) {
    const auto known = Senders.find(from);
    // A sender that never got a series, being unestablished or beyond MaxSenders, has nothing to
    // remove.
    if (known == Senders.end()) return;
    // Remove destroys the metric inside its family, which leaves the reference in the entry
    // dangling. The entry must therefore go in the same call, and that also frees a place under
    // MaxSenders.
    SenderReceived->Remove(&known->second.Received);
    SenderLost->Remove(&known->second.Lost);
    SenderLate->Remove(&known->second.Late);
    SenderDuplicates->Remove(&known->second.Duplicates);
    Senders.erase(known);
  }
};

namespace {

// Add({}) creates the one metric without labels, so the counter is on the page at 0 before
// anything is counted. The reference stays good as long as the registry lives.
prometheus::Counter& AddCounter(prometheus::Registry& registry, const std::string& name,
                                const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({});
}

// Registers the name and help only. Nothing is shown under it until a caller adds a metric, here
// one for each sender label.
prometheus::Family<prometheus::Counter>& AddCounters(prometheus::Registry& registry,
                                                     const std::string& name,
                                                     const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(registry);
}

prometheus::Family<prometheus::Gauge>& AddGauges(prometheus::Registry& registry,
                                                 const std::string& name, const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

}  // namespace

// The exposer must not be null, which Serve checks before it gets here. It is already listening,
// but knows nothing of this registry until RegisterCollectable.
TMetrics::TMetrics(std::unique_ptr<TExposed> exposer, bool transmit, const std::string& version)
    : FRegistry(std::make_shared<prometheus::Registry>()),
      FSeries(std::make_unique<TSeries>()),
      FExposer(std::move(exposer)) {
  prometheus::Registry& r = *FRegistry;
  AddBuildInfo(r, version);
  const std::string p = transmit ? "quillmere_tx_" : "quillmere_rx_";
  const std::string verb = transmit ? "sent" : "received";
  TSeries& s = *FSeries;
  s.Datagrams = &AddCounter(r, p + "datagrams_total", "Test datagrams " + verb + " since start");
  s.Bytes = &AddCounter(
      r, p + "bytes_total",
      "Bytes " + verb + " since start, as whole Ethernet frames (UDP payload + 46 each)");
  s.RateFamily = &AddGauges(
      r, p + "rate_bits_per_second",
      "Rate " + verb + " in the last completed interval, bits per second of whole frames");
  if (transmit) {
    s.Refused = &AddCounter(r, p + "refused_total",
                            "Test datagrams the socket refused (their numbers are used up)");
    // Comes after the last series is added, so that a scrape cannot meet a half-filled registry.
    // The receiver's path does the same at its own end.
    FExposer->RegisterCollectable(FRegistry);
    return;
  }
  s.Lost = &AddCounter(r, p + "lost_total",
                       "Numbers skipped by the senders' streams since start (a late arrival "
                       "later fills one)");
  s.Late = &AddCounter(r, p + "late_total", "First arrivals below a number already seen");
  s.Duplicates = &AddCounter(r, p + "duplicates_total", "Arrivals of a number seen before");
  s.QueueDrops = &AddCounter(r, p + "queue_drops_total",
                             "Datagrams dropped in this host's own socket receive queue");
  s.LossFamily = &AddGauges(r, p + "loss_ratio",
                            "Share of the last completed interval's expected datagrams that did "
                            "not arrive, 0 to 1; absent until a sender has been heard");
  s.SendersFamily = &AddGauges(r, p + "senders_active",
                               "Senders heard in the last completed interval (0 in an outage)");
  s.SenderReceived = &AddCounters(r, p + "sender_received_total",
                                  "Distinct test datagrams received from the sender");
  s.SenderLost = &AddCounters(r, p + "sender_lost_total", "Numbers the sender's stream skipped");
  s.SenderLate = &AddCounters(r, p + "sender_late_total", "The sender's late first arrivals");
  s.SenderDuplicates =
      &AddCounters(r, p + "sender_duplicates_total", "The sender's numbers that arrived again");
  FExposer->RegisterCollectable(FRegistry);
}

// Defined here because the unique_ptr members need TSeries and TExposed as complete types to
// delete them.
TMetrics::~TMetrics() = default;

// The address is bound first, so a failure returns before any registry or series is built, with
// error as StartExposer set it.
std::unique_ptr<TMetrics> TMetrics::Serve(const std::string& address, bool transmit,
                                          const std::string& version, std::string& error) {
  std::unique_ptr<TExposed> exposer = StartExposer(address, error);
  if (!exposer) return nullptr;
  return std::unique_ptr<TMetrics>(new TMetrics(std::move(exposer), transmit, version));
}

// Only for an object served with transmit true: Refused is null in a receiver's.
void TMetrics::Record(const TIntervalReport& report) {
  FSeries->Common(report, report.Rate);
  FSeries->Refused->Increment(static_cast<double>(report.Refused));
}

// Only for an object served with transmit false, since the receiver's pointers used below are null
// otherwise.
void TMetrics::Record(const TRxInterval& report) {
  TSeries& s = *FSeries;
  s.Common(report, report.FrameMbps());
  for (const TSenderFigures& sender : report.Senders) {
    s.Count(sender);
  }
  // Dropping follows counting, so a sender in both lists is removed after its last counts instead
  // of being given a fresh series. A place freed here can be taken from the next interval on.
  for (const std::string& from : report.Dropped) s.Drop(from);
  // Sums every sender in the report, also those without a labelled series, so the totals can
  // exceed the sum of the labelled ones. Drop does not lower them.
  const TStreamCounts sum = SumOf(report.Senders);
  s.Lost->Increment(static_cast<double>(sum.Lost));
  s.Late->Increment(static_cast<double>(sum.Late));
  s.Duplicates->Increment(static_cast<double>(sum.Duplicates));
  s.QueueDrops->Increment(static_cast<double>(report.QueueDrops));
  if (!s.SendersActive) s.SendersActive = &s.SendersFamily->Add({});
  s.SendersActive->Set(static_cast<double>(report.Senders.size()));
  // An idle receiver is not a lossy one: no loss before the first sender.
  if (!report.Heard) return;
  // Loss comes in percent and is shown as a share: 2.5 becomes 0.025.
  if (!s.Loss) s.Loss = &s.LossFamily->Add({});
  s.Loss->Set(report.Loss / 100.0);
}

}  // namespace quillmere::cli
