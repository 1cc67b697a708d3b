// SPDX-License-Identifier: MIT
#include "peer/PeerRun.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <system_error>
#include <thread>

#include "NumberFormat.h"
#include "peer/AgentClient.h"
#include "peer/PeerMerge.h"
#include "run/LocalRun.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Datagrams still on their way when a sender stops.
constexpr auto Grace = 300ms;

// Where the agent's clock stands against ours, before the run's first line.
void Clocks(const TPeerPlan& plan, const nlohmann::json& clocks, std::ostream& out) {
  if (plan.Json) {
    out << nlohmann::ordered_json{{"mode", "peer"}, {"agent", plan.Agent}, {"clocks", clocks}}
               .dump()
        << std::endl;
    return;
  }
  out << "--- agent " << plan.Agent;
  if (clocks.is_null()) {
    out << ": its clock not compared" << std::endl;
    return;
  }
  const auto yes = [](bool b) { return b ? "yes" : "no"; };
  out << ": its clock " << FormatFixed(clocks["offset_ms"].get<double>(), 15, 3, ".")
      << " ms from ours (round trip "
      << FormatFixed(clocks["round_trip_ms"].get<double>(), 15, 3, ".")
      << " ms); synchronised here " << yes(clocks["synced"]["here"]) << ", there "
      << yes(clocks["synced"]["agent"]) << std::endl;
}

// Our end of one leg and what prints it.
struct TLegRun {
  const TPeerLeg& Leg;
  std::unique_ptr<TLocalRun> Run;
  TPeerMerge Merge;
  bool Stopping = false;
  std::string Summary;  // our run's summary as JSON, written by its thread before it is done
};

class TPeerRun {
 public:
  TPeerRun(const TPeerPlan& plan, const TRunner& runner, std::ostream& out, std::ostream& err,
           const TRunEnv& env, TAgentClient& client)
      : FPlan(plan),
        FRunner(runner),
        FOut(out),
        FErr(err),
        FEnv(env),
        FClient(client),
        FPeer(client, err) {
    for (const TPeerLeg& leg : plan.Legs)
      FLegs.push_back(
          {leg, nullptr, TPeerMerge(plan.Json, leg.Label, leg.PeerTag, FPeer, out), false, {}});
  }

  int Go();

 private:
  // Our receivers first, then the agent's runs, then our senders.
  bool Start();
  void Begin(TLegRun& leg);
  void Forward(TLegRun& leg);
  bool AllDone() const {
    return std::all_of(FLegs.begin(), FLegs.end(), [](const TLegRun& l) { return l.Run->Done(); });
  }

  const TPeerPlan& FPlan;
  const TRunner& FRunner;
  std::ostream& FOut;
  std::ostream& FErr;
  const TRunEnv& FEnv;
  TAgentClient& FClient;
  TPeerFigures FPeer;
  std::vector<TLegRun> FLegs;
  bool FPeerStopped = false;
};

void TPeerRun::Begin(TLegRun& leg) {
  TRunEnv env = FEnv;
  env.Summary = [&leg](const std::string& json) { leg.Summary = json; };
  leg.Run = std::make_unique<TLocalRun>(FRunner, leg.Leg.Options, env);
}

bool TPeerRun::Start() {
  for (TLegRun& leg : FLegs) {
    if (leg.Leg.Reverse) Begin(leg);
  }
  for (TLegRun& leg : FLegs) {
    while (leg.Run && !leg.Run->Bound() && !leg.Run->Done()) std::this_thread::sleep_for(1ms);
    if (leg.Run && leg.Run->Done()) return false;  // its set-up failed: it says why
  }
  if (const std::string error = FClient.Start(FPlan.Request, Clock::now() + 5s); !error.empty()) {
    FErr << "quillmere-cli: the agent: " << error << std::endl;
    return false;
  }
  for (TLegRun& leg : FLegs) {
    if (!leg.Leg.Reverse) Begin(leg);
  }
  return true;
}

void TPeerRun::Forward(TLegRun& leg) {
  for (const std::string& line : leg.Run->TakeErrors())
    FErr << (leg.Leg.Label.empty() ? "" : "[" + leg.Leg.Label + "] ") << line << std::endl;
  for (const std::string& line : leg.Run->TakeLines()) {
    if (FPlan.Merge) {
      leg.Merge.Line(line);
    } else {
      FOut << line << std::endl;
    }
  }
}

int TPeerRun::Go() {
  const bool started = Start();
  for (;;) {
    // Without the agent the run has no far end: ours ends too.
    const bool interrupted = (FEnv.Interrupted && FEnv.Interrupted->load()) || FPeer.Lost();
    // Our senders have ended, and the agent's: its receivers end their last interval once the
    // datagrams still on their way are in, so that our last lines find the agent's.
    const bool sendersDone = std::all_of(FLegs.begin(), FLegs.end(), [this](const TLegRun& l) {
      return l.Leg.Reverse ? FPeer.RunEnded(l.Leg.PeerTag) : !l.Run || l.Run->Done();
    });
    if (!FPeerStopped && (sendersDone || interrupted || !started)) {
      if (started && !interrupted) std::this_thread::sleep_for(Grace);
      FClient.Stop(Clock::now() + 2s);
      FPeerStopped = true;
    }
    for (TLegRun& leg : FLegs) {
      if (!leg.Run) continue;
      // Our receiver ends once the agent's sender has, and its last datagrams are in.
      if (!leg.Stopping && (interrupted || !started || (leg.Leg.Reverse && FPeerStopped))) {
        leg.Run->Stop();
        leg.Stopping = true;
      }
      Forward(leg);
    }
    if (std::all_of(FLegs.begin(), FLegs.end(),
                    [](const TLegRun& l) { return !l.Run || l.Run->Done(); }))
      break;
    FPeer.Drain();
    std::this_thread::sleep_for(20ms);
  }
  int code = started ? 0 : 1;
  for (TLegRun& leg : FLegs) {
    if (!leg.Run) continue;
    Forward(leg);
    if (FPlan.Merge) leg.Merge.End(leg.Run->Done() ? leg.Summary : std::string());
    code = std::max(code, leg.Run->Code());
  }
  FPeer.ToTheEnd(Clock::now() + 2s);
  return started && FPeer.Exit() != 0 ? std::max(code, 1) : code;
}

}  // namespace

int RunWithPeer(const TPeerPlan& plan, const TRunner& runner, std::ostream& out, std::ostream& err,
                const TRunEnv& env) {
  std::string error;
  const std::unique_ptr<TAgentClient> client =
      TAgentClient::Open(plan.Agent, plan.Key, Clock::now() + 5s, error);
  if (!client) {
    err << "quillmere-cli: " << error << std::endl;
    return 1;
  }
  if (const std::string why = plan.Fits ? plan.Fits(client->Limits()) : ""; !why.empty()) {
    err << "quillmere-cli: " << why << std::endl;
    return 1;
  }
  Clocks(plan, client->CompareClocks(Clock::now() + 2s), out);
  try {
    return TPeerRun(plan, runner, out, err, env, *client).Go();
  } catch (const std::system_error& e) {
    err << "quillmere-cli: Thread Start Error: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace quillmere::cli::agent
