// SPDX-License-Identifier: MIT
// Address options of either family (--dest, --local, --group, --source) and -4 / -6.
#pragma once

#include <string>

#include "Settings.h"
#include "options/OptionReader.h"

namespace quillmere::cli {

struct TOptions;

// What an address option takes, for its refusals and the help.
inline constexpr const char* AddressForms =
    "an IPv4 address a.b.c.d or an IPv6 one such as fd00::2, [fd00::2] or fe80::1%IF";
inline constexpr const char* GroupForms =
    "a multicast group, 224.0.0.0..239.255.255.255 or ff00::/8 such as ff15::1";

// ", not \"TEXT\"": how a refusal ends, with the text as given.
inline std::string NotText(const std::string& text) { return ", not \"" + text + "\""; }

// The refusal of an address text for the option `name` (empty: taken). Kinds: any address, a
// multicast group, a unicast address. Never a name lookup.
enum class TAddressKind { Any, Group, Unicast };
std::string AddressRefusal(const std::string& name, const std::string& text, TAddressKind kind);

// An address option whose text goes into `into` (the empty text too: the command's default).
TOptionReader& DeclareAddress(TOptionReader& reader, const std::string& name, std::string& into);

// -4 and -6 for tx, rx, search, reflect and ping: the command line's runs take either family
// unless told. The rule refuses a family that the addresses given contradict, two families at
// once, and a transmitter's frame too small for IPv6.
void DeclareFamily(TOptionReader& reader, TOptions& options, bool transmits);

}  // namespace quillmere::cli
