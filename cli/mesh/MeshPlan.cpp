// SPDX-License-Identifier: MIT
#include "mesh/MeshPlan.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "mesh/TestSettings.h"

namespace quillmere::cli::mesh {
namespace {

// The reflector answers the packets the mesh sends it twice over, and never fewer than this.
constexpr std::int64_t LeastReflectRate = 100;

// Who tests whom in a group: (source, destination) of each pair.
std::vector<std::pair<std::string, std::string>> PairsOf(const TGroup& g) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto both = [&pairs](const std::string& x, const std::string& y) {
    pairs.push_back({x, y});
    pairs.push_back({y, x});
  };
  switch (g.Type) {
    case TGroupType::Mesh:
    case TGroupType::Random:
      for (const std::string& x : g.Members) {
        for (const std::string& y : g.Members) {
          if (x != y) pairs.push_back({x, y});
        }
      }
      break;
    case TGroupType::Disjoint:
      for (const std::string& x : g.A) {
        for (const std::string& y : g.B) both(x, y);
      }
      break;
    case TGroupType::Star:
      for (const std::string& y : g.Members) both(g.Center, y);
      break;
  }
  return pairs;
}

class TPlanner {
 public:
  TPlanner(const TMesh& mesh, const THost& self, std::uint64_t seed) : FSelf(self), FRandom(seed) {
    for (const THost& h : mesh.Hosts) FHosts[h.Name] = &h;
    for (const TTest& t : mesh.Tests) FTests[t.Name] = &t;
  }

  std::string Group(const TGroup& g, TPlan& plan);

 private:
  std::string Pair(const TTest& test, const THost& peer, double expected, TPairTest& into) const {
    TParsed run = RunOptionsOf(test, FSelf, peer);
    if (!run.Options) return test.Name + " to " + peer.Name + ": " + run.Error;
    into = {test, peer, std::move(*run.Options), expected};
    return {};
  }

  const THost& FSelf;
  std::mt19937_64 FRandom;
  std::map<std::string, const THost*> FHosts;
  std::map<std::string, const TTest*> FTests;
  std::set<std::string> FLatencyKeys;
};

std::string TPlanner::Group(const TGroup& g, TPlan& plan) {
  const auto pairs = PairsOf(g);
  for (const std::string& name : g.Tests) {
    const TTest& test = *FTests.at(name);
    TRound round{g.Name, test.Repeat, test.Slip, {}, 0};
    const auto peers = static_cast<std::size_t>(std::count_if(
        pairs.begin(), pairs.end(), [this](const auto& p) { return p.first == FSelf.Name; }));
    if (g.Type == TGroupType::Random && static_cast<std::size_t>(g.Peers) < peers)
      round.Pick = static_cast<std::size_t>(g.Peers);
    const double rounds =
        round.Pick == 0 ? 1.0 : static_cast<double>(peers) / static_cast<double>(round.Pick);
    std::vector<TPairTest> latency;
    for (const auto& [from, to] : pairs) {
      const THost& peer = *FHosts.at(from == FSelf.Name ? to : from);
      if (test.Type == TTestType::Latency && to == FSelf.Name) {
        // Each source's packets reach this host's reflector.
        const TParsed toUs = RunOptionsOf(test, peer, FSelf);
        if (toUs.Options) plan.ReflectRate += toUs.Options->Stamp.Rate;
      }
      if (from != FSelf.Name) continue;
      TPairTest pair;
      if (test.Type == TTestType::Latency) {
        if (std::string error = Pair(test, peer, 0, pair); !error.empty()) return error;
        pair.ExpectedSeconds = pair.Options.Settings.RefreshTime;
        latency.push_back(std::move(pair));
        continue;
      }
      if (std::string error = Pair(test, peer, test.Repeat * rounds + test.Slip, pair);
          !error.empty())
        return error;
      round.Pairs.push_back(std::move(pair));
    }
    if (!round.Pairs.empty()) plan.Rounds.push_back(std::move(round));
    // A random group's latency runs all the time toward peers drawn once, as the plan is made.
    if (round.Pick > 0 && round.Pick < latency.size()) {
      std::shuffle(latency.begin(), latency.end(), FRandom);
      latency.resize(round.Pick);
    }
    for (TPairTest& p : latency) {
      if (FLatencyKeys.insert(p.Key()).second) plan.Latency.push_back(std::move(p));
    }
  }
  return {};
}

}  // namespace

std::vector<const TPairTest*> TPlan::Pairs() const {
  std::vector<const TPairTest*> all;
  std::set<std::string> keys;
  for (const TRound& r : Rounds) {
    for (const TPairTest& p : r.Pairs) {
      if (keys.insert(p.Key()).second) all.push_back(&p);
    }
  }
  for (const TPairTest& p : Latency) all.push_back(&p);
  return all;
}

TPlanRead PlanFor(const TMesh& mesh, const std::vector<std::string>& local, std::uint64_t seed) {
  TPlan plan;
  plan.RetryFirst = mesh.RetryFirst;
  plan.RetryMax = mesh.RetryMax;
  const THost* self = nullptr;
  for (const THost& h : mesh.Hosts) {
    if (std::find(local.begin(), local.end(), h.Address) == local.end()) continue;
    if (self) return {std::nullopt, "this host is both " + self->Name + " and " + h.Name};
    self = &h;
  }
  if (!self) return {std::move(plan), {}};
  plan.Self = *self;
  TPlanner planner(mesh, *self, seed);
  for (const TGroup& g : mesh.Groups) {
    if (std::string error = planner.Group(g, plan); !error.empty()) return {std::nullopt, error};
  }
  if (plan.ReflectRate > 0) plan.ReflectRate = std::max(2 * plan.ReflectRate, LeastReflectRate);
  return {std::move(plan), {}};
}

}  // namespace quillmere::cli::mesh
