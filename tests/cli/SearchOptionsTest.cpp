// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "options/CommandLine.h"

namespace quillmere::cli {
namespace {

std::vector<std::string> Search(std::vector<std::string> more) {
  std::vector<std::string> args = {"search", "--dest", "127.0.0.1"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(SearchOptionsTest, DefaultsAreTheDocumentedOnes) {
  const TParsed p = ParseOptions(Search({}));
  ASSERT_TRUE(p.Options) << p.Error;
  const TSearchPlan& plan = p.Options->Search;
  EXPECT_EQ(p.Options->Command, TCommand::Search);
  EXPECT_EQ(plan.Sizes, std::vector<std::int32_t>{1518});
  EXPECT_EQ(plan.TrialSeconds, 10.0);
  EXPECT_EQ(plan.MinFps, 1.0);
  EXPECT_FALSE(plan.MaxFps);
  EXPECT_EQ(plan.Tolerance, 0u);
  EXPECT_EQ(plan.Resolution.Value, 0.1);
  EXPECT_TRUE(plan.Resolution.Percent);
  EXPECT_EQ(plan.SettleSeconds, 2.0);
  EXPECT_FALSE(plan.Curve);
  EXPECT_FALSE(plan.Burst);
  EXPECT_EQ(plan.BurstRepeats, 50);
  EXPECT_FALSE(plan.BurstMax);
}

TEST(SearchOptionsTest, EveryOptionIsRead) {
  const TParsed p = ParseOptions(
      Search({"--trial",        "2.5",     "--min",       "100",
              "--max",          "2.5e6",   "--tolerance", "3",
              "--resolution",   "500",     "--sizes",     "40,64,128,256,512,1024,1280,1518,54",
              "--settle",       "0",       "--curve",     "--burst",
              "--burst-repeat", "7",       "--burst-max", "4096",
              "--json",         "--batch", "64",          "--gso"}));
  ASSERT_TRUE(p.Options) << p.Error;
  const TSearchPlan& plan = p.Options->Search;
  EXPECT_EQ(plan.TrialSeconds, 2.5);
  EXPECT_EQ(plan.MinFps, 100.0);
  EXPECT_EQ(plan.MaxFps, 2.5e6);
  EXPECT_EQ(plan.Tolerance, 3u);
  EXPECT_EQ(plan.Resolution.Value, 500.0);
  EXPECT_FALSE(plan.Resolution.Percent);
  // 40 and 54 are below the smallest trial frame (room for the cookie) and count as 64, which
  // then comes once.
  EXPECT_EQ(plan.Sizes, (std::vector<std::int32_t>{64, 128, 256, 512, 1024, 1280, 1518}));
  EXPECT_EQ(plan.SettleSeconds, 0.0);
  EXPECT_TRUE(plan.Curve);
  EXPECT_TRUE(plan.Burst);
  EXPECT_EQ(plan.BurstRepeats, 7);
  EXPECT_EQ(plan.BurstMax, 4096u);
  EXPECT_TRUE(p.Options->Json);
  EXPECT_EQ(p.Options->Settings.Batch, 64);
  EXPECT_TRUE(p.Options->Settings.Gso);
}

TEST(SearchOptionsTest, SizesBelowTheFamilysSmallestTrialFrameAreSearchedAsThat) {
  // Room for the cookie: 64-byte frames over IPv4, 84 over IPv6 (whose header is longer).
  const struct {
    const char* dest;
    std::vector<std::int32_t> sizes;
  } cases[] = {{"127.0.0.1", {64, 74, 80, 84, 1518}}, {"::1", {84, 1518}}, {"fd66::2", {84, 1518}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    const TParsed p = ParseOptions({"search", "--dest", c.dest, "--sizes", "54,64,74,80,84,1518"});
    ASSERT_TRUE(p.Options) << p.Error;
    EXPECT_EQ(p.Options->Search.Sizes, c.sizes);
  }
}

TEST(SearchOptionsTest, TrialsAsShortAsTheReceiversIntervalAllowsAreTaken) {
  for (const auto& [trial, refresh] : {std::pair{"1.2", "1"}, {"5.2", "5"}, {"60.2", "60"}}) {
    const TParsed p = ParseOptions(Search({"--trial", trial, "--refresh", refresh}));
    EXPECT_TRUE(p.Options) << trial << " s with --refresh " << refresh << ": " << p.Error;
  }
}

TEST(SearchOptionsTest, RefusedWithTheOptionNamed) {
  const struct {
    std::vector<std::string> Args;
    std::string Error;
  } cases[] = {
      {{"search"}, "search needs --dest, the receiver's own address"},
      {{"search", "--dest", "255.255.255.255"}, "search needs --dest, the receiver's own address"},
      {{"search", "--dest", "0.0.0.0"}, "search needs --dest, the receiver's own address"},
      {{"search", "--dest", "239.1.2.3"}, "search needs --dest, the receiver's own address"},
      {Search({"--trial", "0"}), "--trial needs seconds above 0, at most 1e6"},
      {Search({"--trial", "nan"}), "--trial needs seconds above 0, at most 1e6"},
      // The receiver reports a stream heard in two of its intervals, with room for the edge.
      {Search({"--trial", "0.001"}),
       "--trial needs at least 1.2 s with --refresh 1: the receiver reports on a trial once it "
       "has heard it in two of its intervals"},
      {Search({"--trial", "1.19", "--refresh", "1"}),
       "--trial needs at least 1.2 s with --refresh 1: the receiver reports on a trial once it "
       "has heard it in two of its intervals"},
      {Search({"--trial", "5", "--refresh", "5"}),
       "--trial needs at least 5.2 s with --refresh 5: the receiver reports on a trial once it "
       "has heard it in two of its intervals"},
      {Search({"--min", "-5"}), "--min needs frames per second above 0, at most 1e8"},
      {Search({"--max", "1e9"}), "--max needs frames per second above 0, at most 1e8"},
      {Search({"--min", "500", "--max", "500"}), "--min must be below --max"},
      {Search({"--tolerance", "-1"}), "--tolerance needs a whole number of at least 0"},
      {Search({"--resolution", "100%"}),
       "--resolution needs a share of the rate (0.1%) or frames per second (500)"},
      {Search({"--resolution", "%"}),
       "--resolution needs a share of the rate (0.1%) or frames per second (500)"},
      {Search({"--sizes", "64,,128"}),
       "--sizes needs frame sizes up to 1518 bytes, joined by commas, not an empty one"},
      {Search({"--sizes", "1519"}),
       "--sizes needs frame sizes up to 1518 bytes, joined by commas, not 1519"},
      {Search({"--sizes", "0"}),
       "--sizes needs frame sizes up to 1518 bytes, joined by commas, not 0"},
      {Search({"--settle", "-1"}), "--settle needs seconds from 0 to 3600"},
      {Search({"--burst-repeat", "0"}), "--burst-repeat needs a whole number of at least 1"},
      {Search({"--burst-max", "0"}), "--burst-max needs a whole number of at least 1"},
      {Search({"--burst-max", "1000000001"}), "--burst-max takes at most 1000000000"},
      {Search({"--burst-max", "18446744073709551615"}), "--burst-max takes at most 1000000000"},
      {Search({"--burst-max", "18446744073709551616"}),
       "--burst-max needs a whole number of at least 1"},
      {Search({"--rate", "10"}), "unknown option for search: --rate"},
  };
  for (const auto& c : cases) {
    const TParsed p = ParseOptions(c.Args);
    EXPECT_FALSE(p.Options) << c.Error;
    EXPECT_EQ(p.Error, c.Error);
  }
}

}  // namespace
}  // namespace quillmere::cli
