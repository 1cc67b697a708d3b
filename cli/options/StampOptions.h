// SPDX-License-Identifier: MIT
// The options of quillmere-cli reflect and ping (STAMP, RFC 8762) and of tx --ping.
#pragma once

#include <string>

#include "options/OptionReader.h"

namespace quillmere::cli {

struct TOptions;

// --port, --local, --stateful, --max-rate, --ptp, --refresh, --duration, --json, --metrics.
void DeclareReflect(TOptionReader& reader, TOptions& options);
// --dest, --port, --local, --rate, --size, --duration, --refresh, --json, --metrics, --log,
// --ptp, --stateful, --clocks-synced, --dscp, --tos, --ttl.
void DeclarePing(TOptionReader& reader, TOptions& options);
// tx's --ping, --ping-rate, --ping-port, and their rule, once tx's destination is known.
void DeclareFloodPing(TOptionReader& reader, TOptions& options);
std::string FloodPingRule(const TOptionReader& reader, TOptions& options);

}  // namespace quillmere::cli
