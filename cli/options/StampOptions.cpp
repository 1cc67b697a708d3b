// SPDX-License-Identifier: MIT
#include "options/StampOptions.h"

#include <sys/socket.h>

#include "Endpoint.h"
#include "IpAddress.h"
#include "Settings.h"
#include "options/AddressOptions.h"
#include "options/MeasuringOptions.h"
#include "options/Options.h"
#include "options/PathOptions.h"
#include "stamp/ReflectGuard.h"
#include "stamp/SessionSender.h"
#include "stamp/StampPacket.h"

namespace quillmere::cli {
namespace {

void DeclarePort(TOptionReader& reader, TOptions& o) {
  reader.Whole("--port", o.Stamp.Port, 1, 65535).Help("N", "the reflector's UDP port");
}

// What reflect and ping share, after their own options.
void DeclareCommon(TOptionReader& reader, TOptions& o) {
  reader.Flag("--ptp", o.Stamp.Ptp)
      .Help("PTPv2 truncated timestamps (TAI seconds, nanoseconds) in place of NTP ones");
  DeclareMeasuring(reader, o);
  DeclareFamily(reader, o, false);
}

// A reflector answers one host, so it is one: never 0.0.0.0 or ::, a broadcast or a multicast
// address.
std::string OneHostRule(const std::string& dest) {
  // The empty text, which the option takes as any address option does.
  if (FamilyOfText(dest) == AF_UNSPEC)
    return std::string("--dest must be ") + AddressForms + NotText(dest);
  if (!stamp::IsOneHostAddress(EndpointOf(dest, 0, {})))
    return "--dest must be one host's address, not " + dest;
  return {};
}

std::string PingDestinationRule(const TOptionReader& reader, TOptions& o) {
  if (!reader.Given("--dest")) return "ping needs --dest ADDR, the reflector's address";
  o.Stamp.Dest = o.Settings.DestAddr;
  return OneHostRule(o.Stamp.Dest);
}

}  // namespace

void DeclareReflect(TOptionReader& reader, TOptions& o) {
  DeclarePort(reader, o);
  reader.Flag("--stateful", o.Stamp.Stateful)
      .Help("number each sender's packets, so that its loss is told by direction");
  reader.Whole("--max-rate", o.Stamp.MaxRate, 1, MaxStampRate)
      .Help("N", "replies a second to all senders together; the rest refused and counted");
  DeclareCommon(reader, o);
}

void DeclarePing(TOptionReader& reader, TOptions& o) {
  DeclareAddress(reader, "--dest", o.Settings.DestAddr)
      .Help("ADDR", "the reflector's address, IPv4 or IPv6, one host's; required");
  DeclarePort(reader, o);
  reader.Whole("--rate", o.Stamp.Rate, 1, MaxPingRate).Help("PPS", "test packets per second");
  reader
      .Whole("--size", o.Stamp.Size, static_cast<std::int32_t>(stamp::PacketBase),
             static_cast<std::int32_t>(stamp::MaxPacketSize))
      .Help("BYTES",
            "UDP payload of each packet: its 44 octets, the TLVs that fit (RFC 8972: --dscp's "
            "Class of Service TLV, then the host check), an Extra Padding TLV over the rest")
      .Default("44 and the TLVs: 56, 64 with --dscp or --tos");
  reader.Text("--log", o.Stamp.Log)
      .Help("FILE", "one JSON line per reply: seq, T1..T4 (ns), rtt_ms")
      .Default("none");
  reader.Flag("--stateful", o.Stamp.Stateful)
      .Help("the reflector numbers its own replies: loss by direction from the start");
  reader.Flag("--clocks-synced", o.Stamp.ClocksSynced)
      .Help(
          "take one-way delays as valid: the two clocks agree (PTP); a reflector on this host, "
          "in any namespace, is told apart without it");
  // The reflector reports the DSCP it received and marks its reply as asked (the Class of
  // Service TLV).
  DeclareMarking(reader, o.Settings.Path, "255, so that the reflector's copy of it counts hops");
  DeclareCommon(reader, o);
  reader.Rule([&reader, &o] { return PingDestinationRule(reader, o); });
  reader.Rule([&reader, &o] {
    return reader.Given("--log") && o.Stamp.Log.empty() ? std::string("--log needs a file name")
                                                        : std::string();
  });
  reader.Rule([&reader, &o] {
    const auto least =
        static_cast<std::int32_t>(stamp::LeastSize({o.Settings.Path.Tos, o.Settings.Path.Ttl}));
    if (!reader.Given("--size") || o.Settings.Path.Tos < 0 || o.Stamp.Size >= least)
      return std::string();
    return "--size " + std::to_string(o.Stamp.Size) +
           " leaves no room for the Class of Service TLV that --dscp and --tos ask for: " +
           std::to_string(least) + " or more";
  });
}

}  // namespace quillmere::cli

namespace quillmere::cli {

void DeclareFloodPing(TOptionReader& reader, TOptions& o) {
  reader.Flag("--ping", o.Stamp.BesideFlood)
      .Help(
          "beside the flood, STAMP test packets to a reflector on the destination host "
          "(quillmere-cli reflect): the round trip at idle (1 s before the flood) and under load "
          "side by side in the summary");
  reader.Whole("--ping-rate", o.Stamp.FloodPingRate, 1, MaxPingRate)
      .Help("PPS", "test packets per second of --ping");
  reader.Whole("--ping-port", o.Stamp.FloodPingPort, 1, 65535)
      .Help("N", "the UDP port of the reflector of --ping");
}

std::string FloodPingRule(const TOptionReader& reader, TOptions& o) {
  for (const char* name : {"--ping-rate", "--ping-port"}) {
    if (reader.Given(name) && !o.Stamp.BesideFlood) return std::string(name) + " needs --ping";
  }
  if (!o.Stamp.BesideFlood) return {};
  // A reflector answers one host.
  if (std::string refusal = OneHostRule(o.Settings.DestAddr); !refusal.empty())
    return "--ping: " + refusal;
  o.Stamp.Dest = o.Settings.DestAddr;
  return {};
}

}  // namespace quillmere::cli
