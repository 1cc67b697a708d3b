// SPDX-License-Identifier: MIT
#include "options/AddressOptions.h"

#include <sys/socket.h>

#include "IpAddress.h"
#include "options/Options.h"

namespace quillmere::cli {
namespace {

// Why an IPv6 text of a plain form is refused: its zone, missing or not wanted; else empty.
std::string ZoneRefusal(const std::string& name, const std::string& text) {
  std::string bare = text.substr(0, text.find('%'));
  if (!bare.empty() && bare.front() == '[') bare.erase(0, 1);
  if (!bare.empty() && bare.back() == ']') bare.pop_back();
  if (bare.size() == text.size() - (text.front() == '[' ? 2 : 0) && ReadIPv6(bare + "%1"))
    return name + " " + bare + " is link-local: give its interface, " + bare + "%IF";
  if (text.find('%') != std::string::npos && ReadIPv6(bare))
    return name + " " + bare + " is not link-local and takes no zone (%IF)" + NotText(text);
  return {};
}

}  // namespace

std::string AddressRefusal(const std::string& name, const std::string& text, TAddressKind kind) {
  const int family = FamilyOfText(text);
  const bool group = IsMulticastIP(text) || IsMulticastIPv6(text);
  if (family == AF_UNSPEC) {
    if (std::string zone = ZoneRefusal(name, text); !zone.empty()) return zone;
  }
  if (kind == TAddressKind::Group && !group) return name + " must be " + GroupForms + NotText(text);
  if (kind == TAddressKind::Unicast && (group || family == AF_UNSPEC))
    return name + " must be a unicast address, " + AddressForms + NotText(text);
  if (family == AF_UNSPEC) return name + " must be " + AddressForms + NotText(text);
  if (family == AF_INET6) {
    if (const auto read = ReadIPv6(text); !read->Zone.empty() && !ZoneIndex(read->Zone))
      return name + " " + text + ": no interface " + read->Zone;
  }
  return {};
}

TOptionReader& DeclareAddress(TOptionReader& reader, const std::string& name, std::string& into) {
  return reader
      .AddValue(
          name,
          [&into, name](const std::string& text) {
            if (!text.empty()) {
              if (std::string why = AddressRefusal(name, text, TAddressKind::Any); !why.empty())
                return why;
            }
            into = text;
            return std::string();
          },
          [&into] { return TextOrNone(into); })
      .Range(AddressForms);
}

void DeclareFamily(TOptionReader& reader, TOptions& o, bool transmits) {
  TTestSettings& settings = o.Settings;
  settings.Path.Family = TFamily::Either;
  reader.Flag("-4", o.Inet4).Help("IPv4 only").Key("ipv4_only");
  reader.Flag("-6", o.Inet6).Help("IPv6 only").Key("ipv6_only");
  reader.Rule([&reader, &o, &settings, transmits] {
    // --local is a plain text option of every measuring command; its check is here.
    if (!settings.LocalAddr.empty()) {
      if (std::string why = AddressRefusal("--local", settings.LocalAddr, TAddressKind::Any);
          !why.empty())
        return why;
    }
    const bool four = o.Inet4;
    const bool six = o.Inet6;
    if (four && six) return std::string("give -4 or -6, not both");
    if (four) settings.Path.Family = TFamily::Inet4;
    if (six) settings.Path.Family = TFamily::Inet6;
    const struct {
      const char* Name;
      const std::string& Text;
    } named[] = {// Without --dest, a sender with an agent sends to the agent's host.
                 {transmits && o.Agent.Agent && !reader.Given("--dest") ? "--agent" : "--dest",
                  settings.DestAddr},
                 {"--local", settings.LocalAddr},
                 {"--group", settings.Path.Group},
                 {"--source", settings.Path.Source}};
    int first = AF_UNSPEC;
    const char* firstName = "";
    for (const auto& n : named) {
      const int family = FamilyOfText(n.Text);
      if (family == AF_UNSPEC) continue;
      if (four && family == AF_INET6)
        return std::string("-4 does not go with ") + n.Name + " " + n.Text;
      if (six && family == AF_INET)
        return std::string("-6 does not go with ") + n.Name + " " + n.Text;
      if (first != AF_UNSPEC && family != first)
        return std::string(firstName) + " and " + n.Name + " must be of one family, IPv4 or IPv6";
      first = family;
      firstName = n.Name;
    }
    const bool v6 = first == AF_INET6 || (first == AF_UNSPEC && six);
    if (transmits && v6 && settings.FrameSize < MinFrameSizeIPv6) {
      return "--size must be " + std::to_string(MinFrameSizeIPv6) + ".." +
             std::to_string(MaxFrameSize) + " over IPv6, whose frame takes " +
             std::to_string(FrameOverheadIPv6) +
             " bytes of headers around an 8-byte payload, not " +
             std::to_string(settings.FrameSize);
    }
    return std::string();
  });
}

}  // namespace quillmere::cli
