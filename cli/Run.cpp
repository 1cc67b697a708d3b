// SPDX-License-Identifier: MIT
#include "Run.h"

#include <ostream>

#include "MyUtil.h"
#include "commands/AgentCommand.h"
#include "commands/Info.h"
#include "commands/Measure.h"
#include "commands/Search.h"
#include "commands/StampRun.h"
#include "options/CommandLine.h"

namespace quillmere::cli {
namespace {

// A refusal echoes what was given; a huge value is cut so that one line stays one line.
constexpr std::size_t LongestRefusal = 256;
constexpr std::size_t RefusalKept = 200;

std::string Cut(const std::string& refusal) {
  if (refusal.size() <= LongestRefusal) return refusal;
  return refusal.substr(0, RefusalKept) + "... (" + std::to_string(refusal.size()) + " bytes)";
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const TRunEnv& env) {
  const TParsed parsed = ParseOptions(args);
  if (!parsed.Options) {
    err << "quillmere-cli: " << Cut(parsed.Error) << std::endl;
    return 2;
  }
  return RunOptions(*parsed.Options, out, err, env);
}

int RunOptions(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env) {
  if (options.Agent.Agent) return agent::PeerCommand(options, RunOptions, out, err, env);
  switch (options.Command) {
    case TCommand::Help:
      out << HelpText(options.HelpCommand) << std::flush;
      return 0;
    case TCommand::Version:
      out << "quillmere-cli " << ReadFileVersion(env.SelfPath) << std::endl;
      return 0;
    case TCommand::Info:
      if (!options.Settings.Path.Interface.empty())
        return InterfaceInfo(options.Settings.Path.Interface, out, err);
      return Info(out, err, options.Json);
    case TCommand::Transmit:
    case TCommand::Receive:
      return Measure(options, out, err, env);
    case TCommand::Search:
      return Search(options, out, err, env);
    case TCommand::Agent:
      return agent::AgentCommand(options, RunOptions, out, err, env);
    case TCommand::Reflect:
      return Reflect(options, out, err, env);
    case TCommand::Ping:
      return Ping(options, out, err, env);
  }
  return 2;
}

}  // namespace quillmere::cli
