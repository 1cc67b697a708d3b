// SPDX-License-Identifier: MIT
#include "output/StartRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "RunCli.h"
#include "WallClock.h"
#include "options/CommandLine.h"
#include "options/Commands.h"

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
      R"("settings":{"dest":"10.0.0.2","broadcast":false,"size":1518,"rate":1000,"streams":1,)"
      R"("batch":1024,"gso":false,"idle":"sleep","burst_ms":1,"xdp":null,"timestamps":null,)"
      R"("ping":false,"ping_rate":100,)"
      R"("ping_port":862,"dscp":null,"tos":null,"ttl":null,"interface":null,"refresh":1,)"
      R"("local":null,"duration":null,"json":true,"metrics":null,"port":1500,"agent":null,)"
      R"("key_file":"","bidir":false,"ipv4_only":false,"ipv6_only":false}})"
      "\n");
  // The receiver's own default, not the transmitter's.
  const TParsed plain = ParseOptions({"rx"});
  ASSERT_TRUE(plain.Options) << plain.Error;
  EXPECT_EQ(nlohmann::json::parse(StartLine(*plain.Options, "2.0.0.2", At(0)))["settings"]["idle"],
            "hybrid");
  EXPECT_EQ(nlohmann::json::parse(StartLine(*plain.Options, "2.0.0.2", At(0)))["settings"]["batch"],
            32);
  // --xdp as given, and once the path is set up, how it runs.
  TParsed xdp = ParseOptions({"rx", "--xdp", "--interface", "eth0"});
  ASSERT_TRUE(xdp.Options) << xdp.Error;
  EXPECT_EQ(nlohmann::json::parse(StartLine(*xdp.Options, "2.0.0.2", At(0)))["settings"]["xdp"],
            "copy");
  xdp.Options->XdpMode = "native copy on eth0";
  EXPECT_EQ(nlohmann::json::parse(StartLine(*xdp.Options, "2.0.0.2", At(0)))["settings"]["xdp"],
            "native copy on eth0");
}

TEST(StartRecord, ShowsTheValueOfEveryOptionGiven) {
  const struct {
    std::vector<std::string> args;
    const char* settings;  // some of the record's settings, as JSON
  } cases[] = {
      {{"rx", "--port", "15001", "--threads", "2", "--expect-dscp", "46"},
       R"({"port":15001,"threads":2,"expect_dscp":46,"idle":"hybrid"})"},
      {{"tx", "--dest", "10.0.0.2", "--ttl", "5", "--dscp", "EF", "--port", "15003"},
       R"({"ttl":5,"dscp":46,"tos":184,"port":15003})"},
      {{"tx", "--broadcast", "--tos", "40"}, R"({"dest":"255.255.255.255","tos":40,"dscp":10})"},
      {{"rx", "--refresh", "5", "--duration", "2.5", "--gro", "--metrics", "127.0.0.1:9464",
        "--idle", "spin", "--group", "239.1.2.3", "--source", "10.0.0.9", "--cpus", "0-1"},
       R"({"refresh":5,"duration":2.5,"gro":true,"metrics":"127.0.0.1:9464","idle":"spin",)"
       R"("group":"239.1.2.3","source":"10.0.0.9","cpus":"0-1"})"},
      {{"search", "--dest", "::1", "--sizes", "64,1518", "--resolution", "500", "--max", "2e4"},
       R"({"dest":"::1","sizes":[84,1518],"resolution":"500","max":20000,"trial":10})"},
      {{"tx", "--dest", "10.0.0.2", "--streams", "4", "--rate", "4000", "--gso", "-4"},
       R"({"streams":4,"rate":4000,"gso":true,"ipv4_only":true,"batch":1024})"},
      {{"ping", "--dest", "127.0.0.1", "--rate", "50", "--stateful", "--log", "/tmp/x"},
       R"({"dest":"127.0.0.1","rate":50,"stateful":true,"log":"/tmp/x"})"},
      {{"reflect", "--port", "8620", "--max-rate", "10"}, R"({"port":8620,"max_rate":10})"},
      {{"agent", "--listen", "127.0.0.1:1601", "--max-sessions", "3"},
       R"({"listen":"127.0.0.1:1601","max_sessions":3,"key_file":"","mesh":null,"metrics":null})"},
      {{"agent", "--listen", "127.0.0.1:1601", "--mesh", "/etc/quillmere/mesh.json", "--metrics",
        "127.0.0.1:9464"},
       R"({"mesh":"/etc/quillmere/mesh.json","metrics":"127.0.0.1:9464"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const TParsed p = ParseOptions(c.args);
    ASSERT_TRUE(p.Options) << p.Error;
    const auto r = nlohmann::json::parse(StartLine(*p.Options, "2.0.0.2", At(0)));
    EXPECT_EQ(r["mode"], c.args[0]);
    const auto settings = nlohmann::json::parse(c.settings);
    for (const auto& [key, value] : settings.items()) EXPECT_EQ(r["settings"][key], value) << key;
  }
}

TEST(StartRecord, EveryOptionOfEveryCommandHasItsKey) {
  // Every option that a command's help lists is in its record: "--expect-dscp" as
  // "expect_dscp", -4 and -6 as ipv4_only and ipv6_only.
  for (const TCommandEntry& c : Commands()) {
    SCOPED_TRACE(c.Name);
    TOptions o;
    o.Command = c.Command;
    const nlohmann::ordered_json record = SettingsRecord(o);
    std::istringstream help(HelpText(c.Name));
    for (std::string line; std::getline(help, line);) {
      if (!line.starts_with("  -") || line.starts_with("  -h, --help")) continue;
      std::string key = line.substr(2, line.find(' ', 2) - 2);
      key = key == "-4" ? "ipv4_only" : key == "-6" ? "ipv6_only" : key.substr(2);
      std::replace(key.begin(), key.end(), '-', '_');
      EXPECT_TRUE(record.contains(key)) << key;
    }
  }
}

TEST(StartRecord, SaysWhichClockTheSendStampsRead) {
  // Realtime is TAI where this host keeps the offset.
  const std::string wall = TaiOffsetOfThisHost() > 0 ? "tai" : "realtime";
  const struct {
    std::vector<std::string> args;
    nlohmann::json clock;
  } cases[] = {
      {{}, nullptr},
      {{"--timestamps"}, "monotonic"},
      {{"--timestamps", "--json"}, "monotonic"},
      {{"--timestamps", "monotonic"}, "monotonic"},
      {{"--timestamps", "realtime", "--size", "68"}, wall},
      {{"--timestamps=realtime"}, wall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"tx", "--dest", "10.0.0.2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TParsed tx = ParseOptions(args);
    ASSERT_TRUE(tx.Options) << tx.Error;
    const auto r = nlohmann::json::parse(StartLine(*tx.Options, "2.0.0.2", At(0)));
    EXPECT_EQ(r["settings"]["timestamps"], c.clock);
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
