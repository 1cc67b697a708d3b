// SPDX-License-Identifier: MIT
#include "options/AgentOptions.h"

#include <sys/socket.h>

#include <string_view>

#include "IpAddress.h"
#include "options/MetricsAddress.h"
#include "options/OptionReader.h"

namespace quillmere::cli::agent {
namespace {

// "ADDR" or "ADDR:PORT" of either family ("fd00::2", "[fd00::2]", "[fd00::2]:1501"), as the
// canonical ADDR:PORT.
std::optional<std::string> AgentAddress(const std::string& text) {
  const std::string port = ":" + std::to_string(DefaultControlPort);
  if (FamilyOfText(text) == AF_INET6)
    return ParseMetricsAddress(text.front() == '[' ? text + port : "[" + text + "]" + port);
  return ParseMetricsAddress(text.find(':') == std::string::npos ? text + port : text);
}

}  // namespace

void DeclareAgent(TOptionReader& reader, TAgentOptions& o) {
  reader
      .Checked("--listen", o.Listen, ParseMetricsAddress,
               std::string("--listen needs ") + ServiceForms)
      .Help("ADDR:PORT",
            "where control connections are accepted (TCP); [::]:PORT takes both families")
      .Range("port 1..65535")
      .Default("0.0.0.0:1501");
  reader.Text("--key-file", o.KeyFile)
      .Help("FILE", "the pre-shared key (mode 0600); required unless --listen is on loopback");
  reader
      .AddValue(
          "--new-key",
          [&o](const std::string& text) {
            if (text.empty()) return std::string("--new-key needs a file name");
            o.NewKey = text;
            return std::string();
          },
          [&o] { return o.NewKey ? nlohmann::ordered_json(*o.NewKey) : nlohmann::ordered_json(); })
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
               "--agent needs ADDR or ADDR:PORT, an IPv4 address a.b.c.d or an IPv6 one (fd00::2, "
               "[fd00::2]:PORT) and a port 1..65535")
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

}  // namespace quillmere::cli::agent
