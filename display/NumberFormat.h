// SPDX-License-Identifier: MIT
// The window's number text: fixed notation with a precision and a number of decimals (no Qt).
#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// value rounded (halves away from zero) to whichever keeps fewer digits: precision significant
// digits or decimals digits after the separator. Fixed form "-123.4500" while the integer part
// has at most precision digits, else "1.23457E6"; "INF", "-INF", "NAN" for the non-finite ones.
std::string FormatFixed(double value, int precision, int decimals, std::string_view separator);

}  // namespace quillmere
