// SPDX-License-Identifier: MIT
#include "output/SearchOutput.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FakePath.h"
#include "search/SearchPlan.h"

namespace quillmere::cli {
namespace {

using test::TFakePath;
using test::TSharedPath;

struct TRun {
  TFakePath Fake;
  std::vector<std::int32_t> Sizes;  // the sizes paths were asked for
  std::ostringstream Out;
  TPlanResult Result;

  void Go(const TSearchPlan& plan, bool json) {
    TSearchOutput output(Out, json);
    Result = RunSearchPlan(
        plan,
        [this](std::int32_t size) {
          Sizes.push_back(size);
          return std::make_unique<TSharedPath>(Fake);
        },
        output);
    output.Table(Result.Sizes);
  }

  std::vector<nlohmann::json> Objects() const {
    std::vector<nlohmann::json> objects;
    std::istringstream in(Out.str());
    for (std::string line; std::getline(in, line);) objects.push_back(nlohmann::json::parse(line));
    return objects;
  }
};

TSearchPlan Plan() {
  TSearchPlan p;
  p.Sizes = {1518, 64};
  p.TrialSeconds = 1.0;
  p.MinFps = 100;
  p.MaxFps = 100000;
  p.SettleSeconds = 0.25;
  return p;
}

TEST(SearchOutputTest, EveryTrialAndEverySizeGetsOneJsonLine) {
  TRun run;
  run.Fake.CarriesFps = 81274;
  TSearchPlan plan = Plan();
  plan.Curve = true;
  plan.Burst = true;
  plan.BurstRepeats = 2;
  plan.BurstMax = 512;
  run.Fake.Buffers = {100};
  run.Go(plan, true);
  ASSERT_TRUE(run.Result.Error.empty());
  EXPECT_EQ(run.Sizes, plan.Sizes);

  int runs = 0;
  for (const std::string& e : run.Fake.Events) runs += e.rfind("run", 0) == 0;
  std::vector<nlohmann::json> results;
  int trials = 0;
  for (const nlohmann::json& o : run.Objects()) {
    if (o["result"] == true) {
      results.push_back(o);
    } else {
      ++trials;
    }
  }
  EXPECT_EQ(trials, runs);  // one line for every trial of the run
  // Each size: its search, the curve at 100, 90 (both losing), 80 and 70 %, its burst.
  ASSERT_EQ(results.size(), 2u * (1 + 4 + 1));
  for (const std::int32_t size : plan.Sizes) {
    int found = 0;
    for (const nlohmann::json& o : results) {
      if (o["size"] != size || o["mode"] != "search") continue;
      ++found;
      const double fps = o["throughput_fps"];
      EXPECT_LE(fps, 81274);
      EXPECT_GE(fps, 81274 * 0.999);
      EXPECT_NEAR(o["throughput_mbps"].get<double>(), fps * size * 8 / 1e6, 0.001);
      EXPECT_GT(o["trials"].get<int>(), 1);
    }
    EXPECT_EQ(found, 1) << "size " << size;
  }
  // Trials never follow one another without the path settling in between.
  for (std::size_t i = 1; i < run.Fake.Events.size(); ++i) {
    EXPECT_FALSE(run.Fake.Events[i - 1].rfind("run", 0) == 0 &&
                 run.Fake.Events[i].rfind("run", 0) == 0)
        << "event " << i;
  }
  EXPECT_EQ(run.Fake.Events.front().rfind("run", 0), 0u);
}

TEST(SearchOutputTest, TheTextNamesThePhaseAndEndsInATable) {
  TRun run;
  run.Fake.SenderCapFps = 50000;  // the fastest that the sender's side offers
  run.Fake.CarriesFps = 30000;
  run.Fake.Stalls = 1;  // the first paced trial
  TSearchPlan plan = Plan();
  plan.Sizes = {1518};
  plan.MaxFps.reset();
  run.Go(plan, false);
  ASSERT_EQ(run.Result.Sizes.size(), 1u);
  EXPECT_DOUBLE_EQ(run.Result.Sizes[0].MaxFps, 50000);
  // Two samples at full speed set the maximum; both lost, and the search starts just below what
  // they delivered.
  ASSERT_GE(run.Fake.Events.size(), 5u);
  EXPECT_EQ(run.Fake.Events[0], "run 0.000000");
  EXPECT_EQ(run.Fake.Events[2], "run 0.000000");
  EXPECT_EQ(run.Fake.Events[4], "run 29850.000000");
  const std::string text = run.Out.str();
  for (const char* sample : {"#1", "#2"}) {
    EXPECT_NE(text.find(std::string("1518 B max ") + sample +
                        ": full speed, 50000.0 offered, 50000 sent, 20000 lost\n"),
              std::string::npos)
        << text;
  }
  EXPECT_NE(text.find("1518 B search #1: 29850.0 fps asked, 29850.0 offered, 29850 sent, "
                      "2985 lost: the sender fell behind its pace, not measured\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("1518 B search #3: 30150.0 fps asked, 30150.0 offered, 30150 sent, "
                      "150 lost: failed\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  size   throughput fps         Mb/s  trials   burst frames\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace quillmere::cli
