// SPDX-License-Identifier: MIT
// The address that quillmere-cli serves its metrics on, as the command line gives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::cli {

// "ADDR:PORT", ADDR four decimal parts of 0..255 ("010" is 10) and PORT a decimal 1..65535,
// as the canonical text "10.0.0.1:9464"; none for anything else.
std::optional<std::string> ParseMetricsAddress(std::string_view text);

// What the command line says of a text ParseMetricsAddress refuses.
inline constexpr const char* MetricsAddressRefusal =
    "--metrics needs ADDR:PORT, four decimal numbers 0..255 and a port 1..65535";

}  // namespace quillmere::cli
