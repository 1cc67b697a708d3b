#include "Metrics.h"

#include <CivetServer.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <cmath>
#include <exception>

namespace quillmere::cli {
namespace {

constexpr double BitsPerMegabit = 1e6;

// The server's first complaint while it starts (on the starting thread), the reason a bind
// failed: "cannot bind to 127.0.0.1:9464: 98 (Address already in use)".
thread_local std::string StartComplaint;

int KeepFirstComplaint(const mg_connection*, const char* message) {
  if (StartComplaint.empty() && message) StartComplaint = message;
  return 1;  // handled: the server prints nothing itself
}

// The part of a bind complaint after the errno: "Address already in use".
std::string Reason(const std::string& complaint) {
  const auto open = complaint.rfind('(');
  const auto close = complaint.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open + 1)
    return complaint.substr(open + 1, close - open - 1);
  return complaint.empty() ? "the server did not start" : complaint;
}

// Both workers publish Mb/s of whole frames over the measured milliseconds, so the frame bytes
// of the interval are the rate times its length: exact after rounding, since the count of bits
// is far below 2^53.
double IntervalBytes(const TIntervalReport& r) {
  return std::round(r.Rate * BitsPerMegabit / 8.0 * static_cast<double>(r.Ms) / 1000.0);
}

// The receiver's loss is the missing share of the numbered span, so the count missing is
// received x loss / (100 - loss). No datagram at all leaves nothing known to be missing.
double IntervalLost(const TIntervalReport& r) {
  if (r.Datagrams == 0 || r.Loss <= 0.0 || r.Loss >= 100.0) return 0.0;
  return std::round(static_cast<double>(r.Datagrams) * r.Loss / (100.0 - r.Loss));
}

}  // namespace

struct TMetrics::TSeries {
  prometheus::Counter* Datagrams = nullptr;
  prometheus::Counter* Bytes = nullptr;
  prometheus::Family<prometheus::Gauge>* RateFamily = nullptr;
  prometheus::Counter* Lost = nullptr;                          // receiver only
  prometheus::Family<prometheus::Gauge>* LossFamily = nullptr;  // receiver only
  prometheus::Gauge* Rate = nullptr;                            // set with the first interval
  prometheus::Gauge* Loss = nullptr;
};

namespace {

prometheus::Counter& AddCounter(prometheus::Registry& registry, const std::string& name,
                                const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({});
}

prometheus::Family<prometheus::Gauge>& AddGauges(prometheus::Registry& registry,
                                                 const std::string& name, const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

}  // namespace

TMetrics::TMetrics(std::unique_ptr<prometheus::Exposer> exposer, bool transmit,
                   const std::string& version)
    : FRegistry(std::make_shared<prometheus::Registry>()),
      FSeries(std::make_unique<TSeries>()),
      FExposer(std::move(exposer)) {
  prometheus::Registry& r = *FRegistry;
  AddGauges(r, "quillmere_build_info", "The version of quillmere-cli, in the version label")
      .Add({{"version", version}})
      .Set(1);
  const std::string p = transmit ? "quillmere_tx_" : "quillmere_rx_";
  const std::string verb = transmit ? "sent" : "received";
  TSeries& s = *FSeries;
  s.Datagrams = &AddCounter(r, p + "datagrams_total", "Test datagrams " + verb + " since start");
  s.Bytes = &AddCounter(
      r, p + "bytes_total",
      "Bytes " + verb + " since start, as whole Ethernet frames (UDP payload + 46 each)");
  s.RateFamily = &AddGauges(r, p + "rate_bits_per_second",
                            "Rate " + verb +
                                " in the last completed interval, bits per second "
                                "of whole frames");
  if (!transmit) {
    s.Lost = &AddCounter(r, p + "lost_total",
                         "Test datagrams missing from the numbered span of each interval, "
                         "summed since start");
    s.LossFamily = &AddGauges(r, p + "loss_ratio",
                              "Share of the last completed interval's numbered datagrams that "
                              "did not arrive, 0 to 1");
  }
  FExposer->RegisterCollectable(FRegistry);
}

TMetrics::~TMetrics() = default;

std::unique_ptr<TMetrics> TMetrics::Serve(const std::string& address, bool transmit,
                                          const std::string& version, std::string& error) {
  CivetCallbacks callbacks;
  callbacks.log_message = KeepFirstComplaint;
  StartComplaint.clear();
  std::unique_ptr<prometheus::Exposer> exposer;
  try {
    exposer = std::make_unique<prometheus::Exposer>(address, 2, &callbacks);
  } catch (const std::exception&) {
    error = "cannot serve metrics on " + address + ": " + Reason(StartComplaint);
    return nullptr;
  }
  return std::unique_ptr<TMetrics>(new TMetrics(std::move(exposer), transmit, version));
}

void TMetrics::Record(const TIntervalReport& report) {
  TSeries& s = *FSeries;
  s.Datagrams->Increment(report.Datagrams);
  s.Bytes->Increment(IntervalBytes(report));
  if (!s.Rate) s.Rate = &s.RateFamily->Add({});
  s.Rate->Set(report.Rate * BitsPerMegabit);
  if (!s.LossFamily) return;
  s.Lost->Increment(IntervalLost(report));
  if (!s.Loss) s.Loss = &s.LossFamily->Add({});
  s.Loss->Set(report.Loss / 100.0);
}

}  // namespace quillmere::cli
