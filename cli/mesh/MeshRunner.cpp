// SPDX-License-Identifier: MIT
#include "mesh/MeshRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <ostream>
#include <set>

#include "Random.h"
#include "mesh/MeshFile.h"
#include "mesh/RunResults.h"
#include "mesh/Schedule.h"
#include "mesh/TestSettings.h"
#include "run/LocalRun.h"

namespace quillmere::cli::mesh {
namespace {

using namespace std::chrono_literals;

// How often the runs are looked at: far below any interval, seldom enough to cost nothing.
constexpr auto Poll = 50ms;
// A latency run or the reflector that ended is started again after this, doubling to the most.
constexpr double RestartFirst = 1.0;
constexpr double RestartMost = 60.0;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", s);
  return text;
}

// A run of quillmere-cli's that can fail, never throw: a fault of one run is that run's.
TRunner Guarded(TRunner runner) {
  return [runner = std::move(runner)](const TOptions& o, std::ostream& out, std::ostream& err,
                                      const TRunEnv& env) {
    try {
      return runner(o, out, err, env);
    } catch (const std::exception& e) {
      err << "quillmere-cli: " << e.what() << std::endl;
      return 1;
    }
  };
}

// "1 test", "3 tests".
std::string Counted(std::size_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

TPlanRead LoadPlan(const TMeshSource& source) {
  TMeshRead read = ReadMeshFile(source.File, source.OwnKey);
  if (!read.Mesh) return {std::nullopt, read.Error};
  return PlanFor(*read.Mesh, source.LocalAddresses(), RandomNonZero());
}

std::string PlanText(const TPlan& plan) {
  if (plan.Self.Name.empty()) return "this host is not in the mesh (none of its addresses is)";
  std::set<std::string> peers;
  const std::vector<const TPairTest*> pairs = plan.Pairs();
  for (const TPairTest* p : pairs) peers.insert(p->Peer.Name);
  std::string text = plan.Self.Name + " (" + plan.Self.Address +
                     "): " + Counted(pairs.size(), "test") + " toward " +
                     Counted(peers.size(), "peer");
  if (plan.ReflectRate > 0) text += ", a reflector on port " + std::to_string(plan.Self.StampPort);
  return text;
}

struct TMeshRunner::TState {
  // A run that goes on all the time (a latency run, the reflector), started again after it
  // ended, later each time it ends again soon.
  struct TStanding {
    std::string Name;        // for the log
    std::string Test, Peer;  // a latency run's pair; empty: the reflector
    TOptions Options;
    std::unique_ptr<TLocalRun> Run;
    double StartAt = 0;
    double StartedAt = 0;
    double Wait = RestartFirst;
  };

  TState(TMeshSource source, TMeshContext context)
      : Source(std::move(source)), Context(std::move(context)) {
    Context.Runner = Guarded(std::move(Context.Runner));
    if (Context.Env.Hangups) Hangups = Context.Env.Hangups->Count.load();
  }

  void Apply(TPlan plan);
  void Loop(const std::atomic<bool>& stop);

  void Log(const std::string& line) { Context.Log->Mesh(line); }
  void Reload();
  void PollHeavy(double now);
  void EndHeavy(double now);
  void PollStanding(TStanding& s, double now);
  // All at once: each waits for its last replies.
  void StopStanding() {
    for (TStanding& s : Latency) {
      if (s.Run) s.Run->Stop();
    }
    if (Reflector && Reflector->Run) Reflector->Run->Stop();
    Latency.clear();
    Reflector.reset();
  }

  TMeshSource Source;
  TMeshContext Context;
  std::uint32_t Hangups = 0;
  TPlan Plan;
  std::optional<TSchedule> Schedule;
  // The loss or throughput run under way, holding a place of the gate.
  std::optional<TPairTest> Heavy;
  std::unique_ptr<TLocalRun> HeavyRun;
  std::vector<TStanding> Latency;
  std::optional<TStanding> Reflector;
};

void TMeshRunner::TState::Apply(TPlan plan) {
  Plan = std::move(plan);
  const double now = Now();
  Schedule.emplace(Plan, RandomNonZero(), now);
  std::vector<TMeshMetrics::TPair> pairs;
  for (const TPairTest* p : Plan.Pairs())
    pairs.push_back({p->Test.Name, p->Peer.Name, p->ExpectedSeconds});
  Context.Metrics->Pairs(Plan.Self.Name, pairs);
  // The standing runs start anew with the plan's settings; the heavy run under way ends first.
  StopStanding();
  for (const TPairTest& p : Plan.Latency)
    Latency.push_back({p.Key(), p.Test.Name, p.Peer.Name, p.Options, {}, now, 0});
  if (Plan.ReflectRate > 0) {
    TParsed reflect = ReflectorOptionsOf(Plan.Self, Plan.ReflectRate);
    if (reflect.Options) {
      Reflector = TStanding{"reflector on port " + std::to_string(Plan.Self.StampPort),
                            {},
                            {},
                            std::move(*reflect.Options),
                            {},
                            now,
                            0};
    } else {
      Log("the reflector: " + reflect.Error);
    }
  }
}

void TMeshRunner::TState::Reload() {
  TPlanRead read = LoadPlan(Source);
  Context.Metrics->Reloaded(read.Plan.has_value());
  if (!read.Plan) {
    Log(Source.File + ": " + read.Error + "; the schedule in effect is kept");
    return;
  }
  Log(Source.File + " read again: " + PlanText(*read.Plan));
  Apply(std::move(*read.Plan));
}

void TMeshRunner::TState::EndHeavy(double now) {
  const TPairTest pair = *Heavy;
  TRunLines lines{HeavyRun->TakeLines(), HeavyRun->TakeErrors(), HeavyRun->Code()};
  HeavyRun.reset();
  Heavy.reset();
  const std::string key = pair.Key();
  const TRunResult result =
      pair.Test.Type == TTestType::Loss ? ReadLossRun(lines) : ReadThroughputRun(lines);
  TMeshMetrics& m = *Context.Metrics;
  switch (result.Outcome) {
    case TOutcome::Measured:
      if (result.LossRatio) m.Loss(pair.Test.Name, pair.Peer.Name, *result.LossRatio, UnixNow());
      if (!result.Throughput.empty())
        m.Throughput(pair.Test.Name, pair.Peer.Name, result.Throughput, UnixNow());
      Log(key + ": done, " + result.Said);
      Schedule->Ended(key);
      break;
    case TOutcome::Failed:
      m.Failed(pair.Test.Name, pair.Peer.Name);
      Log(key + ": failed: " + result.Said);
      Schedule->Ended(key);
      break;
    case TOutcome::Busy:
      m.Busy(pair.Test.Name, pair.Peer.Name);
      Log(key + ": busy (" + pair.Peer.Name + "), again in " + Seconds(Schedule->Busy(key, now)) +
          " s");
      break;
  }
  // Given back after the end is in the log, so that the log never shows two at once.
  Context.Gate->Give();
}

void TMeshRunner::TState::PollHeavy(double now) {
  if (HeavyRun) {
    if (HeavyRun->Done()) EndHeavy(now);
    return;
  }
  std::optional<TPairTest> due = Schedule->Take(now);
  if (!due) return;
  const std::string key = due->Key();
  if (!Context.Gate->Take()) {
    // This host serves another's test: ours waits as a peer's refusal would make it.
    Context.Metrics->Busy(due->Test.Name, due->Peer.Name);
    Log(key + ": busy (" + Plan.Self.Name + "), again in " + Seconds(Schedule->Busy(key, now)) +
        " s");
    return;
  }
  Log(key + ": started");
  Heavy = std::move(due);
  HeavyRun = std::make_unique<TLocalRun>(Context.Runner, Heavy->Options, Context.Env);
}

void TMeshRunner::TState::PollStanding(TStanding& s, double now) {
  if (!s.Run) {
    if (now < s.StartAt) return;
    s.Run = std::make_unique<TLocalRun>(Context.Runner, s.Options, Context.Env);
    s.StartedAt = now;
    return;
  }
  for (const std::string& line : s.Run->TakeLines()) {
    bool interval = false;
    const auto rtt = ReadLatencyLine(line, interval);
    if (!interval || s.Test.empty()) continue;
    if (rtt) {
      Context.Metrics->RoundTrip(s.Test, s.Peer, *rtt, UnixNow());
    } else {
      Context.Metrics->Failed(s.Test, s.Peer);
    }
  }
  if (!s.Run->Done()) return;
  const std::deque<std::string> errors = s.Run->TakeErrors();
  s.Run.reset();
  // One that ran a while starts again soon; one that fails at once, later each time.
  s.Wait = now - s.StartedAt > RestartMost ? RestartFirst : std::min(s.Wait * 2, RestartMost);
  s.StartAt = now + s.Wait;
  Log(s.Name + ": ended" + (errors.empty() ? "" : " (" + errors.back() + ")") + ", again in " +
      Seconds(s.Wait) + " s");
}

void TMeshRunner::TState::Loop(const std::atomic<bool>& stop) {
  const auto stopped = [&] {
    return stop.load() || (Context.Env.Interrupted && Context.Env.Interrupted->load());
  };
  while (!stopped()) {
    if (Context.Env.Hangups) {
      const std::uint32_t count = Context.Env.Hangups->Count.load();
      if (count != Hangups) {
        Hangups = count;
        Reload();
      }
    }
    const double now = Now();
    PollHeavy(now);
    for (TStanding& s : Latency) PollStanding(s, now);
    if (Reflector) PollStanding(*Reflector, now);
    std::this_thread::sleep_for(Poll);
  }
  // The runs stop together, the heavy one with its place.
  if (HeavyRun) HeavyRun->Stop();
  StopStanding();
  if (HeavyRun) {
    HeavyRun.reset();
    Context.Gate->Give();
  }
}

TMeshRunner::TMeshRunner(TMeshSource source, TPlan plan, TMeshContext context)
    : FState(std::make_unique<TState>(std::move(source), std::move(context))) {
  FState->Apply(std::move(plan));
  FThread = std::thread([this] { FState->Loop(FStop); });
}

TMeshRunner::~TMeshRunner() {
  FStop = true;
  FThread.join();
}

}  // namespace quillmere::cli::mesh
