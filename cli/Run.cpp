// SPDX-License-Identifier: MIT
#include "Run.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "HostLookup.h"
#include "Measure.h"
#include "MyUtil.h"
#include "Options.h"
#include "Search.h"
#include "StampRun.h"
#include "agent/AgentCommand.h"

namespace quillmere::cli {
namespace {

// A refusal echoes what was given; a huge value is cut so that one line stays one line.
constexpr std::size_t LongestRefusal = 256;
constexpr std::size_t RefusalKept = 200;

std::string Cut(const std::string& refusal) {
  if (refusal.size() <= LongestRefusal) return refusal;
  return refusal.substr(0, RefusalKept) + "... (" + std::to_string(refusal.size()) + " bytes)";
}

// One line a lookup, or the lookup's own error text in its place; why it failed on err. JSON:
// one object, a failed lookup's value null and its error text beside it.
int Info(std::ostream& out, std::ostream& err, bool json) {
  const TLookup ip = LocalIPLookup();
  const TLookup mac = MacAddressLookup();
  if (json) {
    nlohmann::ordered_json object = {{"mode", "info"}};
    const auto add = [&object](const char* key, const TLookup& lookup, const char* error) {
      object[key] =
          lookup.Text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(lookup.Text);
      if (lookup.Text.empty()) object[std::string(key) + "_error"] = error;
    };
    add("local_ip", ip, GetIPError);
    add("mac", mac, GetMACError);
    out << object.dump() << std::endl;
  } else {
    out << (ip.Text.empty() ? GetIPError : "Local IP: " + ip.Text) << '\n'
        << (mac.Text.empty() ? GetMACError : "MAC: " + mac.Text) << std::endl;
  }
  if (ip.Text.empty()) err << "quillmere-cli: " << GetIPError << ": " << ip.Why << std::endl;
  if (mac.Text.empty()) err << "quillmere-cli: " << GetMACError << ": " << mac.Why << std::endl;
  return ip.Text.empty() || mac.Text.empty() ? 1 : 0;
}

// The named interface's own lines; exit 1 when the host has no interface of that name.
int InterfaceInfo(const std::string& name, std::ostream& out, std::ostream& err) {
  for (const TAdapter& a : ListAdapters()) {
    if (a.Name != name) continue;
    const std::string mac = MacText(a.HardwareAddress);
    out << "Interface: " << name << " (index " << a.Index << ", " << (a.Up ? "up" : "down") << ")\n"
        << (a.IPv4 ? "Local IP: " + FormatIPv4(*a.IPv4) : std::string("no IPv4 address")) << '\n'
        << (mac.empty() ? "no MAC address" : "MAC: " + mac) << std::endl;
    return 0;
  }
  err << "quillmere-cli: Interface Error: " << name << ": no such interface" << std::endl;
  return 1;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const TRunEnv& env) {
  const TParsed parsed = ParseOptions(args);
  if (!parsed.Options) {
    err << "quillmere-cli: " << Cut(parsed.Error) << std::endl;
    return 2;
  }
  const TOptions& options = *parsed.Options;
  if (options.Agent.Agent) return agent::PeerCommand(options, args, Run, out, err, env);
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
      return agent::AgentCommand(options, Run, out, err, env);
    case TCommand::Reflect:
      return Reflect(options, out, err, env);
    case TCommand::Ping:
      return Ping(options, out, err, env);
  }
  return 2;
}

}  // namespace quillmere::cli
