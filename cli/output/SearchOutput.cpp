// SPDX-License-Identifier: MIT
#include "output/SearchOutput.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "Figures.h"

namespace quillmere::cli {
namespace {

using Json = nlohmann::ordered_json;

// Rates to a thousandth: finer is below what a trial can tell.
double Rounded(double value) { return std::round(value * 1000.0) / 1000.0; }

// Keeps trailing zeros, so that text columns have a steady form: 100 with one decimal gives
// "100.0". Text beyond the buffer would be cut, not overrun it.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The order decides which reason wins. Trials that measured nothing come first, a restart before a
// stall, then a limit on the sender's side; "passed" or "failed" is given only when none of these
// holds.
std::string Verdict(const TTrialRecord& t) {
  if (t.Result.ReceiverRestarted) return "the receiver restarted, not measured";
  if (t.Result.Stalled) return "the sender fell behind its pace, not measured";
  if (t.Limited) return "the sender's side limited the rate";
  return t.Passed ? "passed" : "failed";
}

}  // namespace

// Both forms write through here. The flush after each line lets a person or a program on a pipe
// follow a long search as it runs.
void TSearchOutput::Line(const std::string& line) { FOut << line << '\n' << std::flush; }

void TSearchOutput::Trial(std::int32_t size, const char* phase, const TTrialRecord& t) {
  // The phase "max" belongs to the mode "search"; other phases are their own mode. The std::string
  // makes this a comparison of the characters, where two plain pointers would compare addresses.
  const std::string mode = phase == std::string("max") ? "search" : phase;
  if (FJson) {
    Json o = {
        {"mode", mode}, {"result", false}, {"size", size}, {"phase", phase}, {"trial", t.Number}};
    // A burst above 0 marks a back-to-back trial, which has a number of frames in place of a rate.
    // The rate keys are then absent, not null.
    if (t.Ask.Burst > 0) {
      o["burst"] = t.Ask.Burst;
    } else {
      o["rate_fps"] = Rounded(t.Ask.RateFps);
      o["offered_fps"] = Rounded(t.Result.OfferedFps);
    }
    o["sent"] = t.Result.Sent;
    o["lost"] = t.Result.Lost;
    o["passed"] = t.Passed;
    o["sender_limited"] = t.Limited;
    o["sender_stalled"] = t.Result.Stalled;
    o["receiver_restarted"] = t.Result.ReceiverRestarted;
    Line(o.dump());
    return;
  }
  std::string line = std::to_string(size) + " B " + phase + " #" + std::to_string(t.Number) + ": ";
  if (t.Ask.Burst > 0) {
    line += std::to_string(t.Ask.Burst) + " frames back to back";
  } else {
    // An asked rate of 0 means full speed. The offered rate follows either way, as it tells what
    // the sender really reached.
    line += (t.Ask.RateFps > 0 ? Fixed(t.Ask.RateFps, 1) + " fps asked" : "full speed") + ", " +
            Fixed(t.Result.OfferedFps, 1) + " offered";
  }
  line +=
      ", " + std::to_string(t.Result.Sent) + " sent, " + std::to_string(t.Result.Lost) + " lost";
  // Trials of the phase "max" end after their counts, without a verdict. The JSON object still has
  // its passed key there.
  Line(line + (phase == std::string("max") ? "" : ": " + Verdict(t)));
}

void TSearchOutput::Throughput(const TSizeResult& r) {
  const TThroughputResult& t = r.Throughput;
  if (FJson) {
    // "result" is true here and false in Trial, so a script can tell the findings from the trials
    // that led to them. The object is written even when no rate passed, with "found" false.
    Line(Json({{"mode", "search"},
               {"result", true},
               {"size", r.Size},
               {"throughput_fps", Rounded(t.ThroughputFps)},
               {"throughput_mbps", Rounded(FramesMbps(t.ThroughputFps, r.Size))},
               {"trials", t.Trials},
               {"found", t.Found},
               {"sender_limited", t.SenderLimited}})
             .dump());
    return;
  }
  std::string line = std::to_string(r.Size) + " B: ";
  if (!t.Found) {
    line += "no rate passed, not even the minimum";
  } else {
    line += "throughput " + Fixed(t.ThroughputFps, 1) + " fps (" +
            Fixed(FramesMbps(t.ThroughputFps, r.Size), 3) + " Mb/s)";
  }
  line += " in " + std::to_string(t.Trials) + " trials";
  // Said only with a rate that was found: the figure is then a lower bound on what the path
  // carries.
  if (t.Found && t.SenderLimited) line += "; limited by the sender's side: the path may carry more";
  Line(line);
}

void TSearchOutput::Curve(const TSizeResult& r) {
  // The result must hold a curve, as it is dereferenced without a test. Each point becomes a line
  // of its own in both forms, and a curve without points prints nothing.
  for (const TCurvePoint& p : r.Curve->Points) {
    if (FJson) {
      Line(Json({{"mode", "curve"},
                 {"result", true},
                 {"size", r.Size},
                 {"percent", p.PercentOfMax},
                 {"rate_fps", Rounded(p.Trial.Ask.RateFps)},
                 {"offered_fps", Rounded(p.Trial.Result.OfferedFps)},
                 {"loss_pct", Rounded(p.LossPercent)}})
               .dump());
    } else {
      Line(std::to_string(r.Size) + " B curve: " + Fixed(p.PercentOfMax, 0) + " % (" +
           Fixed(p.Trial.Result.OfferedFps, 1) + " fps offered): " + Fixed(p.LossPercent, 3) +
           " % lost");
    }
  }
}

void TSearchOutput::Burst(const TSizeResult& r) {
  // Needs a result that holds a burst, just as Curve needs its curve; Table is the one that
  // accepts a result without.
  const TBurstResult& b = *r.Burst;
  if (FJson) {
    Line(Json({{"mode", "burst"},
               {"result", true},
               {"size", r.Size},
               {"frames", Rounded(b.Average)},
               {"longest", b.Longest},
               {"trials", b.Trials}})
             .dump());
    return;
  }
  // Longest has one entry per repetition, so its size is the number averaged over, while Trials
  // counts the trials it took to find them.
  Line(std::to_string(r.Size) + " B back-to-back: " + Fixed(b.Average, 1) +
       " frames on average of " + std::to_string(b.Longest.size()) + " repetitions, in " +
       std::to_string(b.Trials) + " trials");
}

void TSearchOutput::Table(const std::vector<TSizeResult>& results) {
  if (FJson || results.empty()) return;
  char row[160];
  // The widths here and in the rows below must stay equal for the columns to line up. With the
  // spaces they make 59 characters; a value wider than its column pushes the rest of its row to
  // the right.
  std::snprintf(row, sizeof row, "%6s %16s %12s %7s %14s", "size", "throughput fps", "Mb/s",
                "trials", "burst frames");
  Line(row);
  for (const TSizeResult& r : results) {
    const TThroughputResult& t = r.Throughput;
    // Made into text first, so that a star or the word "none" can stand in the column of numbers.
    const std::string fps =
        t.Found ? Fixed(t.ThroughputFps, 1) + (t.SenderLimited ? "*" : "") : "none";
    const std::string burst = r.Burst ? Fixed(r.Burst->Average, 1) : "-";
    std::snprintf(row, sizeof row, "%6d %16s %12s %7d %14s", r.Size, fps.c_str(),
                  Fixed(FramesMbps(t.ThroughputFps, r.Size), 3).c_str(), t.Trials, burst.c_str());
    Line(row);
  }
  for (const TSizeResult& r : results) {
    if (r.Throughput.SenderLimited) {
      Line("* limited by the sender's side: the path may carry more");
      // One note explains the star for the whole table, however many sizes were limited.
      break;
    }
  }
}

}  // namespace quillmere::cli
