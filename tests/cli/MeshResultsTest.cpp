// SPDX-License-Identifier: MIT
#include "mesh/RunResults.h"

#include <gtest/gtest.h>

namespace quillmere::cli::mesh {
namespace {

// tx --agent's summary with both ends' counts.
std::string TxSummary(const std::string& ends) {
  // The ends text is spliced in as it stands, so it must be a whole JSON object. The peer is a
  // fixed object here; the case with a null peer writes its line by hand.
  return R"({"mode":"tx","summary":true,"datagrams":1000,"peer":{"mode":"rx","summary":true},)"
         R"("both_ends":)" +
         ends + "}";
}

TEST(MeshResultsTest, ALossRunIsTheShareOfItsDatagramsThatDidNotArrive) {
  struct TCase {
    const char* Name;
    // Filled in order with the lines printed, the error lines and the exit status, so {{}, {}, 1}
    // is a run that failed silently.
    TRunLines Run;
    TOutcome Outcome;
    // A share from 0 to 1, not a percentage: a loss_pct of 5 is expected as 0.05. It is empty in
    // the cases that are not Measured, so a failed run can't pass for one without loss.
    std::optional<double> Ratio;
    std::string Said;
  };
  const TCase cases[] = {
      {"clean",
       {{R"({"mode":"peer"})", R"({"mode":"tx","interval":1})",
         TxSummary(R"({"sent":1000,"received":1000,"lost":0,"loss_pct":0})")},
        {},
        0},
       TOutcome::Measured,
       0.0,
       "loss 0.0000 (0 of 1000)"},
      {"lossy",
       {{TxSummary(R"({"sent":2000,"received":1900,"lost":100,"loss_pct":5})")}, {}, 0},
       TOutcome::Measured,
       0.05,
       "loss 0.0500 (100 of 2000)"},
      // Sent and nothing came: all of it lost, a measurement of its own.
      {"outage",
       {{TxSummary(R"({"sent":500,"received":0,"lost":500,"loss_pct":100})")}, {}, 0},
       TOutcome::Measured,
       1.0,
       "loss 1.0000 (500 of 500)"},
      {"refused busy",
       {{}, {"quillmere-cli: the agent: busy: 1 session(s) at a time, and as many run"}, 1},
       TOutcome::Busy,
       std::nullopt,
       "the agent: busy: 1 session(s) at a time, and as many run"},
      {"unreachable",
       {{}, {"quillmere-cli: cannot reach the agent at 192.0.2.2:1501: Connection refused"}, 1},
       TOutcome::Failed,
       std::nullopt,
       "cannot reach the agent at 192.0.2.2:1501: Connection refused"},
      {"failed without a word", {{}, {}, 1}, TOutcome::Failed, std::nullopt, "exit 1"},
      // The agent's summary did not come, so neither did both ends' counts.
      {"one end only",
       {{R"({"mode":"tx","summary":true,"datagrams":10,"peer":null})"}, {}, 0},
       TOutcome::Failed,
       std::nullopt,
       "the agent's summary did not come"},
      {"nothing sent",
       {{TxSummary(R"({"sent":0,"received":0,"lost":0,"loss_pct":null})")}, {}, 0},
       TOutcome::Failed,
       std::nullopt,
       "nothing was sent"},
      // Lines that are not what they should be are no result, never a throw.
      {"garbage",
       {{"{", "[1,2]", R"({"mode":"tx","summary":"yes"})"}, {}, 0},
       TOutcome::Failed,
       std::nullopt,
       "no summary"},
      {"a count below 0",
       {{TxSummary(R"({"sent":-5,"received":0,"lost":0,"loss_pct":0})")}, {}, 0},
       TOutcome::Failed,
       std::nullopt,
       "nothing was sent"},
      {"a share beyond all",
       {{TxSummary(R"({"sent":10,"received":0,"lost":10,"loss_pct":1e300})")}, {}, 0},
       TOutcome::Failed,
       std::nullopt,
       "no share lost in the summary"},
  };
  for (const TCase& c : cases) {
    // One call takes the whole run, since the verdict may rest on the printed lines, the error
    // lines or the exit status.
    const TRunResult r = ReadLossRun(c.Run);
    EXPECT_EQ(r.Outcome, c.Outcome) << c.Name;
    // This compares exactly, with no tolerance, and an empty optional differs from one that holds
    // 0.0.
    EXPECT_EQ(r.LossRatio, c.Ratio) << c.Name;
    // The text is compared whole. For a refused or failed run it is the error line without its
    // "quillmere-cli: " prefix, or "exit 1" when there was no such line.
    EXPECT_EQ(r.Said, c.Said) << c.Name;
  }
}

TEST(MeshResultsTest, AThroughputRunIsTheRateFoundAtEachSize) {
  const TRunLines found{
      {R"({"mode":"search","size":64,"phase":"search"})",
       R"({"mode":"search","result":true,"size":64,"throughput_fps":1000,"throughput_mbps":0.512,"found":true})",
       R"({"mode":"search","result":true,"size":1518,"throughput_fps":500,"throughput_mbps":6.072,"found":true})"},
      {},
      0};
  // The first line has a phase but no result, so it must add no entry of its own.
  const TRunResult r = ReadThroughputRun(found);
  EXPECT_EQ(r.Outcome, TOutcome::Measured);
  // The rates are in bits per second, from the Mb/s figure: 0.512 becomes 512000, which is also
  // 1000 frames of 64 bytes times 8. The pairs keep the order of the lines.
  EXPECT_EQ(r.Throughput,
            (std::vector<std::pair<std::int32_t, double>>{{64, 512000}, {1518, 6072000}}));
  EXPECT_EQ(r.Said, "0.512 Mb/s at 64 B, 6.072 Mb/s at 1518 B");
  // Not even the least rate passed: no figure, not a throughput of 0.
  const TRunResult none = ReadThroughputRun(
      {{R"({"mode":"search","result":true,"size":64,"throughput_fps":0,"throughput_mbps":0,"found":false})"},
       {},
       0});
  // The line says found is false, and that decides the outcome although a throughput of 0 is there
  // to be read.
  EXPECT_EQ(none.Outcome, TOutcome::Failed);
  EXPECT_EQ(none.Said, "no rate passed at 64 B, not even the least");
  // An exit status of 0 with nothing printed still gives a reason.
  EXPECT_EQ(ReadThroughputRun({{}, {}, 0}).Said, "no result");
}

TEST(MeshResultsTest, ALatencyIntervalIsItsRoundTripsOrAFailure) {
  // Set by each call to tell whether the line was an interval at all. The return value alone can't
  // say so, as it is empty for a failed interval and for a line of another kind.
  bool interval = false;
  const auto rtt = ReadLatencyLine(
      R"({"mode":"ping","interval":3,"ms":3000,"sent":10,"received":10,"rtt_ms":{"min":0.1,"median":0.2,"p90":0.3,"p99":0.4,"p999":0.5,"max":0.6,"mean":0.25}})",
      interval);
  EXPECT_TRUE(interval);
  // Must hold before the reads below, which dereference the optional.
  ASSERT_TRUE(rtt);
  // The line gives milliseconds and the result is in seconds: 0.1 ms is 0.0001 s. The comparison
  // allows for the rounding of that division.
  EXPECT_DOUBLE_EQ(rtt->Min, 0.0001);
  EXPECT_DOUBLE_EQ(rtt->Median, 0.0002);
  EXPECT_DOUBLE_EQ(rtt->P999, 0.0005);
  EXPECT_DOUBLE_EQ(rtt->Max, 0.0006);
  // No reply: a failed interval, never a round trip of 0.
  EXPECT_FALSE(ReadLatencyLine(
      R"({"mode":"ping","interval":4,"ms":4000,"sent":10,"received":0,"rtt_ms":null})", interval));
  EXPECT_TRUE(interval);
  // The start and the summary are no intervals.
  EXPECT_FALSE(ReadLatencyLine(R"({"mode":"ping","start":true})", interval));
  // The flag was true after the call before, so the reader must have cleared it itself.
  EXPECT_FALSE(interval);
  EXPECT_FALSE(ReadLatencyLine(R"({"mode":"ping","summary":true,"received":3})", interval));
  EXPECT_FALSE(interval);
  // Text that is not JSON is treated like any other line that is no interval, without a throw.
  EXPECT_FALSE(ReadLatencyLine("not json", interval));
  EXPECT_FALSE(interval);
}

}  // namespace
}  // namespace quillmere::cli::mesh
