// SPDX-License-Identifier: MIT
// What one host of a mesh runs: the tests of every group it is in that start at it, each
// toward one peer, with the settings of its runs.
//
// mesh: every member toward every other; disjoint: each of one side toward each of the other,
// both ways; star: the center toward each member and each member toward the center; random:
// each member toward `peers` others drawn anew each round (a latency test, which runs all the
// time, toward `peers` drawn once). A test that two groups give the same pair runs once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mesh/Mesh.h"
#include "options/Options.h"

namespace quillmere::cli::mesh {

// One test from this host toward one peer.
struct TPairTest {
  TTest Test;
  THost Peer;
  TOptions Options;  // its runs'
  // Seconds within which a result should come: a round and its slip (a random group's pair
  // comes up one round in members / peers), or a latency interval.
  double ExpectedSeconds = 0;
  std::string Key() const { return Test.Name + " to " + Peer.Name; }
};

// The loss or throughput test of one group: each round every pair of it, or Pick of them
// drawn at random.
struct TRound {
  std::string Group;
  double Repeat = 0, Slip = 0;
  std::vector<TPairTest> Pairs;
  std::size_t Pick = 0;  // 0: all
};

struct TPlan {
  THost Self;
  std::vector<TRound> Rounds;
  std::vector<TPairTest> Latency;  // each runs all the time
  // Latency packets a second that the mesh sends toward this host's reflector; 0: it runs none.
  std::int64_t ReflectRate = 0;
  double RetryFirst = 1, RetryMax = 60;

  // Every pair test once, heavy and latency.
  std::vector<const TPairTest*> Pairs() const;
};

struct TPlanRead {
  std::optional<TPlan> Plan;  // none: Error says why
  std::string Error;
};

// The plan of the host whose address is one of `local` (this host's addresses, dotted); none
// when two hosts of the mesh are, an empty plan with Self unnamed when none is. `seed` draws a
// random group's latency peers.
TPlanRead PlanFor(const TMesh& mesh, const std::vector<std::string>& local, std::uint64_t seed);

}  // namespace quillmere::cli::mesh
