// SPDX-License-Identifier: MIT
#include "metrics/MeshMetrics.h"

#include <gtest/gtest.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <map>
#include <sstream>

namespace quillmere::cli {
namespace {

// Checks what TMeshMetrics puts on the Prometheus page for the tests that one host runs toward
// others. A test first names the scheduled pairs with Pairs, then reports results, failures or
// busy retries, and reads the outcome back through Page, which serializes the registry and parses
// the text into a map. Pair builds the key under which a sample stands in that map. Checking the
// text rather than the objects also covers the names and labels that a scraper sees.
class MeshMetricsTest : public ::testing::Test {
 protected:
  // Every sample of the page, keyed by name and labels as written.
  std::map<std::string, double> Page() {
    // The map is a snapshot: after a further call on Metrics the page must be taken again, as the
    // tests do.
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, Registry.Collect());
    std::map<std::string, double> samples;
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
      // Lines with '#' are the HELP and TYPE comments of the text format.
      if (line.empty() || line[0] == '#') continue;
      // The last space, because a label's value may hold spaces too. For example, the line
      // name{test="loss"} 0.05 splits into the key name{test="loss"} and the value 0.05.
      const auto space = line.rfind(' ');
      samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
  }

  // The map's key is the text as serialized, so the labels must stand in this order. The extra
  // label goes between destination and source and must bring its own trailing comma, as in
  // size="64", does. Source a and destination b are fixed; other pairs are written out in full.
  static std::string Pair(const std::string& name, const std::string& test = "loss",
                          const std::string& extra = "") {
    return name + "{destination=\"b\"," + extra + "source=\"a\",test=\"" + test + "\"}";
  }

