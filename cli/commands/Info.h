// SPDX-License-Identifier: MIT
// quillmere-cli info: the host lookups that the window offers, as lines or one JSON object.
#pragma once

#include <iosfwd>
#include <string>

namespace quillmere::cli {

// "Local IP: ADDR" and "MAC: ..." (or the window's error text in place of either, the reason on
// err); exit 1 when a lookup failed.
int Info(std::ostream& out, std::ostream& err, bool json);

// The named interface's own lines; exit 1 when the host has no interface of that name.
int InterfaceInfo(const std::string& name, std::ostream& out, std::ostream& err);

}  // namespace quillmere::cli
