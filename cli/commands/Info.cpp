// SPDX-License-Identifier: MIT
#include "commands/Info.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "HostLookup.h"

namespace quillmere::cli {

int Info(std::ostream& out, std::ostream& err, bool json) {
  const TLookup ip = LocalIPLookup();
  const TLookup mac = MacAddressLookup();
  if (json) {
    nlohmann::ordered_json object = {{"mode", "info"}};
    const auto add = [&object](const char* key, const TLookup& lookup, const char* error) {
      object[key] =
          lookup.Text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(lookup.Text);
      if (lookup.Text.empty()) object[std::string(key) + "_error"] = error;
    };
    add("local_ip", ip, GetIPError);
    add("mac", mac, GetMACError);
    out << object.dump() << std::endl;
  } else {
    out << (ip.Text.empty() ? GetIPError : "Local IP: " + ip.Text) << '\n'
        << (mac.Text.empty() ? GetMACError : "MAC: " + mac.Text) << std::endl;
  }
  if (ip.Text.empty()) err << "quillmere-cli: " << GetIPError << ": " << ip.Why << std::endl;
  if (mac.Text.empty()) err << "quillmere-cli: " << GetMACError << ": " << mac.Why << std::endl;
  return ip.Text.empty() || mac.Text.empty() ? 1 : 0;
}

int InterfaceInfo(const std::string& name, std::ostream& out, std::ostream& err) {
  for (const TAdapter& a : ListAdapters()) {
    if (a.Name != name) continue;
    const std::string mac = MacText(a.HardwareAddress);
    out << "Interface: " << name << " (index " << a.Index << ", " << (a.Up ? "up" : "down") << ")\n"
        << (a.IPv4 ? "Local IP: " + FormatIPv4(*a.IPv4) : std::string("no IPv4 address")) << '\n'
        << (mac.empty() ? "no MAC address" : "MAC: " + mac) << std::endl;
    return 0;
  }
  err << "quillmere-cli: Interface Error: " << name << ": no such interface" << std::endl;
  return 1;
}

}  // namespace quillmere::cli
