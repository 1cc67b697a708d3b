// SPDX-License-Identifier: MIT
#include "Settings.h"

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
  if (error.empty() && p.Tos != -1) error = RangeError("TOS", p.Tos, 0, 255);
  if (error.empty() && p.Ttl != -1) error = RangeError("TTL", p.Ttl, 1, 255);
  if (error.empty() && p.ExpectDscp != -1) error = RangeError("DSCP", p.ExpectDscp, 0, MaxDscp);
  if (!error.empty()) return error;
  if (!p.Interface.empty() && !IsValidInterfaceName(p.Interface)) return "Interface Name Error";
  if (!p.Group.empty() && !IsMulticastIP(p.Group)) return "Group Address Error";
  if (!p.Source.empty() && (p.Group.empty() || !ParseIPv4(p.Source) || IsMulticastIP(p.Source)))
    return "Source Address Error";
  return {};
}

}  // namespace

std::string CheckTestSettings(const TTestSettings& s, std::int32_t maxRate) {
  if (!IsValidIP(s.LocalAddr)) return "Local IP Address Error";
  if (!IsValidIP(s.DestAddr)) return "Destination IP Address Error";
  std::string error = RangeError("Refresh Time", s.RefreshTime, MinRefreshTime, MaxRefreshTime);
  if (error.empty()) error = RangeError("Batch", s.Batch, MinBatch, MaxBatch);
  if (error.empty()) error = CheckPath(s.Path);
  if (s.Transmit) {
    if (error.empty()) error = RangeError("Packet Size", s.FrameSize, MinFrameSize, MaxFrameSize);
    if (error.empty()) error = RangeError("Packet Rate", s.PacketRate, MinPacketRate, maxRate);
  }
  return error;
}

}  // namespace quillmere
