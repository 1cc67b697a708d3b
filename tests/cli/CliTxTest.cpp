// SPDX-License-Identifier: MIT
// The transmitter's faster paths and its end of run, on the fakes and on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunCli.h"

namespace quillmere::cli {
namespace {

using test::AfterStart;
using test::Lines;
using test::RunCli;
using test::TFakeRun;
using test::TOutcome;

const std::string Dest[] = {"--dest", "127.0.0.1"};

// How late a pass may come on a loaded two-core machine under the sanitizers, in seconds.
constexpr double LateS = 0.2;

std::vector<std::string> Tx(std::vector<std::string> more) {
  std::vector<std::string> args = {"tx", Dest[0], Dest[1], "--json"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A clean run's summary line: its seconds and datagrams.
struct TSummary {
  double Seconds = 0;
  double Datagrams = 0;
};

std::optional<TSummary> Summary(const std::string& line) {
  const std::regex form(
      R"(\{"mode":"tx","summary":true,"seconds":([.0-9]+),"datagrams":([0-9]+),"refused":0,)"
      R"("unreachable":[0-9]+,"nobody_received":(true|false),"behind":[0-9]+,)"
      R"("asked_fps":[0-9]+,"sent_fps":[.0-9e+]+,"rate_mbps":[.0-9e+]+,)"
      R"("payload_mbps":[.0-9e+]+,"path":"[a-z]+"\})");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return std::nullopt;
  return TSummary{std::stod(m[1]), std::stod(m[2])};
}

TEST(CliTx, RefusedSendsAreExplainedOnceAndCounted) {
  TFakeRun fake;
  fake.Sockets->SetDefaultSendResult(TSendResult::Refused);
  fake.Sockets->SetRefusalError(ENETUNREACH);
  const TOutcome r = RunCli(Tx({"--duration", "0.3"}), fake.Env);
  // Not one datagram went out: the run failed.
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Err,
            "quillmere-cli: sends refused: Network is unreachable\n"
            "quillmere-cli: the system refused every send\n");
  // The clock stands still: the stop closes the only interval, 0 ms long.
  const auto lines = AfterStart(r.Out);
  ASSERT_EQ(lines.size(), 2u) << r.Out;
  const std::regex interval(
      R"(\{"mode":"tx","interval":1,"ms":0,"datagrams":0,"rate_mbps":0,"refused":([0-9]+),)"
      R"("unreachable":0,"behind":0,"path":"batch","time":"[^"]+"\})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, interval)) << lines[0];
  EXPECT_EQ(std::stoull(m[1]), fake.Sockets->SendCount(TSendResult::Refused));
  EXPECT_EQ(lines[1], R"({"mode":"tx","summary":true,"seconds":0,"datagrams":0,"refused":)" +
                          m[1].str() +
                          R"(,"unreachable":0,"nobody_received":false,"behind":0,)"
                          R"("asked_fps":null,"sent_fps":0,"rate_mbps":0,"payload_mbps":0,)"
                          R"("path":"batch"})");
}

TEST(CliTx, TheDefaultSleepsWhileNothingIsDueAndSpinKeepsTheClockStill) {
  // A sleep moves the fake clock on to its deadline: a run at 1000/s paces exactly.
  TFakeRun sleeping;
  const TOutcome r = RunCli(Tx({"--rate", "1000", "--duration", "0.3"}), sleeping.Env);
  EXPECT_EQ(r.Code, 0) << r.Err;
  const auto lines = AfterStart(r.Out);
  ASSERT_GE(lines.size(), 3u) << r.Out;
  // Faster than the lines are printed: some intervals go by unseen, as ever.
  const std::regex full(
      R"(\{"mode":"tx","interval":[0-9]+,"ms":1001,"datagrams":1001,"rate_mbps":12.144,"refused":0,)"
      R"("unreachable":0,"behind":0,"path":"gso","time":"[^"]+"\})");
  for (std::size_t i = 0; i + 2 < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], full)) << lines[i];
  TFakeRun spinning;
  const TOutcome spin =
      RunCli(Tx({"--rate", "1000", "--idle", "spin", "--duration", "0.2"}), spinning.Env);
  EXPECT_EQ(spin.Code, 0) << spin.Err;
  EXPECT_EQ(AfterStart(spin.Out),
            std::vector<std::string>{
                R"({"mode":"tx","summary":true,"seconds":0,"datagrams":0,"refused":0,)"
                R"("unreachable":0,"nobody_received":false,"behind":0,"asked_fps":1000,)"
                R"("sent_fps":0,"rate_mbps":0,"payload_mbps":0,"path":"gso"})"});
}

