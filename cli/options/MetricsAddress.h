// SPDX-License-Identifier: MIT
// The addresses that quillmere-cli serves on or connects to (--metrics, agent --listen,
// --agent), as the command line gives them: ADDR:PORT of either family.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Endpoint.h"

namespace quillmere::cli {

// "ADDR:PORT" with ADDR four decimal parts of 0..255 ("010" is 10), or "[ADDR]:PORT" with an
// IPv6 ADDR in any form ReadIPv6 takes (a link-local one with the zone its host has), and PORT
// a decimal 0..65535: the socket address; none for anything else. Never a name lookup.
std::optional<TSockAddress> ServiceAddressOf(std::string_view text);

// The same with a port 1..65535, as the canonical text "10.0.0.1:9464" or "[fd00::1]:9464";
// none where refused.
std::optional<std::string> ParseMetricsAddress(std::string_view text);

// What an ADDR:PORT option takes, for its refusal.
inline constexpr const char* ServiceForms =
    "ADDR:PORT, an IPv4 address a.b.c.d or an IPv6 one in brackets ([fd00::2]:PORT) and a port "
    "1..65535";

// What the command line says of a text ParseMetricsAddress refuses.
inline const std::string MetricsAddressRefusal = std::string("--metrics needs ") + ServiceForms;

}  // namespace quillmere::cli
