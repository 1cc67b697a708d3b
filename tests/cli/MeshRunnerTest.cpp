// SPDX-License-Identifier: MIT
#include "mesh/MeshRunner.h"

#include <gtest/gtest.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "WaitUntil.h"
#include "options/CommandLine.h"
#include "run/LineSink.h"

namespace quillmere::cli::mesh {
namespace {

using namespace std::chrono_literals;

// Hosts a (this one), b and c; a loss test every 0.3 s from a toward the members given.
std::string MeshText(const std::string& members, const std::string& extraTests = "",
                     const std::string& extraGroups = "") {
  // The pieces are pasted into the JSON as they are: members is the inside of an array, while
  // extraTests and extraGroups must begin with a comma because each follows an existing entry. The
  // retry waits of 0.05 to 0.2 s let a test see several tries within its 5 s limit.
  return R"({"hosts":[{"name":"a","address":"192.0.2.1"},{"name":"b","address":"192.0.2.2"},
                      {"name":"c","address":"192.0.2.3"}],
             "retry":{"first":0.05,"max":0.2},
             "tests":[{"name":"loss","type":"loss","repeat":0.3,"rate":100,"duration":1})" +
         extraTests + R"(],
             "groups":[{"name":"g","type":"mesh","members":[)" +
         members + R"(],"tests":["loss"]})" + extraGroups + "]}";
}

// quillmere-cli's runs as the mesh starts them: a loss run prints tx --agent's summary (95 of
// its 100 arrived, both ends say), or is refused as busy; ping prints an interval line every 20 ms;
// the reflector waits. Each run is recorded as "COMMAND DEST".
class TStandIn {
 public:
  // May be called from several threads at once, so the list is locked and the counters are atomic.
  int Run(const TOptions& o, std::ostream& out, std::ostream& err, const TRunEnv& env) {
    {
      // The lock covers the record only. Held through the run, it would make the runs take turns
      // here, and MostHeavy could never show an overlap.
      std::lock_guard lock(FLock);
      // Ping has its destination in the stamp options, the other commands in the settings. The
      // reflector has none, so its record is "reflect " with the space left at the end.
      FAsked.push_back(std::string(CommandName(o.Command)) + " " +
                       (o.Command == TCommand::Ping ? o.Stamp.Dest : o.Settings.DestAddr));
    }
    switch (o.Command) {
      case TCommand::Transmit: {
        // The number of loss runs under way, this one included: 1 when it is alone, 2 when another
        // has not finished.
        const int now = ++FHeavy;
        int most = FMostHeavy.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into most,
        // so the loop tries again or ends when another thread has stored as much or more.
        while (now > most && !FMostHeavy.compare_exchange_weak(most, now)) {
        }
        // Keeps the run open long enough for a second one started beside it to be counted.
        std::this_thread::sleep_for(20ms);
        --FHeavy;
        // Checked after the run was recorded, so a refused try is found by Count too.
        if (SayBusy) {
          err << "quillmere-cli: the agent: busy: 1 session(s) at a time, and as many run\n";
          return 1;
        }
        out << R"({"mode":"tx","summary":true,"datagrams":100,"peer":{},)"
            << R"("both_ends":{"sent":100,"received":95,"lost":5,"loss_pct":5}})"
            << "\n";
        return 0;
      }
      case TCommand::Ping:
        // Goes on until the flag is set, so a ping ends only when the runner interrupts it.
        for (int i = 1; !env.Interrupted->load(); ++i) {
          // Each line is flushed at once: the run doesn't end by itself, so a reader must get the
          // intervals while it is going on.
          out << R"({"mode":"ping","interval":)" << i
              << R"(,"received":5,"rtt_ms":{"min":1,"median":2,"p90":3,"p99":4,"p999":5,"max":6}})"
              << "\n"
              << std::flush;
          std::this_thread::sleep_for(20ms);
        }
        return 0;
      default:
        while (!env.Interrupted->load()) std::this_thread::sleep_for(5ms);
        return 0;
    }
  }

  // Hands out a copy, so the caller can go through it while runs add to the list.
  std::vector<std::string> Asked() {
    std::lock_guard lock(FLock);
    return FAsked;
  }
  int Count(const std::string& what) {
    const auto asked = Asked();
    return static_cast<int>(std::count(asked.begin(), asked.end(), what));
  }
  int MostHeavy() const { return FMostHeavy.load(); }
  // Lets a test count only the runs started from here on. The highest overlap seen is kept.
  void Forget() {
    std::lock_guard lock(FLock);
    FAsked.clear();
  }

  // Atomic because the test sets it while the runner's threads may read it.
  std::atomic<bool> SayBusy{false};

 private:
  std::mutex FLock;
  std::vector<std::string> FAsked;
  std::atomic<int> FHeavy{0}, FMostHeavy{0};
};

class MeshRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { Write(MeshText(R"("a","b","c")")); }
  void TearDown() override {
    // The runner goes first, while its file and the objects it points to still exist.
    Runner.reset();
    unlink(File.c_str());
  }

  // The text goes to a second file that is then renamed over the real one, so a reader finds the
  // old text or the new one, never half of it. The stream is a temporary, closed at the end of its
  // statement and so before the rename.
  void Write(const std::string& text) {
    const std::string part = File + ".new";
    std::ofstream(part) << text;
    rename(part.c_str(), File.c_str());
  }

  void Start() {
    const TMeshSource source{File, "", [] { return std::vector<std::string>{"192.0.2.1"}; }};
    TPlanRead plan = LoadPlan(source);
    ASSERT_TRUE(plan.Plan) << plan.Error;
    TRunEnv env;
    // The runner gets a pointer to the count, so a test asks for a reload by adding to it.
    env.Hangups = &Hangups;
    Runner = std::make_unique<TMeshRunner>(
        source, std::move(*plan.Plan),
        TMeshContext{[this](const TOptions& o, std::ostream& out, std::ostream& err,
                            const TRunEnv& e) { return StandIn.Run(o, out, err, e); },
                     env, Gate, &Metrics, &Log});
  }

  // Returns a copy under the lock, as the runner may be logging at the same time.
  std::vector<std::string> Lines() {
    std::lock_guard lock(LogLock);
    return LogLines;
  }
  bool Logged(const std::string& text) {
    const auto lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  std::string Page() {
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, Registry.Collect());
    return text.str();
  }

  // The process id in the name keeps test processes that run side by side off each other's file.
  const std::string File = "/tmp/quillmere-mesh-test-" + std::to_string(getpid()) + ".json";
  TStandIn StandIn;
  THangups Hangups;
  // One place only, shared with the runner, so a test can take it and play the agent's server.
  std::shared_ptr<agent::TSessionGate> Gate = std::make_shared<agent::TSessionGate>(1);
  prometheus::Registry Registry;
  TMeshMetrics Metrics{Registry};
  std::mutex LogLock;
  std::vector<std::string> LogLines;
  // Called on whichever thread writes to the log, hence the lock.
  TLineSink LogSink{[this](std::string line) {
    std::lock_guard lock(LogLock);
    LogLines.push_back(std::move(line));
  }};
  std::ostream LogStream{&LogSink};
  TAgentLog Log{LogStream};
  // Declared last and so destroyed first: its runs use the members above.
  std::unique_ptr<TMeshRunner> Runner;
};

TEST_F(MeshRunnerTest, RunsEachPeersLossTestOneAtATimeAndRecordsItsResult) {
  Start();
  // Three runs toward each peer show that the test repeats and that neither peer is starved by the
  // other.
  ASSERT_TRUE(quillmere::test::WaitUntil(
      [&] { return StandIn.Count("tx 192.0.2.2") >= 3 && StandIn.Count("tx 192.0.2.3") >= 3; },
      5s));
  EXPECT_EQ(StandIn.MostHeavy(), 1);
  EXPECT_EQ(StandIn.Count("tx 192.0.2.1"), 0);  // never toward itself
  EXPECT_TRUE(Logged("mesh: loss to b: started"));
  EXPECT_TRUE(Logged("mesh: loss to b: done, loss 0.0500 (5 of 100)"));
  const std::string page = Page();
  EXPECT_NE(page.find(R"(quillmere_mesh_loss_ratio{destination="c",source="a",test="loss"} 0.05)"),
            std::string::npos)
      << page;
  // While a run holds this host's place, nothing else has it.
  Runner.reset();
  // Succeeds only if the runner gave its place back when it was destroyed, since the gate has just
  // one.
  EXPECT_TRUE(Gate->Take());
}

TEST_F(MeshRunnerTest, WaitsWhileThisHostServesAnotherTest) {
  ASSERT_TRUE(Gate->Take());  // the agent's server holds the only place
  Start();
  // The name in brackets tells who was busy: a is this host, whose gate is full, where a refusal
  // by the peer names b.
  ASSERT_TRUE(
      quillmere::test::WaitUntil([&] { return Logged("loss to b: busy (a), again in"); }, 5s));
  EXPECT_EQ(StandIn.Count("tx 192.0.2.2"), 0);
  Gate->Give();
  EXPECT_TRUE(quillmere::test::WaitUntil([&] { return StandIn.Count("tx 192.0.2.2") > 0; }, 5s));
  // Only the start of the sample is looked for, as the number of retries depends on timing.
  EXPECT_NE(Page().find(R"(quillmere_mesh_busy_retries_total{destination="b",source="a",)"
                        R"(test="loss"} )"),
            std::string::npos);
}

TEST_F(MeshRunnerTest, APeerThatSaysBusyIsTriedAgainAndNotCountedAsAFailure) {
  // Set before the start, so that no run can succeed first.
  StandIn.SayBusy = true;
  Start();
  ASSERT_TRUE(quillmere::test::WaitUntil(
      [&] { return StandIn.Count("tx 192.0.2.2") >= 3 && Logged("loss to b: busy (b), again in"); },
      5s));
  const std::string page = Page();
  EXPECT_NE(page.find(R"(quillmere_mesh_failures_total{destination="b",source="a",test="loss"} 0)"),
            std::string::npos)
      << page;
  // The sample with the value 0 must be absent, which means the retries were counted.
  EXPECT_EQ(
      page.find(R"(quillmere_mesh_busy_retries_total{destination="b",source="a",test="loss"} 0)"),
      std::string::npos);
}

TEST_F(MeshRunnerTest, AHangupReadsTheFileAgainAndABadOneKeepsTheSchedule) {
  Start();
  ASSERT_TRUE(quillmere::test::WaitUntil([&] { return StandIn.Count("tx 192.0.2.3") > 0; }, 5s));
  // Valid JSON, but the group has no type, so the plan is refused with the path of the missing
  // field.
  Write(R"({"hosts":[{"name":"a","address":"192.0.2.1"}],"tests":[],"groups":[{"name":"g"}]})");
  ++Hangups.Count;
  ASSERT_TRUE(quillmere::test::WaitUntil(
      [&] { return Logged(File + ": groups[0].type: missing; the schedule in effect is kept"); },
      5s));
  // Clears the runs made before the reload. One toward c after this shows that the old schedule is
  // still at work.
  StandIn.Forget();
  EXPECT_TRUE(quillmere::test::WaitUntil([&] { return StandIn.Count("tx 192.0.2.3") > 0; }, 5s));
  EXPECT_NE(Page().find(R"(quillmere_mesh_reloads_total{result="refused"} 1)"), std::string::npos);
  // A good file changes it: c is out.
  Write(MeshText(R"("a","b")"));
  ++Hangups.Count;
  ASSERT_TRUE(quillmere::test::WaitUntil(
      [&] { return Logged(File + " read again: a (192.0.2.1): 1 test toward 1 peer"); }, 5s));
  StandIn.Forget();
  // Two runs toward b leave c time to appear if it were still scheduled.
  ASSERT_TRUE(quillmere::test::WaitUntil([&] { return StandIn.Count("tx 192.0.2.2") >= 2; }, 5s));
  EXPECT_EQ(StandIn.Count("tx 192.0.2.3"), 0);
  // The series of a peer that left the plan are gone from the page, not frozen at their last
  // values.
  EXPECT_EQ(Page().find(R"(destination="c")"), std::string::npos);
}

TEST_F(MeshRunnerTest, LatencyRunsBesideTheLossRunsTowardEachReflector) {
  // The loss test covers a and b, the latency test all three hosts, so c is reached by ping alone.
  Write(MeshText(R"("a","b")", R"(,{"name":"rtt","type":"latency","rate":50})",
                 R"(,{"name":"l","type":"mesh","members":["a","b","c"],"tests":["rtt"]})"));
  Start();
  ASSERT_TRUE(quillmere::test::WaitUntil(
      [&] {
        return Page().find(R"(quillmere_mesh_rtt_seconds{destination="c",quantile="0.99",)"
                           R"(source="a",test="rtt"} 0.004)") != std::string::npos;
      },
      5s))
      << Page();
  // One ping stays up and gives many intervals; it is not started anew for each.
  EXPECT_EQ(StandIn.Count("ping 192.0.2.2"), 1);
  EXPECT_EQ(StandIn.Count("ping 192.0.2.3"), 1);
  // b and c send to this host's reflector.
  EXPECT_EQ(StandIn.Count("reflect "), 1);
  // Loss runs need the gate's only place, so they could not start here if the endless ping or the
  // reflector held it.
  EXPECT_TRUE(quillmere::test::WaitUntil([&] { return StandIn.Count("tx 192.0.2.2") > 0; }, 5s));
}

}  // namespace
}  // namespace quillmere::cli::mesh