TEST(CliTx, APaceBeyondTheHostIsReportedAndTheRunStillEndsOnTime) {
  // A host whose every 32 datagrams take a millisecond, asked for 100,000 a second. (The
  // fake clock moves only in sleeps and sends: a spinning loop is the engine tests' part.)
  const struct {
    const char* name;
    std::vector<std::string> more;
  } cases[] = {
      {"sleeping", {}},
      {"batched", {"--batch", "32"}},
      {"segmented", {"--gso", "--batch", "32"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeRun fake;
    auto clock = std::static_pointer_cast<quillmere::test::TFakeClock>(fake.Env.Worker.Clock);
    std::uint64_t sent = 0;
    fake.Sockets->SetOnSend([&] {
      if (++sent % 32 == 0) clock->Advance(1);
    });
    std::vector<std::string> args = {"--rate", "100000", "--duration", "0.3"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const auto started = std::chrono::steady_clock::now();
    const TOutcome r = RunCli(Tx(args), fake.Env);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_TRUE(std::regex_match(
        r.Err, std::regex("quillmere-cli: this host cannot keep 100000 datagrams/s: [0-9]+ due "
                          "and not yet sent at [0-9]+\\.[0-9]{3} s\n")))
        << r.Err;
    const auto lines = AfterStart(r.Out);
    ASSERT_GE(lines.size(), 2u) << r.Out;
    // Whole intervals of a second on the host's clock, each further behind.
    const std::regex line(
        R"(\{"mode":"tx","interval":[0-9]+,"ms":([0-9]+),"datagrams":([0-9]+),)"
        R"("rate_mbps":[.0-9e+]+,"refused":0,"unreachable":0,"behind":([0-9]+),"path":"[a-z]+",)"
        R"("time":"[^"]+"\})");
    std::uint64_t behind = 0, datagrams = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
      if (i + 2 < lines.size()) {
        EXPECT_GE(std::stoul(m[1]), 1001u);
        EXPECT_LE(std::stoul(m[1]), 1025u);
        EXPECT_GT(std::stoull(m[3]), behind) << lines[i];
      }
      behind = std::stoull(m[3]);
      datagrams += std::stoull(m[2]);
    }
    const nlohmann::json summary = nlohmann::json::parse(lines.back());
    EXPECT_EQ(summary["datagrams"], datagrams);
    EXPECT_EQ(summary["behind"], behind);
    EXPECT_EQ(summary["asked_fps"], 100000);
    const double seconds = summary["seconds"];
    EXPECT_NEAR(summary["sent_fps"].get<double>(), 32000, 32000 * 0.05);
    EXPECT_DOUBLE_EQ(summary["sent_fps"].get<double>(), datagrams / seconds);
    EXPECT_DOUBLE_EQ(summary["rate_mbps"].get<double>(), datagrams / seconds * 1518 * 8 / 1e6);
  }
}

TEST(CliTx, SegmentationTheKernelRefusesEndsTheRunWithItsReason) {
  TFakeRun fake;
  fake.Sockets->FailSetSegmentSize(ENOPROTOOPT);
  const TOutcome r = RunCli(Tx({"--gso", "--duration", "5"}), fake.Env);
  EXPECT_EQ(r.Code, 1);
  // The run's start record, and nothing after it.
  EXPECT_EQ(AfterStart(r.Out), std::vector<std::string>{});
  EXPECT_EQ(r.Err, "quillmere-cli: UDP segmentation offload refused: Protocol not available\n");
  EXPECT_EQ(fake.Sockets->SendCount(), 0u);
}

TEST(CliTx, PingWithoutAReflectorFloodsNothing) {
  // A port of loopback where no reflector answers: the idle phase's second, then the end.
  TFakeRun fake;
  const TOutcome r = RunCli(Tx({"--ping", "--ping-port", "47862", "--duration", "5"}), fake.Env,
                            std::chrono::seconds(10));
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(AfterStart(r.Out), std::vector<std::string>{});
  // Loopback answers a port nobody listens on: said, with what to run there.
  EXPECT_EQ(r.Err,
            "quillmere-cli: --ping: no reply from 127.0.0.1:47862: ICMP port unreachable came "
            "back, nothing listens on that port there: run `quillmere-cli reflect` on that host\n");
  EXPECT_EQ(fake.Sockets->SendCount(), 0u);
}

TEST(CliTx, EachRunHandsItsDueDatagramsOverSeveralACallUnlessBatchSaysOtherwise) {
  const struct {
    std::vector<std::string> args;
    bool kernelSegments;
    const char* path;           // in the summary
    const char* kind;           // of the send calls
    bool devicePasses = false;  // the sending device would carry the buffer uncut
  } cases[] = {
      {{"--rate", "10000"}, true, "gso", "SendSegments"},
      {{"--rate", "10000"}, false, "batch", "SendMany"},
      {{"--rate", "10000"}, true, "batch", "SendMany", true},
      {{"--rate", "10000", "--batch", "1"}, true, "single", "SendTo"},
      {{"--rate", "10000", "--batch", "8"}, true, "batch", "SendMany"},
      {{"--rate", "10000", "--gso", "--batch", "4"}, true, "gso", "SendSegments"},
      {{}, true, "batch", "SendMany"},
      {{"--batch", "1"}, true, "single", "SendTo"},
      {{"--gso"}, true, "gso", "SendSegments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TFakeRun fake;
    if (!c.kernelSegments) fake.Sockets->FailSetSegmentSize(ENOPROTOOPT);
    fake.Sockets->SetSegmentsPassTheDevice(c.devicePasses);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--duration", "0.1"});
    const TOutcome r = RunCli(Tx(args), fake.Env);
    EXPECT_EQ(r.Code, 0) << r.Err;
    const auto lines = Lines(r.Out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(std::string(R"("path":")") + c.path + "\"}"))
        << lines.back();
    const auto last = fake.Sockets->LastSend();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Kind, c.kind);
  }
}

TEST(CliTx, StreamsEachHaveTheirSocketAndTheLinesGiveTheirSum) {
  // Real time (the streams share the clock), fake sockets.
  TFakeRun fake;
  fake.Env.Worker.Clock = SystemClock();
  fake.Sockets->RecordSends(true);
  const TOutcome r =
      RunCli(Tx({"--streams", "3", "--rate", "3001", "--duration", "1.5"}), fake.Env);
  EXPECT_EQ(r.Code, 0) << r.Err;
  // Three consecutive ports, tried first, then each stream's own.
  const std::vector<TSockAddress> bound = fake.Sockets->Bound();
  ASSERT_EQ(bound.size(), 6u);
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 3; i < 6; ++i) ports.push_back(bound[i].Port());
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{40000, 40001, 40002}));
  const auto lines = AfterStart(r.Out);
  ASSERT_EQ(lines.size(), 3u) << r.Out;
  const auto summary = Summary(lines[2]);
  ASSERT_TRUE(summary) << lines[2];
  // Each stream numbers from 1: three senders' worth of each number.
  std::map<std::uint32_t, int> senders;
  for (const auto& send : fake.Sockets->Sends()) ++senders[send.Sequence()];
  EXPECT_EQ(summary->Datagrams, fake.Sockets->SendCount(TSendResult::Sent));
  ASSERT_GT(senders.size(), 900u);
  for (std::uint32_t n = 1; n <= 900; ++n) ASSERT_EQ(senders[n], 3) << n;
  // 1001, 1000 and 1000 a second between them; a stream that a loaded machine starts late
  // (up to 200 ms) sends that much less.
  EXPECT_NEAR(summary->Datagrams, summary->Seconds * 3001, 3 * 200);
}

