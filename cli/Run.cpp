#include "Run.h"

#include <ostream>

#include "HostLookup.h"
#include "Measure.h"
#include "MyUtil.h"
#include "Options.h"
#include "Search.h"
#include "agent/AgentCommand.h"

namespace quillmere::cli {
namespace {

// One line a lookup, or the lookup's own error text in its place.
int Info(std::ostream& out) {
  const std::string ip = LookupLocalIP();
  const std::string mac = LookupMacAddress();
  out << (ip.empty() ? GetIPError : "Local IP: " + ip) << '\n'
      << (mac.empty() ? GetMACError : "MAC: " + mac) << std::endl;
  return ip.empty() || mac.empty() ? 1 : 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const TRunEnv& env) {
  const TParsed parsed = ParseOptions(args);
  if (!parsed.Options) {
    err << "quillmere-cli: " << parsed.Error << std::endl;
    return 2;
  }
  const TOptions& options = *parsed.Options;
  if (options.Agent.Agent) return agent::PeerCommand(options, args, Run, out, err, env);
  switch (options.Command) {
    case TCommand::Help:
      out << Usage << std::flush;
      return 0;
    case TCommand::Version:
      out << "quillmere-cli " << ReadFileVersion(env.SelfPath) << std::endl;
      return 0;
    case TCommand::Info:
      return Info(out);
    case TCommand::Transmit:
    case TCommand::Receive:
      return Measure(options, out, err, env);
    case TCommand::Search:
      return Search(options, out, err, env);
    case TCommand::Agent:
      return agent::AgentCommand(options, Run, out, err, env);
  }
  return 2;
}

}  // namespace quillmere::cli
