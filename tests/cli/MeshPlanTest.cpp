// SPDX-License-Identifier: MIT
#include "mesh/MeshPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "mesh/MeshFile.h"
#include "options/CommandLine.h"

namespace quillmere::cli::mesh {
namespace {

// Hosts a..e at 192.0.2.1..5, the tests given, the groups given.
TMesh MeshOf(const std::string& tests, const std::string& groups) {
  std::string hosts;
  for (char c = 'a'; c <= 'e'; ++c) {
    // The leading std::string makes the whole chain a string concatenation. The comma comes before
    // every host but the first, and c - 'a' + 1 gives 1 for a up to 5 for e.
    hosts += std::string(hosts.empty() ? "" : ",") + R"({"name":")" + c +
             R"(","address":"192.0.2.)" + std::to_string(c - 'a' + 1) + R"("})";
  }
  const TMeshRead read = ReadMesh(
      R"({"hosts":[)" + hosts + R"(],"tests":[)" + tests + R"(],"groups":[)" + groups + "]}",
      {"/etc/quillmere", "/etc/quillmere/agent.key"});
  // EXPECT and not ASSERT, which can only be used in a function returning void. The empty mesh
  // below lets the test go on after the failure is recorded.
  EXPECT_TRUE(read.Mesh) << read.Error;
  return read.Mesh.value_or(TMesh{});
}

// One test of each scheduling kind: loss repeats in rounds, every 60 seconds and up to 10 late,
// while latency has no repeat and runs all the time.
const std::string Tests = R"({"name":"loss","type":"loss","repeat":60,"slip":10,"rate":500},)"
                          R"({"name":"rtt","type":"latency","rate":20})";

TPlan PlanOf(const TMesh& mesh, const std::string& self) {
  // The host's addresses include loopback, which matches no host of the mesh. The fixed seed makes
  // random choices the same on each run.
  TPlanRead read = PlanFor(mesh, {"127.0.0.1", self}, 1);
  EXPECT_TRUE(read.Plan) << read.Error;
  return read.Plan.value_or(TPlan{});
}

// "loss to b", ... of every pair test of the plan.
std::set<std::string> KeysOf(const TPlan& plan) {
  // A set hides duplicates, so a test that a pair runs once must count plan.Pairs() instead.
  std::set<std::string> keys;
  for (const TPairTest* p : plan.Pairs()) keys.insert(p->Key());
  return keys;
}