// The UDP datagrams this network namespace's kernel has taken from its senders so far (the Udp
// OutDatagrams counter of /proc/net/snmp).
std::uint64_t KernelSentDatagrams() {
  std::ifstream snmp("/proc/net/snmp");
  std::vector<std::vector<std::string>> udp;
  for (std::string line; std::getline(snmp, line);) {
    if (line.rfind("Udp:", 0) != 0) continue;
    std::istringstream fields(line);
    udp.emplace_back(std::istream_iterator<std::string>(fields),
                     std::istream_iterator<std::string>());
  }
  if (udp.size() < 2) return 0;
  for (std::size_t i = 1; i < udp[0].size() && i < udp[1].size(); ++i) {
    if (udp[0][i] == "OutDatagrams") return std::stoull(udp[1][i]);
  }
  return 0;
}

TEST(CliTx, TheLastIntervalMakesThePrintedLinesAddUpToTheRun) {
  // 2.5 s at 2000/s on loopback: about 5000 datagrams, whatever the intervals' ends.
  const std::uint64_t kernelBefore = KernelSentDatagrams();
  const TOutcome r = RunCli(
      {"tx", Dest[0], Dest[1], "--rate", "2000", "--size", "62", "--duration", "2.5", "--json"});
  const std::uint64_t kernelTook = KernelSentDatagrams() - kernelBefore;
  EXPECT_EQ(r.Code, 0) << r.Err;
  const auto lines = AfterStart(r.Out);
  ASSERT_GE(lines.size(), 2u) << r.Out;
  const auto summary = Summary(lines.back());
  ASSERT_TRUE(summary) << lines.back();

  // Exact: the intervals, numbered from 1, add up to the summary; the summary is what the
  // kernel took (in this test's own network namespace nothing else sends).
  std::uint64_t datagrams = 0, ms = 0;
  const std::regex interval(
      R"(\{"mode":"tx","interval":([0-9]+),"ms":([0-9]+),"datagrams":([0-9]+),"rate_mbps":[.0-9e+-]+,)"
      R"("refused":0,"unreachable":[0-9]+,"behind":[0-9]+,"path":"[a-z]+","time":"[^"]+"\})");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, interval)) << lines[i];
    EXPECT_EQ(std::stoull(m[1]), i + 1);
    ms += std::stoull(m[2]);
    datagrams += std::stoull(m[3]);
  }
  EXPECT_EQ(summary->Datagrams, static_cast<double>(datagrams));
  EXPECT_EQ(summary->Seconds, static_cast<double>(ms) / 1000.0);
  if (!test::SharedNet()) {
    EXPECT_EQ(summary->Datagrams, static_cast<double>(kernelTook));
  }

  // What the scheduler moves: each interval ends at the first pass after a second, so a late
  // pass makes two whole ones (and the rest) or three of 2.5 s; the run ends within a late pass
  // of its 2.5 s.
  EXPECT_GE(lines.size() - 1, 2u) << r.Out;
  EXPECT_LE(lines.size() - 1, 3u) << r.Out;
  EXPECT_NEAR(summary->Seconds, 2.5, LateS);
  // Paced: never ahead of the measured time (+1 for rounding, +2 for the millisecond each
  // interval's end may lose between its reading and the next interval's start), and behind
  // only by what a last late pass had still to send.
  const double intervals = static_cast<double>(lines.size() - 1);
  EXPECT_LE(summary->Datagrams, summary->Seconds * 2000 + 1 + 2 * intervals);
  EXPECT_GE(summary->Datagrams, (summary->Seconds - LateS) * 2000 - 1);
}

}  // namespace
}  // namespace quillmere::cli
