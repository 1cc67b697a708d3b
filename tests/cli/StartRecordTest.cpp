// SPDX-License-Identifier: MIT
#include "options/CommandLine.h"
#include "output/StartRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RunCli.h"
#include "WallClock.h"

namespace quillmere::cli {
namespace {

TWallClock::time_point At(std::int64_t ms) {
  return TWallClock::time_point(std::chrono::milliseconds(ms));
}

TEST(StartRecord, TimesAreRfc3339InUtcToTheMillisecond) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797846031123, "2026-12-21T09:40:31.123Z"},
      {951782400999, "2000-02-29T00:00:00.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rfc3339(At(c.ms)), c.text);
}

TEST(StartRecord, EveryOptionInEffectDefaultsIncluded) {
  const TParsed tx = ParseOptions({"tx", "--dest", "10.0.0.2", "--rate", "1000", "--json"});
  ASSERT_TRUE(tx.Options) << tx.Error;
  EXPECT_EQ(
      StartLine(*tx.Options, "2.0.0.2", At(1797846031123)),
      R"({"mode":"tx","start":true,"version":"2.0.0.2","time":"2026-12-21T09:40:31.123Z",)"
      R"("settings":{"dest":"10.0.0.2","broadcast":false,"size":1518,"rate":1000,)"
      R"("refresh":1,"local":"","duration":null,"json":true,"metrics":null,"batch":1024,)"
      R"("gso":false,"streams":1,"burst_ms":1,"timestamps":false,"timestamp_clock":null,)"
      R"("ping":null,"idle":"sleep","xdp":null}})"
      "\n");
  const TParsed rx = ParseOptions({"rx", "--refresh", "5", "--duration", "2.5", "--gro",
                                   "--metrics", "127.0.0.1:9464", "--idle", "spin"});
  ASSERT_TRUE(rx.Options) << rx.Error;
  const auto r = nlohmann::json::parse(StartLine(*rx.Options, "2.0.0.2", At(0)));
  EXPECT_EQ(r["mode"], "rx");
  EXPECT_EQ(r["settings"],
            nlohmann::json::parse(
                R"({"refresh":5,"local":"","duration":2.5,"json":false,"metrics":"127.0.0.1:9464",)"
                R"("batch":32,"gro":true,"report":false,"clocks_synced":false,"idle":"spin",)"
                R"("xdp":null})"));
  // How the XDP path runs, as its set-up found it.
  const TParsed xdp = ParseOptions({"rx", "--xdp", "--interface", "eth0"});
  ASSERT_TRUE(xdp.Options) << xdp.Error;
  EXPECT_EQ(nlohmann::json::parse(StartLine(*xdp.Options, "2.0.0.2", At(0), "native copy on eth0"))
                ["settings"]["xdp"],
            "native copy on eth0");
  // The receiver's own default, not the transmitter's.
  const TParsed plain = ParseOptions({"rx"});
  ASSERT_TRUE(plain.Options) << plain.Error;
  EXPECT_EQ(nlohmann::json::parse(StartLine(*plain.Options, "2.0.0.2", At(0)))["settings"]["idle"],
            "hybrid");
  const TParsed search = ParseOptions({"search", "--dest", "10.0.0.2", "--sizes", "64,1518"});
  ASSERT_TRUE(search.Options) << search.Error;
  const auto s = nlohmann::json::parse(StartLine(*search.Options, "2.0.0.2", At(0)));
  EXPECT_EQ(s["mode"], "search");
  EXPECT_EQ(s["settings"]["sizes"], nlohmann::json::parse("[64,1518]"));
  EXPECT_TRUE(s["settings"]["max"].is_null());
  EXPECT_EQ(s["settings"]["trial"], 10);
}

TEST(StartRecord, SaysWhichClockTheSendStampsRead) {
  // Realtime is TAI where this host keeps the offset.
  const std::string wall = TaiOffsetOfThisHost() > 0 ? "tai" : "realtime";
  const struct {
    std::vector<std::string> args;
    bool stamps;
    nlohmann::json clock;
  } cases[] = {
      {{}, false, nullptr},
      {{"--timestamps"}, true, "monotonic"},
      {{"--timestamps", "--json"}, true, "monotonic"},
      {{"--timestamps", "monotonic"}, true, "monotonic"},
      {{"--timestamps", "realtime", "--size", "68"}, true, wall},
      {{"--timestamps=realtime"}, true, wall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"tx", "--dest", "10.0.0.2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TParsed tx = ParseOptions(args);
    ASSERT_TRUE(tx.Options) << tx.Error;
    const auto r = nlohmann::json::parse(StartLine(*tx.Options, "2.0.0.2", At(0)));
    EXPECT_EQ(r["settings"]["timestamps"], c.stamps);
    EXPECT_EQ(r["settings"]["timestamp_clock"], c.clock);
  }
  const TParsed rx = ParseOptions({"rx", "--clocks-synced"});
  ASSERT_TRUE(rx.Options) << rx.Error;
  EXPECT_EQ(
      nlohmann::json::parse(StartLine(*rx.Options, "2.0.0.2", At(0)))["settings"]["clocks_synced"],
      true);
}

TEST(StartRecord, ARunStartsWithItAndEachLineCarriesItsEnd) {
  test::TFakeRun fake;
  const auto before = TWallClock::now();
  const test::TOutcome r = test::RunCli(
      {"tx", "--dest", "127.0.0.1", "--rate", "1000", "--duration", "0.3", "--json"}, fake.Env);
  ASSERT_EQ(r.Code, 0) << r.Err;
  const auto lines = test::Lines(r.Out);
  ASSERT_GE(lines.size(), 3u) << r.Out;
  const auto start = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(start["start"], true);
  EXPECT_EQ(start["settings"]["rate"], 1000);
  // The version the executable carries (the test program carries none).
  EXPECT_TRUE(start["version"].is_string());
  const std::string began = start["time"];
  EXPECT_GE(began, Rfc3339(before));
  // The fake clock runs ahead: each end is the start's time and the seconds of the run so far.
  const std::int64_t beforeMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  std::int64_t startMs = beforeMs;
  while (Rfc3339(At(startMs)) != began && startMs < beforeMs + 60000) ++startMs;
  std::uint64_t elapsed = 0;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const auto line = nlohmann::json::parse(lines[i]);
    elapsed += line["ms"].get<std::uint64_t>();
    EXPECT_EQ(line["time"], Rfc3339(At(startMs + static_cast<std::int64_t>(elapsed)))) << lines[i];
  }
  EXPECT_FALSE(nlohmann::json::parse(lines.back()).contains("time"));
}

}  // namespace
}  // namespace quillmere::cli
