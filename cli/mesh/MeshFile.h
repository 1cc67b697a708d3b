// SPDX-License-Identifier: MIT
// The mesh file: one JSON document for every host of a mesh (docs/schema/mesh.schema.json
// describes it, docs/mesh.md shows it), read into the hosts, the tests and the groups that pair
// the hosts up for the tests.
//
//   {"hosts":[{"name":"a","address":"10.0.0.1"},...],
//    "tests":[{"name":"loss","type":"loss","repeat":300,"slip":60,"rate":1000,"duration":10}],
//    "groups":[{"name":"all","type":"mesh","members":["a","b","c"],"tests":["loss"]}]}
//
// ReadMesh takes any bytes: a document that is not such a mesh is refused with one line that
// names the place ("hosts[2].address: ..."), never thrown. Each test's settings are read by the
// options' own declarations, as the runs that it starts will read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::cli::mesh {

// The largest file read: a mesh of thousands of hosts fits many times over.
inline constexpr std::size_t MaxMeshBytes = 4u << 20;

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

// Where the file's keys are.
struct TMeshPlace {
  std::string Folder;  // of the mesh file: a relative key_file is read from here
  // The agent's own --key-file: the key of a host for which the file names none (the mesh's
  // key, when every agent holds the same); key_id NAME is NAME.key beside it.
  std::string OwnKey;
};

struct TMeshRead {
  std::optional<TMesh> Mesh;  // none: Error says why
  std::string Error;
};

TMeshRead ReadMesh(std::string_view text, const TMeshPlace& place);

// The file at `path` (at most MaxMeshBytes) read as ReadMesh reads; a relative key_file is
// read from its folder.
TMeshRead ReadMeshFile(const std::string& path, const std::string& ownKey);

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

const char* TestTypeName(TTestType type);

}  // namespace quillmere::cli::mesh
