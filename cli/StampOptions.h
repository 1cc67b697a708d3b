// SPDX-License-Identifier: MIT
// The options of quillmere-cli reflect and ping (STAMP, RFC 8762), read into one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "OptionReader.h"

namespace quillmere::cli {

struct TOptions;

struct TStampOptions {
  std::string Dest;  // ping: the reflector's address
  std::int32_t Port = 862;
  bool Stateful = false;          // reflect: number each sender's packets; ping: the reflector does
  std::int32_t MaxRate = 100000;  // reflect: replies a second in all
  std::int32_t Rate = 10;         // ping: packets a second
  std::int32_t Size = 44;         // ping: UDP payload octets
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

// --port, --local, --stateful, --max-rate, --ptp, --refresh, --duration, --json, --metrics.
void DeclareReflect(TOptionReader& reader, TOptions& options);
// --dest, --port, --local, --rate, --size, --duration, --refresh, --json, --metrics, --log,
// --ptp, --stateful, --clocks-synced.
void DeclarePing(TOptionReader& reader, TOptions& options);
// tx's --ping, --ping-rate, --ping-port, and their rule, once tx's destination is known.
void DeclareFloodPing(TOptionReader& reader, TOptions& options);
std::string FloodPingRule(const TOptionReader& reader, TOptions& options);

}  // namespace quillmere::cli
