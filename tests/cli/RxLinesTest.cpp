#include "RxLines.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::cli {
namespace {

TSenderFigures Sender(const char* from, TStreamCounts counts, std::uint64_t lostTotal,
                      std::optional<double> jitter = std::nullopt) {
  return {from, counts, lostTotal, jitter};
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
  return r;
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
            R"("jitter_ms":0.25}],"forgotten_senders":0,"forgotten_datagrams":0})"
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
  EXPECT_EQ(RxSummaryLines(false, s),
            "--- rx summary: 30.001 s, 30012 datagrams, 4 queue drops, 1 sender\n"
            "    10.0.0.1:40000  received 30000  lost 8  late 2  duplicates 12  restarts 1  "
            "jitter 0.013 ms\n");
  EXPECT_EQ(RxSummaryLines(true, s),
            R"({"mode":"rx","summary":true,"seconds":30.001,"datagrams":30012,"queue_drops":4,)"
            R"("malformed":0,"senders":[{"from":"10.0.0.1:40000","datagrams":30012,)"
            R"("received":30000,"lost":10,"lost_total":8,"late":2,"duplicates":12,"restarts":1,)"
            R"("malformed":0,"jitter_ms":0.0125}],"forgotten_senders":0,"forgotten_datagrams":0})"
            "\n");
  s.Forgotten = {1, 3};
  EXPECT_EQ(RxSummaryLines(false, s).substr(0, 101),
            "--- rx summary: 30.001 s, 30012 datagrams, 4 queue drops, 1 sender, forgotten 1 "
            "sender (3 datagrams)\n");
}

TEST(RxLinesTest, ASummaryWithoutASenderSaysSo) {
  TRxSummary s;
  s.Final = true;
  s.Ms = 1000;
  EXPECT_EQ(RxSummaryLines(false, s),
            "--- rx summary: 1.000 s, 0 datagrams, 0 queue drops, 0 senders\n");
  EXPECT_EQ(RxSummaryLines(true, s),
            R"({"mode":"rx","summary":true,"seconds":1,"datagrams":0,"queue_drops":0,)"
            R"("malformed":0,"senders":[],"forgotten_senders":0,"forgotten_datagrams":0})"
            "\n");
}

TEST(RxLinesTest, IpFieldsAndRemarkingOnlyWhereRead) {
  TRxInterval r = Interval();
  TStreamCounts& c = r.Senders[0].Counts;
  c.Fields.Note(46 << 2, 64);
  c.Fields.Note(8 << 2 | 1, 63);
  c.Remarked = 600;
  const std::string json = RxIntervalLine(true, r, 2002, 46);
  EXPECT_NE(
      json.find(R"("jitter_ms":null,"dscp":[8,46],"ecn":[0,1],"ttl":[63,64],"remarked":600})"),
      std::string::npos)
      << json;
  EXPECT_EQ(RxIntervalLine(false, r, 2002, 46),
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
