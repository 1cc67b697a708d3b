// SPDX-License-Identifier: MIT
// The settings of the runs that a mesh test starts, read by the options' own declarations: a
// loss test is tx with the agent of its peer receiving, a throughput test search with it
// reporting, a latency test ping toward the peer's reflector. The file chooses how a run
// measures; where it goes the mesh alone says: to the peer, from this host's address.
#pragma once

#include <cstdint>
#include <string>

#include "mesh/Mesh.h"
#include "options/CommandLine.h"

namespace quillmere::cli::mesh {

// The run of `test` from `self` toward `peer`: its options, or the reason there are none.
TParsed RunOptionsOf(const TTest& test, const THost& self, const THost& peer);

// Whether the test's settings make runs at all: "" or the reason (toward a stand-in peer).
std::string CheckSettings(const TTest& test);

// This host's reflector, on its STAMP port and address, answering at most maxRate packets a
// second in all.
TParsed ReflectorOptionsOf(const THost& self, std::int64_t maxRate);

}  // namespace quillmere::cli::mesh