  // Must stay above Metrics: members are built in this order and destroyed in reverse, and Metrics
  // is constructed from the registry.
  prometheus::Registry Registry;
  TMeshMetrics Metrics{Registry};
};

TEST_F(MeshMetricsTest, APairHasItsScheduleAndCountersBeforeAnyResult) {
  // The test's name, the destination and the seconds within which a result is expected.
  Metrics.Pairs("a", {{"loss", "b", 330}});
  const auto page = Page();
  EXPECT_EQ(page.at(Pair("quillmere_mesh_expected_interval_seconds")), 330);
  // at() throws when the series is missing, so this tells a counter at zero from one that is not
  // there. A counter that starts at 0 lets Prometheus see its first increase.
  EXPECT_EQ(page.at(Pair("quillmere_mesh_runs_total")), 0);
  EXPECT_EQ(page.at(Pair("quillmere_mesh_failures_total")), 0);
  EXPECT_EQ(page.at(Pair("quillmere_mesh_busy_retries_total")), 0);
  // No run yet: neither a loss nor a success nor a failure.
  EXPECT_EQ(page.count(Pair("quillmere_mesh_loss_ratio")), 0u);
  EXPECT_EQ(page.count(Pair("quillmere_mesh_last_run_succeeded")), 0u);
  EXPECT_EQ(page.at("quillmere_mesh_reloads_total{result=\"refused\"}"), 0);
}

TEST_F(MeshMetricsTest, AFailedRunIsAFailureNeverALoss) {
  Metrics.Pairs("a", {{"loss", "b", 60}});
  // The loss is a ratio, so 0.05 is 5 %, and the last argument is the result's time in Unix
  // seconds.
  Metrics.Loss("loss", "b", 0.05, 1.8e9);
  auto page = Page();
  EXPECT_EQ(page.at(Pair("quillmere_mesh_loss_ratio")), 0.05);
  EXPECT_EQ(page.at(Pair("quillmere_mesh_last_run_succeeded")), 1);
  EXPECT_EQ(page.at(Pair("quillmere_mesh_last_result_timestamp_seconds")), 1.8e9);
  Metrics.Failed("loss", "b");
  page = Page();
  // The gauge is removed, not set to 0 or 1, so that the ratio of an earlier run does not pass for
  // the current one.
  EXPECT_EQ(page.count(Pair("quillmere_mesh_loss_ratio")), 0u);
  EXPECT_EQ(page.at(Pair("quillmere_mesh_last_run_succeeded")), 0);
  // The failed run counts as a run too: one success and one failure give 2 runs and 1 failure.
  EXPECT_EQ(page.at(Pair("quillmere_mesh_runs_total")), 2);
  EXPECT_EQ(page.at(Pair("quillmere_mesh_failures_total")), 1);
  // When the last result came stays: a run overdue shows by it.
  EXPECT_EQ(page.at(Pair("quillmere_mesh_last_result_timestamp_seconds")), 1.8e9);
  Metrics.Busy("loss", "b");
  EXPECT_EQ(Page().at(Pair("quillmere_mesh_busy_retries_total")), 1);
}

TEST_F(MeshMetricsTest, RoundTripsByQuantileAndThroughputBySize) {
  Metrics.Pairs("a", {{"rtt", "b", 1}, {"tput", "b", 86400}});
  Metrics.RoundTrip("rtt", "b", {0.001, 0.002, 0.003, 0.004, 0.005, 0.006}, 1.8e9);
  Metrics.Throughput("tput", "b", {{64, 1e8}, {1518, 9e8}}, 1.8e9);
  auto page = Page();
  // The quantile labels as text, in the order of the six values given to RoundTrip: the minimum is
  // "0" and the maximum "1".
  const std::pair<const char*, double> quantiles[] = {{"0", 0.001},     {"0.5", 0.002},
                                                      {"0.9", 0.003},   {"0.99", 0.004},
                                                      {"0.999", 0.005}, {"1", 0.006}};
  for (const auto& [q, value] : quantiles) {
    EXPECT_EQ(
        page.at(Pair("quillmere_mesh_rtt_seconds", "rtt", std::string("quantile=\"") + q + "\",")),
        value)
        << q;
  }
  EXPECT_EQ(page.at(Pair("quillmere_mesh_throughput_bits_per_second", "tput", "size=\"1518\",")),
            9e8);
  // A run that finds only one size replaces both.
  Metrics.Throughput("tput", "b", {{64, 2e8}}, 1.9e9);
  page = Page();
  EXPECT_EQ(page.at(Pair("quillmere_mesh_throughput_bits_per_second", "tput", "size=\"64\",")),
            2e8);
  EXPECT_EQ(page.count(Pair("quillmere_mesh_throughput_bits_per_second", "tput", "size=\"1518\",")),
            0u);
  // As with the loss, a failure takes the quantiles off the page.
  Metrics.Failed("rtt", "b");
  EXPECT_EQ(Page().count(Pair("quillmere_mesh_rtt_seconds", "rtt", "quantile=\"0.5\",")), 0u);
}

TEST_F(MeshMetricsTest, ANewScheduleDropsThePairsItHasNot) {
  Metrics.Pairs("a", {{"loss", "b", 60}, {"loss", "c", 60}});
  Metrics.Loss("loss", "b", 0, 1.8e9);
  // The new list replaces the old one: b is gone with all its series, while c stays and its
  // interval goes from 60 to 120.
  Metrics.Pairs("a", {{"loss", "c", 120}});
  auto page = Page();
  EXPECT_EQ(page.count(Pair("quillmere_mesh_loss_ratio")), 0u);
  EXPECT_EQ(page.count(Pair("quillmere_mesh_runs_total")), 0u);
  EXPECT_EQ(page.at("quillmere_mesh_expected_interval_seconds{destination=\"c\",source=\"a\","
                    "test=\"loss\"}"),
            120);
  // A result for a pair no longer scheduled is dropped.
  Metrics.Loss("loss", "b", 0.5, 1.8e9);
  EXPECT_EQ(Page().count(Pair("quillmere_mesh_loss_ratio")), 0u);
  // Another name for this host: every series under it.
  Metrics.Pairs("z", {{"loss", "c", 120}});
  page = Page();
  EXPECT_EQ(page.count("quillmere_mesh_runs_total{destination=\"c\",source=\"a\",test=\"loss\"}"),
            0u);
  EXPECT_EQ(page.at("quillmere_mesh_runs_total{destination=\"c\",source=\"z\",test=\"loss\"}"), 0);
  // The argument says whether the reload was taken; false counts under result="refused".
  Metrics.Reloaded(false);
  EXPECT_EQ(Page().at("quillmere_mesh_reloads_total{result=\"refused\"}"), 1);
}

}  // namespace
}  // namespace quillmere::cli
