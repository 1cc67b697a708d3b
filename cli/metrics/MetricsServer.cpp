// SPDX-License-Identifier: MIT
#include "metrics/MetricsServer.h"

#include <CivetServer.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include "metrics/MetricsRelay.h"
#include "options/MetricsAddress.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::cli {
namespace {

// The web server's threads and the longest wait for a request's bytes.
constexpr int MetricsThreads = 64;
constexpr int MetricsRequestTimeoutMs = 1000;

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

// prometheus-cpp's exposer on a "ADDR:PORT" that its web server takes; null with the reason.
std::unique_ptr<prometheus::Exposer> Expose(const std::string& address, const std::string& named,
                                            std::string& error) {
  CivetCallbacks callbacks;
  callbacks.log_message = KeepFirstComplaint;
  StartComplaint.clear();
  try {
    // A connection holds a thread until its request is in: enough threads that slow or idle
    // clients leave some for scrapes, and a time limit on each request.
    return std::make_unique<prometheus::Exposer>(
        std::vector<std::string>{"listening_ports", address, "num_threads",
                                 std::to_string(MetricsThreads), "request_timeout_ms",
                                 std::to_string(MetricsRequestTimeoutMs)},
        &callbacks);
  } catch (const std::exception&) {
    error = "cannot serve metrics on " + named + ": " + Reason(StartComplaint);
    return nullptr;
  }
}

}  // namespace

TExposed::TExposed(std::unique_ptr<prometheus::Exposer> exposer,
                   std::unique_ptr<TMetricsRelay> relay)
    : FExposer(std::move(exposer)), FRelay(std::move(relay)) {}

TExposed::~TExposed() { FRelay.reset(); }

void TExposed::RegisterCollectable(const std::shared_ptr<prometheus::Registry>& registry) {
  FExposer->RegisterCollectable(registry);
}

std::unique_ptr<TExposed> StartExposer(const std::string& address, std::string& error) {
  const std::optional<TSockAddress> at = ServiceAddressOf(address);
  // Debian's civetweb is built without IPv6 (it refuses "[::1]:9464" as a port spec): its page
  // is served on a loopback port of its own, and the IPv6 address carried there.
  if (at && at->IsV6() && mg_check_feature(MG_FEATURES_IPV6) == 0) {
    auto exposer = Expose("127.0.0.1:0", address, error);
    if (!exposer) return nullptr;
    const std::vector<int> ports = exposer->GetListeningPorts();
    std::string why = "the server did not start";
    auto relay = ports.empty() ? nullptr
                               : TMetricsRelay::Start(*at, static_cast<std::uint16_t>(ports[0]),
                                                      MetricsThreads, why);
    if (!relay) {
      error = "cannot serve metrics on " + address + ": " + why;
      return nullptr;
    }
    return std::make_unique<TExposed>(std::move(exposer), std::move(relay));
  }
  auto exposer = Expose(address, address, error);
  if (!exposer) return nullptr;
  return std::make_unique<TExposed>(std::move(exposer), nullptr);
}

void AddBuildInfo(prometheus::Registry& registry, const std::string& version) {
  prometheus::BuildGauge()
      .Name("quillmere_build_info")
      .Help("The version of quillmere-cli, in the version label")
      .Register(registry)
      .Add({{"version", version}})
      .Set(1);
}

TMetricsPage::TMetricsPage(std::unique_ptr<TExposed> exposer, const std::string& version)
    : FRegistry(std::make_shared<prometheus::Registry>()), FExposer(std::move(exposer)) {
  AddBuildInfo(*FRegistry, version);
}

TMetricsPage::~TMetricsPage() { FExposer.reset(); }

std::unique_ptr<TMetricsPage> TMetricsPage::Serve(const std::string& address,
                                                  const std::string& version, std::string& error) {
  std::unique_ptr<TExposed> exposer = StartExposer(address, error);
  if (!exposer) return nullptr;
  return std::unique_ptr<TMetricsPage>(new TMetricsPage(std::move(exposer), version));
}

void TMetricsPage::Publish() { FExposer->RegisterCollectable(FRegistry); }

}  // namespace quillmere::cli
