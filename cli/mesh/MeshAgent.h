// SPDX-License-Identifier: MIT
// quillmere-cli agent --mesh FILE: the agent's server as without a mesh, and beside it the
// tests of the mesh that start at this host (MeshRunner.h), with their results on /metrics.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "agent/server/AgentServer.h"
#include "run/Runner.h"

namespace quillmere::cli::mesh {

struct TMeshOptions {
  std::string File;
  std::string OwnKey;                  // the agent's --key-file; empty: none (loopback)
  std::optional<std::string> Metrics;  // ADDR:PORT of /metrics
  std::string Version;                 // for quillmere_build_info
};

// As agent::Serve, and 1 when the mesh file cannot be read or /metrics cannot be served (the
// reason on `log`). A hangup (env.Hangups) reads the file again.
int ServeWithMesh(const agent::TAgentConfig& config, const TMeshOptions& mesh,
                  const TRunner& runner, std::ostream& log, const TRunEnv& env);

}  // namespace quillmere::cli::mesh
