#include "agent/PeerRun.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "NumberFormat.h"
#include "agent/AgentClient.h"
#include "agent/BoundSignal.h"
#include "agent/LineSink.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long our line waits for the agent's of the same interval: its interval ends about when
// ours does, but it may come a little later.
constexpr auto PeerWait = 1500ms;
// Datagrams still on their way when our sender stops.
constexpr auto Grace = 300ms;

class TLines {
 public:
  void Put(std::string line) {
    std::lock_guard lock(FLock);
    FLines.push_back(std::move(line));
  }
  std::deque<std::string> Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FLines, {});
  }

 private:
  std::mutex FLock;
  std::deque<std::string> FLines;  // guarded by FLock
};

// The agent's side of the run as it comes in: its interval objects by number, its summary.
class TPeer {
 public:
  TPeer(TAgentClient& client, std::ostream& err) : FClient(client), FErr(err) {}

  // Reads what waits, or waits up to `until` for `want` (an interval number, 0 the summary).
  const nlohmann::json* Get(std::uint64_t want, Clock::time_point until) {
    for (;;) {
      if (const nlohmann::json* got = Have(want)) return got;
      if (FEnded ||
          !FClient.Waiting(static_cast<int>(std::max<long long>(
              0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                     .count()))))
        return nullptr;
      Take();
    }
  }
  void Drain() {
    while (!FEnded && FClient.Waiting(0)) Take();
  }
  int Exit() const { return FExit; }
  bool Ended() const { return FEnded; }

 private:
  const nlohmann::json* Have(std::uint64_t want) const {
    if (want == 0) return FSummary.is_null() ? nullptr : &FSummary;
    const auto it = FIntervals.find(want);
    return it == FIntervals.end() ? nullptr : &it->second;
  }
  void Take() {
    const TMessage m = FClient.Next(Clock::now() + 2s);
    if (!m.Object) {
      FErr << "quillmere-cli: lost the agent: " << m.Error << std::endl;
      FEnded = true;
      return;
    }
    if (m.Object->contains("err"))
      FErr << "quillmere-cli: agent: " << m.Object->value("err", "") << std::endl;
    if (m.Object->contains("exit")) {
      FExit = m.Object->value("exit", 1);
      FEnded = true;
    }
    const nlohmann::json& o = m.Object->value("out", nlohmann::json());
    if (!o.is_object()) return;
    if (o.value("summary", false))
      FSummary = o;
    else if (o.contains("interval"))
      FIntervals[o.value("interval", std::uint64_t{0})] = o;
  }

  TAgentClient& FClient;
  std::ostream& FErr;
  std::map<std::uint64_t, nlohmann::json> FIntervals;
  nlohmann::json FSummary;
  bool FEnded = false;
  int FExit = 1;
};

// Our lines with the agent's beside them, printed as they come.
class TMerge {
 public:
  TMerge(const TPeerPlan& plan, TPeer& peer, std::ostream& out)
      : FJson(plan.Json), FMerge(plan.Merge), FPeer(peer), FOut(out) {}

  void Line(const std::string& line) {
    if (!FMerge) {
      FOut << line << "\n" << std::flush;
      return;
    }
    if (FJson) return JsonLine(line);
    const bool summary = line.rfind("---", 0) == 0 || (!FHeld.empty() && line.rfind(' ', 0) == 0);
    if (summary) {
      FHeld += line + "\n";
      return;
    }
    FOut << line << "\n";
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
      const nlohmann::json* peer = FPeer.Get(++FIntervals, Clock::now() + PeerWait);
      FOut << "  " << (peer ? PeerText(*peer) : "peer: no figures for this interval") << "\n";
    }
    FOut << std::flush;
  }

  // Our summary, then the agent's.
  void End() {
    if (!FMerge) return;
    const nlohmann::json* peer = FPeer.Get(0, Clock::now() + 2s);
    if (FJson) {
      if (!FHeld.empty()) {
        nlohmann::ordered_json summary = nlohmann::ordered_json::parse(FHeld);
        summary["peer"] = peer ? *peer : nlohmann::json();
        FOut << summary.dump() << "\n";
      }
    } else {
      FOut << FHeld;
      if (peer) FOut << "--- " << PeerText(*peer) << "\n";
    }
    FOut << std::flush;
  }

 private:
  void JsonLine(const std::string& line) {
    nlohmann::ordered_json o = nlohmann::ordered_json::parse(line, nullptr, false);
    if (o.is_discarded() || !o.is_object()) {
      FOut << line << "\n";
    } else if (o.value("summary", false)) {
      FHeld = line;
      return;
    } else {
      if (o.contains("interval")) {
        const nlohmann::json* peer =
            FPeer.Get(o.value("interval", std::uint64_t{0}), Clock::now() + PeerWait);
        o["peer"] = peer ? *peer : nlohmann::json();
      }
      FOut << o.dump() << "\n";
    }
    FOut << std::flush;
  }

  const bool FJson;
  const bool FMerge;
  TPeer& FPeer;
  std::ostream& FOut;
  std::uint64_t FIntervals = 0;
  std::string FHeld;  // our summary, printed after the agent's has come
};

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
  Clocks(plan, client->CompareClocks(Clock::now() + 2s), out);
  if (!plan.LocalFirst) {
    if (error = client->Start(plan.Request, Clock::now() + 5s); !error.empty()) {
      err << "quillmere-cli: the agent: " << error << std::endl;
      return 1;
    }
  }
  TLines lines, errors;
  std::atomic<bool> bound{false}, done{false}, stopLocal{false};
  std::atomic<int> code{1};
  TRunEnv local = env;
  local.Interrupted = &stopLocal;
  local.Worker.Sockets = SignalBound(env.Worker.Sockets, [&bound] { bound = true; });
  std::thread run([&] {
    {
      TLineSink outLines([&](std::string line) { lines.Put(std::move(line)); });
      TLineSink errLines([&](std::string line) { errors.Put(std::move(line)); });
      std::ostream runOut(&outLines), runErr(&errLines);
      code = runner(plan.LocalArgs, runOut, runErr, local);
    }
    done = true;
  });
  TPeer peer(*client, err);
  TMerge merge(plan, peer, out);
  bool started = !plan.LocalFirst;
  for (;;) {
    const bool finished = done.load();
    for (const std::string& line : errors.Take()) err << line << std::endl;
    if (!started && (bound.load() || finished)) {
      started = true;
      if (!finished) error = client->Start(plan.Request, Clock::now() + 5s);
      if (!error.empty()) err << "quillmere-cli: the agent: " << error << std::endl;
    }
    // Our sender has stopped: the agent's receiver ends its last interval once the datagrams
    // still on their way are in, so that our last line finds the agent's.
    if (finished) {
      std::this_thread::sleep_for(Grace);
      client->Stop(Clock::now() + 2s);
    }
    for (const std::string& line : lines.Take()) merge.Line(line);
    if (finished) break;
    peer.Drain();
    const bool interrupted = env.Interrupted && env.Interrupted->load();
    // A reverse run's receiver ends once the agent's sender has, and its last datagrams are in.
    if (plan.LocalFirst && peer.Ended() && !stopLocal) std::this_thread::sleep_for(Grace);
    if (interrupted || (plan.LocalFirst && peer.Ended())) stopLocal = true;
    std::this_thread::sleep_for(20ms);
  }
  run.join();
  merge.End();
  peer.Get(~std::uint64_t{0}, Clock::now() + 2s);  // to the agent's exit
  if (code == 0 && (!error.empty() || peer.Exit() != 0)) return 1;
  return code;
}

}  // namespace quillmere::cli::agent
