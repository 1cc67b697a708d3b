// SPDX-License-Identifier: MIT
#include "commands/Info.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "HostLookup.h"

namespace quillmere::cli {

int Info(std::ostream& out, std::ostream& err, bool json) {
  const std::vector<TAdapter> adapters = ListAdapters();
  const TLookup ip = LocalIPLookup(SystemHostNameApi(), adapters);
  const TLookup mac = MacAddressLookup(adapters);
  const std::string ipv6 = PickIPv6(adapters);
  if (json) {
    nlohmann::ordered_json object = {{"mode", "info"}};
    const auto add = [&object](const char* key, const TLookup& lookup, const char* error) {
      object[key] =
          lookup.Text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(lookup.Text);
      if (lookup.Text.empty()) object[std::string(key) + "_error"] = error;
    };
    add("local_ip", ip, GetIPError);
    object["local_ipv6"] = ipv6.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(ipv6);
    add("mac", mac, GetMACError);
    out << object.dump() << std::endl;
  } else {
    // A host without IPv6 keeps the window's two lines.
    out << (ip.Text.empty() ? GetIPError : "Local IP: " + ip.Text) << '\n'
        << (ipv6.empty() ? "" : "Local IPv6: " + ipv6 + "\n")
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
        << (a.IPv6.empty() ? "no IPv6 address" : "Local IPv6: " + a.IPv6) << '\n'
        << (mac.empty() ? "no MAC address" : "MAC: " + mac) << std::endl;
    return 0;
  }
  err << "quillmere-cli: Interface Error: " << name << ": no such interface" << std::endl;
  return 1;
}

}  // namespace quillmere::cli
