// SPDX-License-Identifier: MIT
#include "output/RxLines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "Endpoint.h"
#include "wire/Frame.h"

namespace quillmere::cli {
namespace {

TSenderFigures Sender(const char* from, TStreamCounts counts, std::uint64_t lostTotal,
                      std::optional<double> jitter = std::nullopt) {
  TSenderFigures f;
  f.From = from;
  f.Counts = counts;
  f.LostTotal = lostTotal;
  f.JitterMs = jitter;
  return f;
}

TRxInterval Interval() {
  TRxInterval r;
  r.Interval = 2;
  r.Ms = 1001;
  // 1518-byte frames: 12.144 Mb/s of frames, 11.776 of payload, 12.304 on the wire.
  r.Datagrams = 1001;
  r.FrameBytes = 1001 * 1518;
  r.PayloadBytes = 1001 * 1472;
  r.Loss = 0.0;
  r.Senders = {Sender("10.0.0.1:40000", {1001, 1001, 0, 0, 0, 0, 1001}, 0)};
  r.Heard = true;
  return r;
}

TEST(RxLinesTest, BeforeAnySenderTheLossIsNotAFigure) {
  // The first interval of a receiver nobody sends to, then one after a sender stopped.
  TRxInterval idle;
  idle.Interval = 1;
  idle.Ms = 1001;
  TRxInterval outage = idle;
  outage.Heard = true;
  const struct {
    const char* what;
    TRxInterval report;
    std::string text;
    const char* loss;
  } cases[] = {
      {"nobody heard yet", idle, "1.001 0.0000 Mb/s   no datagrams yet\n", R"("loss_pct":null)"},
      {"an outage", outage, "1.001 0.0000 Mb/s   100.00 %  Error\n", R"("loss_pct":100)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RxIntervalLine(false, c.report, 1001), c.text);
    const std::string json = RxIntervalLine(true, c.report, 1001);
    EXPECT_NE(json.find(c.loss), std::string::npos) << json;
  }
}

TEST(RxLinesTest, TextAddsASecondPartOnlyWhenSomethingIsNotClean) {
  TRxInterval twoSenders = Interval();
  twoSenders.Senders.push_back(Sender("10.0.0.2:40000", {10, 9, 120, 3, 1, 0, 130}, 117));
  twoSenders.QueueDrops = 120;
  TRxInterval cleanTwo = Interval();
  cleanTwo.Senders.push_back(Sender("10.0.0.2:40000", {10, 10, 0, 0, 0, 0, 10}, 0));
  TRxInterval flooded = Interval();
  flooded.Forgotten = {4977, 5012};
  TRxInterval onlyLoss = Interval();
  onlyLoss.Senders[0].Counts.Lost = 7;
  onlyLoss.Loss = 0.7;
  TRxInterval delayed = Interval();
  delayed.Senders[0].Delay = TDelayFigures{1001, 0.0421, 2.5, 4.75, 5.125};
  TRxInterval twoDelayed = cleanTwo;
  twoDelayed.Senders[1].Delay = TDelayFigures{10, 0.1, 0.2, 0.3, 0.4};
  const struct {
    const char* what;
    TRxInterval report;
    std::string line;
  } cases[] = {
      {"clean: today's line", Interval(), "2.002 12.1440 Mb/s   0.00 %  Error\n"},
      {"plain loss: the percent says it", onlyLoss, "2.002 12.1440 Mb/s   0.70 %  Error\n"},
      {"two clean senders: only their number", cleanTwo,
       "2.002 12.1440 Mb/s   0.00 %  Error   2 senders\n"},
      {"two senders, queue drops, late and duplicates", twoSenders,
       "2.002 12.1440 Mb/s   0.00 %  Error   lost 120, queue drops 120, late 3, duplicates 1, 2 "
       "senders\n"},
      {"a flood from many source ports", flooded,
       "2.002 12.1440 Mb/s   0.00 %  Error   forgotten 4977 senders (5012 datagrams)\n"},
      {"one-way delay after the rest", delayed,
       "2.002 12.1440 Mb/s   0.00 %  Error   delay 0.042/2.500/4.750/5.125 ms "
       "(min/median/p99/max)\n"},
      {"with several senders, whose it is", twoDelayed,
       "2.002 12.1440 Mb/s   0.00 %  Error   2 senders   10.0.0.2:40000 delay "
       "0.100/0.200/0.300/0.400 ms (min/median/p99/max)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RxIntervalLine(false, c.report, 2002), c.line);
  }
}

TEST(RxLinesTest, JsonCarriesTodaysKeysThenTheNewOnes) {
  TRxInterval r = Interval();
  r.LinkPct = 1.2304;
  r.Senders[0].JitterMs = 0.25;
  EXPECT_EQ(RxIntervalLine(true, r, 2002),
            R"({"mode":"rx","interval":2,"ms":1001,"datagrams":1001,"rate_mbps":12.144,)"
            R"("loss_pct":0,"payload_mbps":11.776,"wire_mbps":12.304,"link_pct":1.2304,)"
            R"("queue_drops":0,"malformed":0,"senders":[{"from":"10.0.0.1:40000","received":1001,)"
            R"("lost":0,"lost_total":0,"late":0,"duplicates":0,"restarts":0,"malformed":0,)"
            R"("jitter_ms":0.25,"delay_ms":null}],"forgotten_senders":0,"forgotten_datagrams":0})"
            "\n");
  // Unknown figures are null.
  const std::string plain = RxIntervalLine(true, Interval(), 2002);
  EXPECT_NE(plain.find(R"("link_pct":null)"), std::string::npos) << plain;
  EXPECT_NE(plain.find(R"("jitter_ms":null)"), std::string::npos) << plain;
}

TEST(RxLinesTest, SummaryInBothForms) {
  TRxSummary s;
  s.Final = true;
  s.Ms = 30001;
  s.Datagrams = 30012;
  s.QueueDrops = 4;
  s.Senders = {Sender("10.0.0.1:40000", {30012, 30000, 10, 2, 12, 1, 30008}, 8, 0.0125)};
  // Heard from 0.5 s to 30.5 s: 30011 frames of 1518 bytes after the first, in 30 s.
  s.Senders[0].Span = TSenderSpan{500'000'000, 30'500'000'000, 30012, 30012ull * 1472, 1472};
  s.Senders[0].Delay = TDelayFigures{30000, 0.101, 0.15, 0.4, 1.0};
  EXPECT_EQ(RxSummaryLines(false, s),
            "--- rx summary: 30.001 s, 30012 datagrams, 4 queue drops, 1 sender: lost 8/30008 "
            "(0.03 %), 12.1485 Mb/s (payload 11.7803 Mb/s) over 0.500..30.500 s, jitter 0.013 "
            "ms\n"
            "    10.0.0.1:40000  received 30000  lost 8/30008 (0.03 %)  12.1485 Mb/s (payload "
            "11.7803 Mb/s) over 0.500..30.500 s  late 2  duplicates 12  restarts 1  jitter 0.013 "
            "ms  "
            "delay 0.101/0.150/0.400/1.000 ms (min/median/p99/max)\n");
  const std::string answer = R"("loss_pct":0.026659557451346308,"first_s":0.5,"last_s":30.5,)"
                             R"("rate_mbps":12.1484528,"payload_mbps":11.780317866666667)";
  EXPECT_EQ(RxSummaryLines(true, s),
            R"({"mode":"rx","summary":true,"seconds":30.001,"datagrams":30012,"queue_drops":4,)"
            R"("malformed":0,)" +
                answer + R"(,"jitter_ms":0.0125)" +
                R"(,"senders":[{"from":"10.0.0.1:40000","datagrams":30012,"received":30000,)"
                R"("lost":10,"lost_total":8,"late":2,"duplicates":12,"restarts":1,)"
                R"("malformed":0,"jitter_ms":0.0125,)"
                R"("delay_ms":{"min":0.101,"median":0.15,"p99":0.4,"max":1},)" +
                answer + R"(}],"forgotten_senders":0,"forgotten_datagrams":0})" + "\n");
  s.Forgotten = {1, 3};
  EXPECT_TRUE(RxSummaryLines(false, s).starts_with(
      "--- rx summary: 30.001 s, 30012 datagrams, 4 queue drops, 1 "
      "sender, forgotten 1 sender (3 datagrams): lost 8/30008 (0.03 %)"))
      << RxSummaryLines(false, s);
}

TEST(RxLinesTest, TheRunsAnswerOverSeveralSendersAndNone) {
  TRxSummary s;
  s.Final = true;
  s.Ms = 10000;
  // One sender of 1001 frames of 1518 bytes over 1 s, one heard once, one numbered nothing.
  s.Senders = {Sender("10.0.0.1:40000", {1001, 1001, 0, 0, 0, 0, 1001}, 0),
               Sender("10.0.0.2:40000", {1, 1, 0, 0, 0, 0, 3}, 2), Sender("10.0.0.3:40000", {}, 0)};
  s.Senders[0].Span = TSenderSpan{1'000'000'000, 2'000'000'000, 1001, 1001 * 1472, 1472};
  s.Senders[1].Span = TSenderSpan{1'500'000'000, 1'500'000'000, 1, 1472, 1472};
  const nlohmann::json j = nlohmann::json::parse(RxSummaryLines(true, s));
  // The run: 2 of 1004 lost; 1001 frames after the first of all over the same second.
  EXPECT_DOUBLE_EQ(j["loss_pct"].get<double>(), 2.0 * 100 / 1004);
  EXPECT_EQ(j["first_s"], 1);
  EXPECT_EQ(j["last_s"], 2);
  EXPECT_DOUBLE_EQ(j["rate_mbps"].get<double>(), 1001 * 1518 * 8 / 1e6);
  EXPECT_DOUBLE_EQ(j["senders"][0]["rate_mbps"].get<double>(), 1000 * 1518 * 8 / 1e6);
  // A span without length has no rate; a sender that numbered nothing, no loss either.
  EXPECT_TRUE(j["senders"][1]["rate_mbps"].is_null());
  EXPECT_DOUBLE_EQ(j["senders"][1]["loss_pct"].get<double>(), 2.0 * 100 / 3);
  EXPECT_TRUE(j["senders"][2]["loss_pct"].is_null());
  EXPECT_TRUE(j["senders"][2]["first_s"].is_null());
  // Unstamped: no jitter for the run.
  EXPECT_TRUE(j["jitter_ms"].is_null());
  // Stamped: the streams' jitter by the datagrams each received, 1001 of 1 ms and 1 of 3 ms.
  s.Senders[0].JitterMs = 1.0;
  s.Senders[1].JitterMs = 3.0;
  const nlohmann::json stamped = nlohmann::json::parse(RxSummaryLines(true, s));
  EXPECT_DOUBLE_EQ(stamped["jitter_ms"].get<double>(), (1001 * 1.0 + 3.0) / 1002);
  // Nobody heard: the run's answer is all null; the text says nothing more than the counts.
  TRxSummary none;
  none.Final = true;
  const nlohmann::json n = nlohmann::json::parse(RxSummaryLines(true, none));
  for (const char* key : {"loss_pct", "first_s", "last_s", "rate_mbps", "payload_mbps"})
    EXPECT_TRUE(n[key].is_null()) << key;
  EXPECT_EQ(RxSummaryLines(false, none),
            "--- rx summary: 0.000 s, 0 datagrams, 0 queue drops, 0 senders\n");
}

TEST(RxLinesTest, TheSummarysRateIsTheLinesRateInEitherFamily) {
  // One steady sender, 1001 frames of `frame` bytes in one second, as an interval line and as a
  // summary: the frame counts its own family's headers in both.
  struct TCase {
    const char* address;
    std::int32_t frame;
  } cases[] = {{"10.0.0.1", 1518}, {"fd00::1", 1518}, {"10.0.0.1", 54}, {"fd00::1", 74}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.frame));
    const TSockAddress from = EndpointOf(c.address, 40000, {});
    const std::uint64_t payload = static_cast<std::uint64_t>(PayloadOf(c.frame, from.IsV6()));
    TRxInterval line = Interval();
    line.Ms = 1000;
    line.Datagrams = 1000;
    line.PayloadBytes = 1000 * payload;
    line.FrameBytes = 1000 * FrameBytesOf(payload, from.IsV6());
    TRxSummary s;
    s.Final = true;
    s.Senders = {Sender("x", {1001, 1001, 0, 0, 0, 0, 1001}, 0)};
    s.Senders[0].Address = from;
    s.Senders[0].Span = TSenderSpan{1'000'000'000, 2'000'000'000, 1001, 1001 * payload, payload};
    const nlohmann::json j = nlohmann::json::parse(RxSummaryLines(true, s));
    EXPECT_DOUBLE_EQ(j["rate_mbps"].get<double>(), line.FrameMbps());
    EXPECT_DOUBLE_EQ(j["senders"][0]["rate_mbps"].get<double>(), line.FrameMbps());
    EXPECT_DOUBLE_EQ(j["payload_mbps"].get<double>(), line.PayloadMbps());
  }
}

TEST(RxLinesTest, ASummaryWithoutASenderSaysSo) {
  TRxSummary s;
  s.Final = true;
  s.Ms = 1000;
  EXPECT_EQ(RxSummaryLines(false, s),
            "--- rx summary: 1.000 s, 0 datagrams, 0 queue drops, 0 senders\n");
  EXPECT_EQ(RxSummaryLines(true, s),
            R"({"mode":"rx","summary":true,"seconds":1,"datagrams":0,"queue_drops":0,)"
            R"("malformed":0,"loss_pct":null,"first_s":null,"last_s":null,"rate_mbps":null,)"
            R"("payload_mbps":null,"jitter_ms":null,"senders":[],"forgotten_senders":0,)"
            R"("forgotten_datagrams":0})"
            "\n");
}

TEST(RxLinesTest, IpFieldsAndRemarkingOnlyWhereRead) {
  TRxInterval r = Interval();
  TStreamCounts& c = r.Senders[0].Counts;
  c.Fields.Note(46 << 2, 64);
  c.Fields.Note(8 << 2 | 1, 63);
  c.Remarked = 600;
  const std::string json = RxIntervalLine(true, r, 2002, {}, 46);
  EXPECT_NE(
      json.find(
          R"("jitter_ms":null,"delay_ms":null,"dscp":[8,46],"ecn":[0,1],"ttl":[63,64],"remarked":600})"),
      std::string::npos)
      << json;
  EXPECT_EQ(RxIntervalLine(false, r, 2002, {}, 46),
            "2.002 12.1440 Mb/s   0.00 %  Error   remarked to CS1\n");
  // Read but not compared: the values without a count of remarked ones.
  c.Remarked = 0;
  const std::string fieldsOnly = RxIntervalLine(true, r, 2002);
  EXPECT_NE(fieldsOnly.find(R"("ttl":[63,64]})"), std::string::npos) << fieldsOnly;
  EXPECT_EQ(RxIntervalLine(true, Interval(), 2002).find("dscp"), std::string::npos);

  TRxSummary s;
  s.Final = true;
  s.Ms = 1000;
  s.Datagrams = 1001;
  s.Senders = {r.Senders[0]};
  s.Senders[0].Counts.Remarked = 600;
  EXPECT_NE(RxSummaryLines(false, s, 46).find("  dscp 8,46  ecn 0,1  ttl 63,64  remarked 600\n"),
            std::string::npos)
      << RxSummaryLines(false, s, 46);
}

}  // namespace
}  // namespace quillmere::cli