TEST(MeshPlanTest, EachGroupTypeGivesTheTestsThatStartHere) {
  struct TCase {
    std::string Group;
    std::string Self;
    std::set<std::string> Keys;
  };
  const TCase cases[] = {
      {R"({"name":"g","type":"mesh","members":["a","b","c"],"tests":["loss","rtt"]})",
       "192.0.2.1",
       {"loss to b", "loss to c", "rtt to b", "rtt to c"}},
      // Both ways between the sides, never within one.
      {R"({"name":"g","type":"disjoint","a":["a","b"],"b":["c","d"],"tests":["loss"]})",
       "192.0.2.4",
       {"loss to a", "loss to b"}},
      {R"({"name":"g","type":"disjoint","a":["a","b"],"b":["c","d"],"tests":["loss"]})",
       "192.0.2.1",
       {"loss to c", "loss to d"}},
      // The center with each member; a member with the center only.
      {R"({"name":"g","type":"star","center":"a","members":["b","c","d"],"tests":["loss"]})",
       "192.0.2.1",
       {"loss to b", "loss to c", "loss to d"}},
      {R"({"name":"g","type":"star","center":"a","members":["b","c","d"],"tests":["loss"]})",
       "192.0.2.3",
       {"loss to a"}},
      // Not a member: nothing to run.
      {R"({"name":"g","type":"mesh","members":["a","b"],"tests":["loss"]})", "192.0.2.5", {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(KeysOf(PlanOf(MeshOf(Tests, c.Group), c.Self)), c.Keys) << c.Group << " " << c.Self;
  }
}

TEST(MeshPlanTest, ARunGoesToThePeerFromThisHostsAddressAndProvesThePeersKey) {
  const TMesh mesh =
      MeshOf(Tests, R"({"name":"g","type":"mesh","members":["a","b"],"tests":["loss","rtt"]})");
  // Planned as seen from b, so the peer in everything below is a, at 192.0.2.1.
  const TPlan plan = PlanOf(mesh, "192.0.2.2");
  EXPECT_EQ(plan.Self.Name, "b");
  // The loss test, which repeats, becomes a round; the latency test goes to plan.Latency instead.
  ASSERT_EQ(plan.Rounds.size(), 1u);
  ASSERT_EQ(plan.Rounds[0].Pairs.size(), 1u);
  const TOptions& loss = plan.Rounds[0].Pairs[0].Options;
  EXPECT_EQ(loss.Command, TCommand::Transmit);
  EXPECT_EQ(loss.Settings.DestAddr, "192.0.2.1");
  EXPECT_EQ(loss.Settings.LocalAddr, "192.0.2.2");
  EXPECT_EQ(loss.Settings.PacketRate, 500);
  EXPECT_EQ(loss.DurationSeconds, 10.0);  // a loss run without one would not end
  EXPECT_TRUE(loss.Json);
  // The peer's address with the default agent port, as the mesh names none.
  EXPECT_EQ(loss.Agent.Agent, "192.0.2.1:1501");
  EXPECT_EQ(loss.Agent.KeyFile, "/etc/quillmere/agent.key");
  ASSERT_EQ(plan.Latency.size(), 1u);
  const TOptions& rtt = plan.Latency[0].Options;
  EXPECT_EQ(rtt.Command, TCommand::Ping);
  EXPECT_EQ(rtt.Stamp.Dest, "192.0.2.1");
  EXPECT_EQ(rtt.Stamp.Port, 862);
  EXPECT_EQ(rtt.Stamp.Rate, 20);
  EXPECT_FALSE(rtt.DurationSeconds);  // all the time
  // The reflector here answers a's packets twice over, at least 100 a second.
  EXPECT_EQ(plan.ReflectRate, 100);
}

TEST(MeshPlanTest, TheReflectorTakesEverySourcesRateTwice) {
  const TMesh mesh =
      MeshOf(R"({"name":"rtt","type":"latency","rate":40})",
             R"({"name":"g","type":"mesh","members":["a","b","c","d","e"],"tests":["rtt"]})");
  // Host c hears from the four others at 40 each, so twice that is 320, well above the lower bound
  // of 100 that would otherwise hide the sum.
  EXPECT_EQ(PlanOf(mesh, "192.0.2.3").ReflectRate, 2 * 4 * 40);
  // Without latency toward it, a host runs no reflector.
  EXPECT_EQ(PlanOf(MeshOf(Tests, R"({"name":"g","type":"mesh","members":["a","b"],
                                     "tests":["loss"]})"),
                   "192.0.2.1")
                .ReflectRate,
            0);
}

// The plan keeps all four possible peers in the round and only says how many to pick, since the
// choice is made anew each round.
TEST(MeshPlanTest, ARandomGroupPicksItsPeersEachRoundAndExpectsResultsAccordingly) {
  const TMesh mesh = MeshOf(
      Tests,
      R"({"name":"g","type":"random","members":["a","b","c","d","e"],"peers":2,"tests":["loss"]})");
  const TPlan plan = PlanOf(mesh, "192.0.2.1");
  ASSERT_EQ(plan.Rounds.size(), 1u);
  EXPECT_EQ(plan.Rounds[0].Pairs.size(), 4u);
  EXPECT_EQ(plan.Rounds[0].Pick, 2u);
  // A pair's turn comes every 4 / 2 rounds on average, each round up to its slip late.
  EXPECT_EQ(plan.Rounds[0].Pairs[0].ExpectedSeconds, 60 * 2 + 10);
}

TEST(MeshPlanTest, ARandomGroupsLatencyGoesTowardSoManyPeersDrawnOnce) {
  const TMesh mesh = MeshOf(
      Tests,
      R"({"name":"g","type":"random","members":["a","b","c","d","e"],"peers":2,"tests":["rtt"]})");
  // A set of sets: each inner one is the peers drawn for one seed, so the outer size counts the
  // different draws.
  std::set<std::set<std::string>> drawn;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    // Called directly rather than through PlanOf, which fixes the seed at 1.
    const TPlan plan = PlanFor(mesh, {"192.0.2.1"}, seed).Plan.value();
    // Latency runs without rounds, so the draw takes place while planning and the plan holds just
    // the two chosen peers.
    EXPECT_EQ(plan.Latency.size(), 2u);
    drawn.insert(KeysOf(plan));
  }
  // Two of four peers can be drawn in 6 ways; more than 3 of them over 20 seeds shows that the
  // seed matters. The seeds are fixed, so the outcome does not change from run to run.
  EXPECT_GT(drawn.size(), 3u);
}

TEST(MeshPlanTest, APairOfTwoGroupsRunsOnce) {
  const TMesh mesh =
      MeshOf(Tests, R"({"name":"g","type":"mesh","members":["a","b"],"tests":["loss","rtt"]},
                       {"name":"h","type":"star","center":"a","members":["b"],
                        "tests":["loss","rtt"]})");
  const TPlan plan = PlanOf(mesh, "192.0.2.1");
  // Both groups ask for "loss to b" and "rtt to b", which would make 4 if they were not merged.
  // Pairs() counts rounds and latency together, so one of the two is the latency test checked
  // next.
  EXPECT_EQ(plan.Pairs().size(), 2u);
  EXPECT_EQ(plan.Latency.size(), 1u);
}

TEST(MeshPlanTest, AHostFindsItselfByItsAddressesOnly) {
  const TMesh mesh =
      MeshOf(Tests, R"({"name":"g","type":"mesh","members":["a","b"],"tests":["loss"]})");
  // No address matches a host: that is no error but a plan with an empty name and nothing to run.
  const TPlanRead none = PlanFor(mesh, {"127.0.0.1", "198.51.100.1"}, 1);
  ASSERT_TRUE(none.Plan);
  EXPECT_EQ(none.Plan->Self.Name, "");
  EXPECT_TRUE(none.Plan->Pairs().empty());
  // Two addresses match two hosts, so it is not clear which one to plan for, and the plan is
  // refused with both names.
  const TPlanRead two = PlanFor(mesh, {"192.0.2.1", "192.0.2.2"}, 1);
  EXPECT_FALSE(two.Plan);
  EXPECT_EQ(two.Error, "this host is both a and b");
}

}  // namespace
}  // namespace quillmere::cli::mesh
