// SPDX-License-Identifier: MIT
#include "options/PathOptions.h"

#include "IpAddress.h"
#include "Marking.h"
#include "options/AddressOptions.h"

namespace quillmere::cli {
namespace {

// A DSCP value, kept shifted left by `shift` bits.
TOptionReader& Dscp(TOptionReader& reader, const std::string& name, std::int32_t& into, int shift) {
  return reader
      .AddValue(
          name,
          [&into, name, shift](const std::string& text) {
            const auto dscp = ParseDscp(text);
            if (!dscp) return name + " must be " + DscpForms + NotText(text);
            into = *dscp << shift;
            return std::string();
          },
          [&into, shift] { return WholeOrNone(into < 0 ? into : into >> shift); })
      .Range(DscpForms);
}

}  // namespace

TOptionReader& DeclareInterface(TOptionReader& reader, std::string& interface) {
  return reader
      .AddValue(
          "--interface",
          [&interface](const std::string& text) {
            if (!IsValidInterfaceName(text)) {
              return "--interface must be an interface name, 1..15 characters without "
                     "'/', ':' or blanks" +
                     NotText(text);
            }
            interface = text;
            return std::string();
          },
          [&interface] { return TextOrNone(interface); })
      .Range("an interface that exists and is up");
}

void DeclareTxPath(TOptionReader& reader, TPathSettings& path) {
  DeclareMarking(reader, path, "the system's, 64; to a multicast group 1");
  DeclareInterface(reader, path.Interface)
      .Help("IF", "send only through IF (SO_BINDTODEVICE); a group's datagrams leave by it")
      .Default("the route's");
}

void DeclareMarking(TOptionReader& reader, TPathSettings& path, const std::string& ttlDefault) {
  // The DSCP is the upper six bits of the TOS byte; ECN stays 0.
  Dscp(reader, "--dscp", path.Tos, 2)
      .Help("VALUE", "mark every datagram with this DSCP (IP_TOS, ECN 0)")
      .Default("the system's, 0");
  reader.Whole("--tos", path.Tos, 0, 255)
      .Help("N", "the whole TOS byte, DSCP and ECN; not with --dscp")
      .Default("the system's, 0")
      .Shows([&path] { return WholeOrNone(path.Tos); })
      .Carried();
  reader.Whole("--ttl", path.Ttl, 1, 255)
      .Help("N", "the TTL of every datagram")
      .Default(ttlDefault)
      .Shows([&path] { return WholeOrNone(path.Ttl); })
      .Carried();
  reader.Rule([&reader] {
    if (reader.Given("--dscp") && reader.Given("--tos"))
      return std::string("give --dscp or --tos, not both");
    return std::string();
  });
}

void DeclareRxPath(TOptionReader& reader, TPathSettings& path) {
  DeclareInterface(reader, path.Interface)
      .Help("IF", "receive only through IF (SO_BINDTODEVICE); --group is joined on it")
      .Default("any");
  reader
      .AddValue(
          "--group",
          [&path](const std::string& text) {
            if (text.empty()) return std::string("--group must be ") + GroupForms + NotText(text);
            std::string why = AddressRefusal("--group", text, TAddressKind::Group);
            if (why.empty()) path.Group = text;
            return why;
          },
          [&path] { return TextOrNone(path.Group); })
      .Help("GROUP",
            "join this multicast group (IGMPv3, MLDv2) on --interface or the route's, "
            "and leave it at the end; not with --local")
      .Range("224.0.0.0..239.255.255.255, ff00::/8")
      .Default("none");
  reader
      .AddValue(
          "--source",
          [&path](const std::string& text) {
            if (text.empty())
              return std::string("--source must be a unicast address, ") + AddressForms +
                     NotText(text);
            std::string why = AddressRefusal("--source", text, TAddressKind::Unicast);
            if (why.empty()) path.Source = text;
            return why;
          },
          [&path] { return TextOrNone(path.Source); })
      .Help("ADDR", "with --group: only ADDR's datagrams (source-specific)")
      .Default("any sender");
  reader.Flag("--ip-fields", path.IpFields)
      .Help("report per sender the DSCP, ECN and TTL values that arrived (costs receive rate)")
      .Carried();
  Dscp(reader, "--expect-dscp", path.ExpectDscp, 0)
      .Help("VALUE",
            "count per sender the datagrams that arrived with another DSCP "
            "(remarked); implies --ip-fields")
      .Default("none")
      .Carried();
  reader.Rule([&reader] {
    if (reader.Given("--source") && !reader.Given("--group"))
      return std::string("--source needs --group");
    // The socket binds the group's address: no local address goes with it.
    if (reader.Given("--group") && reader.Given("--local"))
      return std::string("give --group or --local, not both");
    return std::string();
  });
}

}  // namespace quillmere::cli
