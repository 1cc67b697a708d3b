// SPDX-License-Identifier: MIT
// The pull server of quillmere-cli's metrics: prometheus-cpp's exposer on one address of either
// family, with the reason a bind failed, and the build-info series every page carries.
#pragma once

#include <memory>
#include <string>

namespace prometheus {
class Exposer;
class Registry;
}  // namespace prometheus

namespace quillmere::cli {

class TMetricsRelay;

// A started server: prometheus-cpp's exposer, and on an IPv6 address where its web server has
// no IPv6 the relay that carries that address's connections to it on loopback. Destroying it
// stops the relay, then the exposer.
class TExposed {
 public:
  TExposed(std::unique_ptr<prometheus::Exposer> exposer, std::unique_ptr<TMetricsRelay> relay);
  ~TExposed();
  void RegisterCollectable(const std::shared_ptr<prometheus::Registry>& registry);

 private:
  std::unique_ptr<prometheus::Exposer> FExposer;
  std::unique_ptr<TMetricsRelay> FRelay;
};

// Listens on address (a text from ParseMetricsAddress, either family); on failure null, and
// error one line that names the address and the reason.
std::unique_ptr<TExposed> StartExposer(const std::string& address, std::string& error);

// quillmere_build_info{version="..."} 1.
void AddBuildInfo(prometheus::Registry& registry, const std::string& version);

// One /metrics page: a registry with quillmere_build_info, served on one address once its
// series are in. Destroying it stops the server first.
class TMetricsPage {
 public:
  // Null, and error set as StartExposer sets it, when the address cannot be served.
  static std::unique_ptr<TMetricsPage> Serve(const std::string& address, const std::string& version,
                                             std::string& error);
  ~TMetricsPage();
  prometheus::Registry& Registry() { return *FRegistry; }
  void Publish();

 private:
  TMetricsPage(std::unique_ptr<TExposed> exposer, const std::string& version);
  std::shared_ptr<prometheus::Registry> FRegistry;
  std::unique_ptr<TExposed> FExposer;
};

}  // namespace quillmere::cli
