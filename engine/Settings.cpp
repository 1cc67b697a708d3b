#include "Settings.h"

#include "IpAddress.h"

namespace quillmere {
namespace {

std::string RangeError(const char* name, std::int32_t value, std::int32_t min, std::int32_t max) {
  if (value >= min && value <= max) return {};
  return std::string(name) + " must be " + std::to_string(min) + ".." + std::to_string(max) +
         ", not " + std::to_string(value);
}

}  // namespace

std::string CheckTestSettings(const TTestSettings& s, std::int32_t maxRate) {
  if (!IsValidIP(s.LocalAddr)) return "Local IP Address Error";
  if (!IsValidIP(s.DestAddr)) return "Destination IP Address Error";
  std::string error = RangeError("Refresh Time", s.RefreshTime, MinRefreshTime, MaxRefreshTime);
  if (error.empty()) error = RangeError("Batch", s.Batch, MinBatch, MaxBatch);
  if (s.Transmit) {
    if (error.empty()) error = RangeError("Packet Size", s.FrameSize, MinFrameSize, MaxFrameSize);
    if (error.empty()) error = RangeError("Packet Rate", s.PacketRate, MinPacketRate, maxRate);
  }
  return error;
}

}  // namespace quillmere
