// SPDX-License-Identifier: MIT
// quillmere-cli agent, and the runs of tx, rx and search with --agent.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "options/Options.h"
#include "run/Runner.h"

namespace quillmere::cli::agent {

// `agent`: makes a key (--new-key) or serves until interrupted.
int AgentCommand(const TOptions& options, const TRunner& runner, std::ostream& out,
                 std::ostream& err, const TRunEnv& env);

// tx, rx or search with --agent: our end of the run, which `runner` runs without the agent,
// beside the agent's.
int PeerCommand(const TOptions& options, const TRunner& runner, std::ostream& out,
                std::ostream& err, const TRunEnv& env);

}  // namespace quillmere::cli::agent
