// SPDX-License-Identifier: MIT
// A mesh: its hosts, the tests they run and the groups that pair them up for the tests, as the
// mesh file gives them (MeshFile.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::cli::mesh {

struct THost {
  std::string Name;
  std::string Address;  // IPv4, as the agent and its test traffic use it
  std::int32_t AgentPort = 1501;
  std::int32_t StampPort = 862;  // its reflector's
  std::string KeyFile;           // the key its agent holds; empty: none (loopback)
};

enum class TTestType { Loss, Latency, Throughput };

struct TTest {
  std::string Name;
  TTestType Type = TTestType::Loss;
  double Repeat = 0;  // loss, throughput: seconds from one round's start to the next
  double Slip = 0;    // a random delay of 0..Slip s added to each round's start
  // The options of its runs, keyed as an agent's request is ("size", "rate", ...).
  nlohmann::json Settings = nlohmann::json::object();
};

enum class TGroupType { Mesh, Disjoint, Star, Random };

struct TGroup {
  std::string Name;
  TGroupType Type = TGroupType::Mesh;
  std::vector<std::string> Members;  // mesh, random, star (the center's peers)
  std::vector<std::string> A, B;     // disjoint: each of A with each of B, both ways
  std::string Center;                // star: with each member, both ways
  std::int32_t Peers = 0;            // random: the members each member tests per round
  std::vector<std::string> Tests;
};

struct TMesh {
  std::vector<THost> Hosts;
  std::vector<TTest> Tests;
  std::vector<TGroup> Groups;
  // A busy peer (or this host busy) is tried again after First s, doubling up to Max s, each
  // wait drawn from half to one and a half of it.
  double RetryFirst = 1.0;
  double RetryMax = 60.0;
};

}  // namespace quillmere::cli::mesh
