// SPDX-License-Identifier: MIT
#include "Settings.h"

#include <sys/socket.h>

#include "IpAddress.h"
#include "Marking.h"

namespace quillmere {
namespace {

std::string RangeError(const char* name, std::int32_t value, std::int32_t min, std::int32_t max) {
  if (value >= min && value <= max) return {};
  return std::string(name) + " must be " + std::to_string(min) + ".." + std::to_string(max) +
         ", not " + std::to_string(value);
}

// The path's choices: each either unset or within its range and form.
std::string CheckPath(const TPathSettings& p) {
  std::string error = RangeError("Port", p.Port, 1, 65535);
  if (error.empty() && p.SourcePort != 0) error = RangeError("Source Port", p.SourcePort, 1, 65535);
  if (error.empty() && p.Tos != -1) error = RangeError("TOS", p.Tos, 0, 255);
  if (error.empty() && p.Ttl != -1) error = RangeError("TTL", p.Ttl, 1, 255);
  if (error.empty() && p.ExpectDscp != -1) error = RangeError("DSCP", p.ExpectDscp, 0, MaxDscp);
  if (!error.empty()) return error;
  if (!p.Interface.empty() && !IsValidInterfaceName(p.Interface)) return "Interface Name Error";
  const bool v6 = p.Family != TFamily::Inet4 && IsMulticastIPv6(p.Group);
  if (!p.Group.empty() && !IsMulticastIP(p.Group) && !v6) return "Group Address Error";
  if (!p.Source.empty()) {
    const int family = FamilyOfText(p.Source);
    if (p.Group.empty() || family != FamilyOfText(p.Group) || IsMulticastIP(p.Source) ||
        IsMulticastIPv6(p.Source))
      return "Source Address Error";
  }
  return {};
}

// The window's (Inet4) take IPv4 texts alone; otherwise either family, the same for both.
std::string CheckAddressTexts(const TTestSettings& s) {
  if (s.Path.Family == TFamily::Inet4) {
    if (!IsValidIP(s.LocalAddr)) return "Local IP Address Error";
    if (!IsValidIP(s.DestAddr)) return "Destination IP Address Error";
    return {};
  }
  const int local = FamilyOfText(s.LocalAddr);
  const int dest = FamilyOfText(s.DestAddr);
  if (!s.LocalAddr.empty() && local == AF_UNSPEC) return "Local IP Address Error";
  if (!s.DestAddr.empty() && dest == AF_UNSPEC) return "Destination IP Address Error";
  const int group = FamilyOfText(s.Path.Group);
  for (const int family : {local, dest, group}) {
    const bool other = s.Path.Family == TFamily::Inet6 && family == AF_INET;
    if (other || (family != AF_UNSPEC && family != RunFamily(s))) return "Address Family Error";
  }
  return {};
}

}  // namespace

int RunFamily(const TTestSettings& s) {
  for (const std::string* text : {&s.DestAddr, &s.LocalAddr, &s.Path.Group}) {
    if (const int family = FamilyOfText(*text); family != AF_UNSPEC) return family;
  }
  if (s.Path.Family == TFamily::Inet6) return AF_INET6;
  // A transmitter without a destination sends to the IPv4 broadcast address.
  if (s.Path.Family == TFamily::Inet4 || s.Transmit) return AF_INET;
  return AF_UNSPEC;
}

int ReceiveFamily(const TPathSettings& path, const std::string& localAddr) {
  const int named = FamilyOfText(path.Group.empty() ? localAddr : path.Group);
  if (named != AF_UNSPEC) return named;
  return path.Family == TFamily::Inet4 ? AF_INET : AF_INET6;
}

std::string CheckTestSettings(const TTestSettings& s, std::int32_t maxRate) {
  if (std::string error = CheckAddressTexts(s); !error.empty()) return error;
  std::string error = RangeError("Refresh Time", s.RefreshTime, MinRefreshTime, MaxRefreshTime);
  if (error.empty()) error = RangeError("Batch", s.Batch, MinBatch, MaxBatch);
  if (error.empty()) error = CheckPath(s.Path);
  if (s.Transmit) {
    const std::int32_t least = RunFamily(s) == AF_INET6 ? MinFrameSizeIPv6 : MinFrameSize;
    if (error.empty()) error = RangeError("Packet Size", s.FrameSize, least, MaxFrameSize);
    if (error.empty()) error = RangeError("Packet Rate", s.PacketRate, MinPacketRate, maxRate);
    if (error.empty()) error = RangeError("Burst", s.BurstMs, MinBurstMs, MaxBurstMs);
  }
  return error;
}

}  // namespace quillmere
