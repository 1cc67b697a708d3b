// SPDX-License-Identifier: MIT
// DSCP values (RFC 2474) as a network engineer names them, in both directions.
//
// Names: CS0..CS7 (class selectors, 8 x n), AF11..AF43 (assured forwarding, RFC 2597:
// 8 x class + 2 x drop precedence), EF (expedited forwarding, 46, RFC 3246) and VA (voice admit,
// 44, RFC 5865), in any letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

inline constexpr std::int32_t MaxDscp = 63;
// The forms ParseDscp accepts, for a refusal's text.
inline constexpr char DscpForms[] = "0..63 or a name: CS0-CS7, AF11-AF43, EF, VA";

// The value of a decimal number 0..63 (at most one leading '+') or of a name; none otherwise.
std::optional<std::int32_t> ParseDscp(std::string_view text);

// The name of a value 0..63 ("EF", "CS1"), or its decimal number where it has none.
std::string DscpName(std::int32_t dscp);

}  // namespace quillmere
