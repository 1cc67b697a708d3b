// SPDX-License-Identifier: MIT
// The command line of quillmere-cli, read into one settings record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Settings.h"
#include "StampOptions.h"
#include "agent/AgentOptions.h"
#include "search/SearchPlan.h"

namespace quillmere::cli {

// CPU numbers that --cpus takes: below the system's CPU set size.
inline constexpr std::int32_t MaxCpu = 1024;

enum class TCommand { Help, Version, Info, Transmit, Receive, Search, Agent, Reflect, Ping };

struct TOptions {
  TCommand Command = TCommand::Help;
  std::string HelpCommand;  // Help: the command whose help is asked for; empty: the list
  TTestSettings Settings;
  std::optional<double> DurationSeconds;  // none: until interrupted
  bool Json = false;
  bool Quiet = false;  // rx: no interval lines, only warnings and the summary
  std::optional<std::string> MetricsAddress;  // canonical ADDR:PORT; none: no metrics served
  bool Broadcast = false;          // tx: to 255.255.255.255, asked for in place of --dest
  bool Inet4 = false;              // -4: IPv4 only
  bool Inet6 = false;              // -6: IPv6 only
  std::optional<TIdle> Idle;       // none: the command's default (tx: sleep, rx: hybrid)
  TSearchPlan Search;              // search only
  std::int32_t Streams = 1;        // tx: senders, each its own socket and numbering, the rate split
  std::int32_t Threads = 1;        // rx: receive threads, each its own socket on the shared port
  std::vector<std::int32_t> Cpus;  // rx: the CPUs of the receive threads, in turn; empty: any
  std::optional<std::string> CpuList;  // rx: --cpus as given
  agent::TAgentOptions Agent;  // agent's own options; tx, rx, search: the agent at the far end
  TStampOptions Stamp;         // reflect and ping only
};

struct TParsed {
  std::optional<TOptions> Options;  // none: Error holds the one-line reason
  std::string Error;
};

// Reads the arguments after the program name. Settings are range- and address-checked here,
// so nothing is sent for a command line that is refused.
TParsed ParseOptions(const std::vector<std::string>& args);

// The help of the named command (its options, one a line, with meaning, range and default), or
// with an empty or unknown name the list of commands.
std::string HelpText(const std::string& command);

// rx's options that only a reverse run takes (rx --agent: what the agent sends with).
extern const char* const ReverseOptions[3];

}  // namespace quillmere::cli
