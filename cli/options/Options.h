// SPDX-License-Identifier: MIT
// The command line of quillmere-cli, read into one settings record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Settings.h"
#include "options/AgentOptions.h"
#include "search/SearchPlan.h"

namespace quillmere::cli {

// CPU numbers that --cpus takes: below the system's CPU set size.
inline constexpr std::int32_t MaxCpu = 1024;

// reflect and ping (STAMP, RFC 8762), and tx --ping.
struct TStampOptions {
  std::string Dest;  // ping: the reflector's address
  std::int32_t Port = 862;
  bool Stateful = false;          // reflect: number each sender's packets; ping: the reflector does
  std::int32_t MaxRate = 100000;  // reflect: replies a second in all
  std::int32_t Rate = 10;         // ping: packets a second
  std::int32_t Size = 0;          // ping: UDP payload octets; 0: the 44 and the TLVs
  bool Ptp = false;               // PTPv2 truncated timestamps in place of NTP ones
  bool ClocksSynced = false;      // ping: one-way delays are valid
  std::string Log;                // ping: a JSON line per reply to this file; empty: none
  // tx --ping: a Session-Sender beside the flood, to a reflector on the destination host.
  bool BesideFlood = false;
  std::int32_t FloodPingRate = 100;
  std::int32_t FloodPingPort = 862;
};

inline constexpr std::int32_t MaxPingRate = 100000;
inline constexpr std::int32_t MaxStampRate = 10000000;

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
  std::optional<TXdp> Xdp;         // tx, rx: --xdp as given; none: the socket path
  std::string XdpMode;             // how the XDP path runs once set up ("native copy on eth0")
  TSearchPlan Search;              // search only
  std::int32_t Streams = 1;        // tx: senders, each its own socket and numbering, the rate split
  std::int32_t Threads = 1;        // rx: receive threads, each its own socket on the shared port
  std::vector<std::int32_t> Cpus;  // rx: the CPUs of the receive threads, in turn; empty: any
  std::optional<std::string> CpuList;  // rx: --cpus as given
  agent::TAgentOptions Agent;  // agent's own options; tx, rx, search: the agent at the far end
  TStampOptions Stamp;         // reflect and ping only
};

}  // namespace quillmere::cli
