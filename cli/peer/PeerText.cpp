// SPDX-License-Identifier: MIT
#include "peer/PeerText.h"

#include "NumberFormat.h"

namespace quillmere::cli::agent {
namespace {

std::uint64_t SenderSum(const nlohmann::json& figures, const char* key) {
  std::uint64_t sum = 0;
  for (const nlohmann::json& s : figures.value("senders", nlohmann::json::array()))
    sum += s.value(key, std::uint64_t{0});
  return sum;
}

// A figure as the status line writes it, with a point; "-" where there is none.
std::string Fixed(const nlohmann::json& figures, const char* key, int decimals) {
  const auto it = figures.find(key);
  if (it == figures.end() || !it->is_number()) return "-";
  return FormatFixed(it->get<double>(), 15, decimals, ".");
}

}  // namespace

std::string PeerText(const nlohmann::json& f) {
  const bool rx = f.value("mode", "") == "rx";
  const bool summary = f.value("summary", false);
  std::string text = std::string("peer ") + (rx ? "rx" : "tx");
  if (summary) {
    text += " summary: " + Fixed(f, "seconds", 3) + " s, " +
            std::to_string(f.value("datagrams", std::uint64_t{0})) + " datagrams";
  } else {
    text += ": " + Fixed(f, "rate_mbps", 4) + " Mb/s";
  }
  if (!rx) return text + "  refused " + std::to_string(f.value("refused", std::uint64_t{0}));
  if (!summary) text += "   " + Fixed(f, "loss_pct", 2) + " %";
  return text + "  lost " + std::to_string(SenderSum(f, summary ? "lost_total" : "lost")) +
         "  late " + std::to_string(SenderSum(f, "late")) + "  duplicates " +
         std::to_string(SenderSum(f, "duplicates")) + "  queue drops " +
         std::to_string(f.value("queue_drops", std::uint64_t{0}));
}

}  // namespace quillmere::cli::agent
