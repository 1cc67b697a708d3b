// SPDX-License-Identifier: MIT
#include "agent/AgentOptions.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>

#include "IpAddress.h"
#include "MetricsAddress.h"
#include "OptionReader.h"

namespace quillmere::cli::agent {
namespace {

// "ADDR" or "ADDR:PORT", as the canonical ADDR:PORT.
std::optional<std::string> AgentAddress(const std::string& text) {
  return ParseMetricsAddress(
      text.find(':') == std::string::npos ? text + ":" + std::to_string(DefaultControlPort) : text);
}

bool Loopback(const std::string& address) {
  const auto ip = ParseIPv4(address.substr(0, address.rfind(':')));
  return ip && (ntohl(*ip) >> 24) == 127;
}

}  // namespace

void DeclareAgent(TOptionReader& reader, TAgentOptions& o) {
  reader
      .Checked("--listen", o.Listen, ParseMetricsAddress,
               "--listen needs ADDR:PORT, four decimal numbers 0..255 and a port 1..65535")
      .Help("ADDR:PORT", "where control connections are accepted (TCP)")
      .Range("port 1..65535")
      .Default("0.0.0.0:1501");
  reader.Text("--key-file", o.KeyFile)
      .Help("FILE", "the pre-shared key (mode 0600); required unless --listen is on loopback");
  reader
      .AddValue("--new-key",
                [&o](const std::string& text) {
                  if (text.empty()) return std::string("--new-key needs a file name");
                  o.NewKey = text;
                  return std::string();
                })
      .Help("FILE", "make a new key in FILE, which must not exist, and exit");
  reader.Whole("--max-rate", o.MaxRate, 0, 100000000)
      .Help("FPS", "the highest rate a request may ask; 0: no limit, full speed allowed");
  reader.Seconds("--max-duration", o.MaxDuration)
      .Help("SECS", "the longest run a request may ask; a run without one lasts this long")
      .Default("300");
  reader.Whole("--max-sessions", o.MaxSessions, 1, 64)
      .Help("N", "requests served at once (a bidirectional one counts once)");
}

void DeclarePeer(TOptionReader& reader, TAgentOptions& o, bool bidir) {
  reader
      .Checked("--agent", o.Agent, AgentAddress,
               "--agent needs ADDR or ADDR:PORT, four decimal numbers 0..255 and a port "
               "1..65535")
      .Help("ADDR[:PORT]", "run the far end on the quillmere-cli agent there")
      .Default("port 1501");
  reader.Text("--key-file", o.KeyFile)
      .Help("FILE", "with --agent: the agent's key")
      .Default("none: an agent on loopback without a key");
  if (bidir) reader.Flag("--bidir", o.Bidir).Help("with --agent: both directions at once");
  reader.Rule([&reader, &o, bidir] {
    for (const char* name : {"--key-file", "--bidir"}) {
      const bool declared = bidir || std::string_view(name) != "--bidir";
      if (declared && reader.Given(name) && !o.Agent) return std::string(name) + " needs --agent";
    }
    return std::string();
  });
}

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
          "(--listen 127.0.0.1:PORT)";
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

std::optional<TKey> ClientKeyOf(const TAgentOptions& o, std::string& error) {
  if (o.KeyFile.empty()) return TKey{};
  const TKeyRead key = ReadKey(o.KeyFile);
  if (!key.Key) error = key.Error;
  return key.Key;
}

std::vector<std::string> Without(const std::vector<std::string>& args,
                                 const std::vector<std::string>& valued,
                                 const std::vector<std::string>& flags) {
  const auto named = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = args[i].substr(0, args[i].find('='));
    if (named(valued, name)) {
      if (name == args[i]) ++i;  // its value follows
    } else if (!named(flags, name)) {
      kept.push_back(args[i]);
    }
  }
  return kept;
}

}  // namespace quillmere::cli::agent
