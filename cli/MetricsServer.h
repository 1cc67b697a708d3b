// The pull server of quillmere-cli's metrics: prometheus-cpp's exposer on one address, with the
// reason a bind failed, and the build-info series every page carries.
#pragma once

#include <memory>
#include <string>

namespace prometheus {
class Exposer;
class Registry;
}  // namespace prometheus

namespace quillmere::cli {

// Listens on address (a text from ParseMetricsAddress); on failure null, and error one line that
// names the address and the reason.
std::unique_ptr<prometheus::Exposer> StartExposer(const std::string& address, std::string& error);

// quillmere_build_info{version="..."} 1.
void AddBuildInfo(prometheus::Registry& registry, const std::string& version);

}  // namespace quillmere::cli
