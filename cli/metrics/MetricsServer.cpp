// SPDX-License-Identifier: MIT
#include "metrics/MetricsServer.h"

#include <CivetServer.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <exception>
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

}  // namespace

std::unique_ptr<prometheus::Exposer> StartExposer(const std::string& address, std::string& error) {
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
    error = "cannot serve metrics on " + address + ": " + Reason(StartComplaint);
    return nullptr;
  }
}

void AddBuildInfo(prometheus::Registry& registry, const std::string& version) {
  prometheus::BuildGauge()
      .Name("quillmere_build_info")
      .Help("The version of quillmere-cli, in the version label")
      .Register(registry)
      .Add({{"version", version}})
      .Set(1);
}

TMetricsPage::TMetricsPage(std::unique_ptr<prometheus::Exposer> exposer, const std::string& version)
    : FRegistry(std::make_shared<prometheus::Registry>()), FExposer(std::move(exposer)) {
  AddBuildInfo(*FRegistry, version);
}

TMetricsPage::~TMetricsPage() { FExposer.reset(); }

std::unique_ptr<TMetricsPage> TMetricsPage::Serve(const std::string& address,
                                                  const std::string& version, std::string& error) {
  std::unique_ptr<prometheus::Exposer> exposer = StartExposer(address, error);
  if (!exposer) return nullptr;
  return std::unique_ptr<TMetricsPage>(new TMetricsPage(std::move(exposer), version));
}

void TMetricsPage::Publish() { FExposer->RegisterCollectable(FRegistry); }

}  // namespace quillmere::cli
