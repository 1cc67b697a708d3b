// SPDX-License-Identifier: MIT
#include "commands/AgentCommand.h"

#include <arpa/inet.h>

#include <ostream>
#include <sstream>

#include "IpAddress.h"
#include "agent/server/AgentServer.h"
#include "options/CommandLine.h"
#include "options/MetricsAddress.h"
#include "peer/PeerRun.h"

namespace quillmere::cli::agent {
namespace {

std::string HostOf(const std::string& address) { return address.substr(0, address.rfind(':')); }

bool Loopback(const std::string& address) {
  const std::optional<TSockAddress> a = ServiceAddressOf(address);
  if (!a) return false;
  return a->IsV6() ? IN6_IS_ADDR_LOOPBACK(&a->V6().sin6_addr)
                   : (ntohl(a->V4().sin_addr.s_addr) >> 24) == 127;
}

// The agent's configuration from its options: none with the reason (a key that cannot be
// read, no key off loopback).
std::optional<TAgentConfig> AgentConfigOf(const TAgentOptions& o, std::string& error) {
  TAgentConfig config;
  if (o.Listen) config.Listen = *o.Listen;
  config.Limits.MaxRate = static_cast<std::uint64_t>(o.MaxRate);
  if (o.MaxDuration) config.Limits.MaxDuration = *o.MaxDuration;
  config.Limits.MaxSessions = o.MaxSessions;
  if (o.KeyFile.empty()) {
    // No key, no test: only a host's own users can reach an agent on loopback.
    if (!Loopback(config.Listen)) {
      error =
          "an agent needs --key-file (make one with --new-key FILE), except on loopback "
          "(--listen 127.0.0.1:PORT or [::1]:PORT)";
      return std::nullopt;
    }
    return config;
  }
  const TKeyRead key = ReadKey(o.KeyFile);
  if (!key.Key) {
    error = key.Error;
    return std::nullopt;
  }
  config.Key = *key.Key;
  return config;
}

// The key a client proves: the file's, or none at all (zeros); none with the reason.
std::optional<TKey> ClientKeyOf(const TAgentOptions& o, std::string& error) {
  if (o.KeyFile.empty()) return TKey{};
  const TKeyRead key = ReadKey(o.KeyFile);
  if (!key.Key) error = key.Error;
  return key.Key;
}

std::string Seconds(double s) {
  std::ostringstream text;
  text << s;
  return text.str();
}

// Why a run does not fit an agent's limits, in the options of our command line; the agent
// refuses such a request all the same.
std::string FitsLimits(const TOptions& options, bool agentSends, const TAgentLimits& limits) {
  const std::int64_t rate = options.Settings.PacketRate;
  if (agentSends && limits.MaxRate > 0 &&
      (rate == 0 || static_cast<std::uint64_t>(rate) > limits.MaxRate)) {
    const std::string most = std::to_string(limits.MaxRate);
    return "the agent sends at most " + most + " datagrams/s (its --max-rate), and " +
           (rate == 0 ? std::string("without --rate it is asked for full speed")
                      : "--rate " + std::to_string(rate) + " asks for more") +
           ": give --rate 1.." + most;
  }
  if (options.DurationSeconds && *options.DurationSeconds > limits.MaxDuration)
    return "the agent runs at most " + Seconds(limits.MaxDuration) +
           " s (its --max-duration): give --duration up to " + Seconds(limits.MaxDuration);
  return {};
}

}  // namespace

int AgentCommand(const TOptions& options, const TRunner& runner, std::ostream& out,
                 std::ostream& err, const TRunEnv& env) {
  const TAgentOptions& o = options.Agent;
  if (o.NewKey) {
    if (const std::string error = WriteNewKey(*o.NewKey); !error.empty()) {
      err << "quillmere-cli: " << error << std::endl;
      return 1;
    }
    out << "quillmere-cli: a new key in " << *o.NewKey
        << "; copy it to the clients (mode 0600) and start the agent with --key-file" << std::endl;
    return 0;
  }
  std::string error;
  const std::optional<TAgentConfig> config = AgentConfigOf(o, error);
  if (!config) {
    err << "quillmere-cli: " << error << std::endl;
    return 1;
  }
  return Serve(*config, runner, err, env);
}

int PeerCommand(const TOptions& options, const TRunner& runner, std::ostream& out,
                std::ostream& err, const TRunEnv& env) {
  // The agent's end of the run uses the address that it is reached at (a sender's is checked
  // with the options, as its destination).
  if (options.Inet6 && ParseIPv4(HostOf(*options.Agent.Agent))) {
    err << "quillmere-cli: -6 does not go with --agent " << HostOf(*options.Agent.Agent)
        << std::endl;
    return 1;
  }
  std::string error;
  const std::optional<TKey> key = ClientKeyOf(options.Agent, error);
  if (!key) {
    err << "quillmere-cli: " << error << std::endl;
    return 1;
  }
  TPeerPlan plan;
  plan.Agent = *options.Agent.Agent;
  plan.Key = *key;
  plan.Json = options.Json;
  const bool reverse = options.Command == TCommand::Receive;
  const bool bidir = options.Agent.Bidir;
  // Our own end: the same settings without the agent (our sender's destination is already the
  // agent's host unless --dest named another).
  TOptions ours = options;
  ours.Agent = {};
  // Our receiver runs until the agent's sender has ended.
  if (reverse) ours.DurationSeconds.reset();
  // What the agent sends: what we would have sent, to our port, marked as ours would be.
  const TPathSettings& path = options.Settings.Path;
  nlohmann::json send = {{"refresh", options.Settings.RefreshTime},
                         {"size", options.Settings.FrameSize},
                         {"rate", options.Settings.PacketRate},
                         {"streams", options.Streams},
                         {"port", path.Port}};
  // The agent's receiver listens on the port we send to and says what arrived of our marking.
  nlohmann::json receive = {{"refresh", options.Settings.RefreshTime}, {"port", path.Port}};
  if (path.Tos >= 0) {
    send["tos"] = path.Tos;
    receive["expect_dscp"] = path.Tos >> 2;
  }
  if (path.Ttl >= 0) {
    send["ttl"] = path.Ttl;
    receive["ip_fields"] = true;
  }
  if (options.DurationSeconds) {
    send["duration"] = *options.DurationSeconds;
    receive["duration"] = *options.DurationSeconds;
  }
  if (options.Command == TCommand::Search) {
    receive["report"] = true;
    plan.Merge = false;
  }
  if (bidir) {
    // Both directions at once: our receiver beside our sender, the agent's two in one session.
    // It takes the agent's datagrams where our sender's leave, and checks their marking as the
    // agent's receiver checks ours.
    nlohmann::json rx = receive;
    rx.erase("duration");
    rx["json"] = options.Json;
    if (!path.Interface.empty()) rx["interface"] = path.Interface;
    const TParsed ourRx = ParseSettings(TCommand::Receive, nlohmann::json::object(), rx);
    if (!ourRx.Options) {
      err << "quillmere-cli: " << ourRx.Error << std::endl;
      return 2;
    }
    plan.Legs = {{"forward", ours, "rx", false}, {"reverse", *ourRx.Options, "tx", true}};
    plan.Request = {{"request", "bidir"}, {"rx", receive}, {"tx", send}};
  } else if (reverse) {
    plan.Legs = {{"", ours, "", true}};
    plan.Request = send;
    plan.Request["request"] = "tx";
  } else {
    plan.Legs = {{"", ours, "", false}};
    plan.Request = receive;
    plan.Request["request"] = "rx";
  }
  plan.Fits = [&options, agentSends = reverse || bidir](const TAgentLimits& limits) {
    return FitsLimits(options, agentSends, limits);
  };
  return RunWithPeer(plan, runner, out, err, env);
}

}  // namespace quillmere::cli::agent
