// SPDX-License-Identifier: MIT
#include "stamp/StampTime.h"

#include <cmath>

namespace quillmere::stamp {
namespace {

constexpr std::int64_t Billion = 1000000000;
// Seconds from 1900 to 1970.
constexpr std::int64_t NtpToUnix = 2208988800;
constexpr std::uint64_t Era = std::uint64_t{1} << 32;

// Whole seconds and nanoseconds 0..999999999 of a count that may be negative.
void Split(std::int64_t ns, std::int64_t& seconds, std::int64_t& rest) {
  seconds = ns / Billion;
  rest = ns % Billion;
  if (rest < 0) {
    rest += Billion;
    --seconds;
  }
}

}  // namespace

std::uint64_t ToNtp(std::int64_t unixNs) {
  std::int64_t seconds, rest;
  Split(unixNs, seconds, rest);
  // Truncated, so that the reading's rounding gives the nanosecond back exactly.
  const std::uint64_t fraction = (static_cast<std::uint64_t>(rest) << 32) / Billion;
  const auto ntpSeconds = static_cast<std::uint32_t>(seconds + NtpToUnix);
  return std::uint64_t{ntpSeconds} << 32 | fraction;
}

std::int64_t FromNtp(std::uint64_t ntp) {
  const std::uint64_t ntpSeconds = ntp >> 32;
  const std::uint64_t fraction = ntp & 0xFFFFFFFFu;
  const std::int64_t era = (ntpSeconds & 0x80000000u) != 0 ? 0 : static_cast<std::int64_t>(Era);
  const std::int64_t seconds = static_cast<std::int64_t>(ntpSeconds) + era - NtpToUnix;
  const auto rest = static_cast<std::int64_t>((fraction * Billion + (Era >> 1)) >> 32);
  return seconds * Billion + rest;
}

std::uint64_t ToPtp(std::int64_t unixNs, std::int32_t taiOffset) {
  std::int64_t seconds, rest;
  Split(unixNs, seconds, rest);
  const auto taiSeconds = static_cast<std::uint32_t>(seconds + taiOffset);
  return std::uint64_t{taiSeconds} << 32 | static_cast<std::uint64_t>(rest);
}

std::int64_t FromPtp(std::uint64_t ptp, std::int32_t taiOffset) {
  const auto seconds = static_cast<std::int64_t>(ptp >> 32) - taiOffset;
  return seconds * Billion + static_cast<std::int64_t>(ptp & 0xFFFFFFFFu);
}

std::uint64_t ToStamp(TStampFormat format, std::int64_t unixNs, std::int32_t taiOffset) {
  return format == TStampFormat::Ptp ? ToPtp(unixNs, taiOffset) : ToNtp(unixNs);
}

std::int64_t FromStamp(TStampFormat format, std::uint64_t stamp, std::int32_t taiOffset) {
  return format == TStampFormat::Ptp ? FromPtp(stamp, taiOffset) : FromNtp(stamp);
}

std::uint16_t ErrorEstimate(const TClockState& clock, TStampFormat format) {
  // The error in units of 2^-32 s; Multiplier * 2^Scale of those must cover it.
  const double units = std::ldexp(clock.ErrorSeconds > 0 ? clock.ErrorSeconds : 0, 32);
  unsigned scale = 0;
  double multiplier = std::ceil(units);
  while (multiplier > 255 && scale < 63) {
    ++scale;
    multiplier = std::ceil(std::ldexp(units, -static_cast<int>(scale)));
  }
  if (multiplier > 255) multiplier = 255;
  if (multiplier < 1) multiplier = 1;
  const unsigned s = clock.Synchronised ? 0x8000u : 0;
  const unsigned z = format == TStampFormat::Ptp ? 0x4000u : 0;
  return static_cast<std::uint16_t>(s | z | scale << 8 | static_cast<unsigned>(multiplier));
}

TErrorReading ReadErrorEstimate(std::uint16_t field) {
  TErrorReading reading;
  reading.Synchronised = (field & 0x8000u) != 0;
  reading.Format = (field & 0x4000u) != 0 ? TStampFormat::Ptp : TStampFormat::Ntp;
  const int scale = field >> 8 & 0x3F;
  reading.Seconds = std::ldexp(static_cast<double>(field & 0xFFu), scale - 32);
  return reading;
}

}  // namespace quillmere::stamp
