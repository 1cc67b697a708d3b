// SPDX-License-Identifier: MIT
// The options of the path beyond IPv4 unicast to port 1500: marking, TTL, interface, group.
#pragma once

#include <string>

#include "Settings.h"
#include "options/OptionReader.h"

namespace quillmere::cli {

// tx: --dscp, --tos, --ttl, --interface; each refused text names its option and its forms.
void DeclareTxPath(TOptionReader& reader, TPathSettings& path);
// tx and ping: --dscp, --tos, --ttl, into path.Tos and path.Ttl; the TTL's default as the
// command has it.
void DeclareMarking(TOptionReader& reader, TPathSettings& path, const std::string& ttlDefault);
// rx: --interface, --group, --source, --ip-fields, --expect-dscp.
void DeclareRxPath(TOptionReader& reader, TPathSettings& path);
// tx, rx, info: --interface (its help's meaning is the command's).
TOptionReader& DeclareInterface(TOptionReader& reader, std::string& interface);

}  // namespace quillmere::cli
