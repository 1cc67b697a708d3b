#include "StampOptions.h"

#include <arpa/inet.h>

#include "IpAddress.h"
#include "MetricsAddress.h"
#include "Options.h"
#include "Settings.h"
#include "stamp/StampPacket.h"

namespace quillmere::cli {
namespace {

void DeclareCommon(TOptionReader& reader, TOptions& o) {
  reader.Whole("--port", o.Stamp.Port, 1, 65535);
  reader.Text("--local", o.Settings.LocalAddr);
  reader.Flag("--ptp", o.Stamp.Ptp);
  reader.Flag("--stateful", o.Stamp.Stateful);
  reader.Whole("--refresh", o.Settings.RefreshTime, MinRefreshTime, MaxRefreshTime);
  reader.Seconds("--duration", o.DurationSeconds);
  reader.Flag("--json", o.Json);
  reader.Checked("--metrics", o.MetricsAddress, ParseMetricsAddress, MetricsAddressRefusal);
  reader.Rule([&o] {
    // The address check of every front end; names, which would need a resolver, are refused.
    if (!IsValidIP(o.Settings.LocalAddr))
      return "--local must be an IPv4 address, not \"" + o.Settings.LocalAddr + "\"";
    return std::string();
  });
}

// A reflector answers one host, so it is one: never 0.0.0.0, a broadcast or a multicast address.
std::string PingDestinationRule(const TOptionReader& reader, const TOptions& o) {
  if (!reader.Given("--dest")) return "ping needs --dest ADDR, the reflector's address";
  const auto address = ParseIPv4(o.Stamp.Dest);
  if (!address) return "--dest must be an IPv4 address, not \"" + o.Stamp.Dest + "\"";
  const std::uint32_t host = ntohl(*address);
  if (host >> 24 == 0 || host >= 0xE0000000u)
    return "--dest must be one host's address, not " + o.Stamp.Dest;
  return {};
}

}  // namespace

void DeclareReflect(TOptionReader& reader, TOptions& o) {
  DeclareCommon(reader, o);
  reader.Whole("--max-rate", o.Stamp.MaxRate, 1, MaxStampRate);
}

void DeclarePing(TOptionReader& reader, TOptions& o) {
  DeclareCommon(reader, o);
  reader.Text("--dest", o.Stamp.Dest);
  reader.Whole("--rate", o.Stamp.Rate, 1, MaxPingRate);
  reader.Whole("--size", o.Stamp.Size, static_cast<std::int32_t>(stamp::PacketBase),
               static_cast<std::int32_t>(stamp::MaxPacketSize));
  reader.Text("--log", o.Stamp.Log);
  reader.Flag("--clocks-synced", o.Stamp.ClocksSynced);
  reader.Rule([&reader, &o] { return PingDestinationRule(reader, o); });
  reader.Rule([&reader, &o] {
    return reader.Given("--log") && o.Stamp.Log.empty() ? std::string("--log needs a file name")
                                                        : std::string();
  });
}

}  // namespace quillmere::cli
