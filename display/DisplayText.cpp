// SPDX-License-Identifier: MIT
#include "DisplayText.h"

#include "Figures.h"
#include "NumberFormat.h"

namespace quillmere {

std::string TwoDigits(std::int32_t n) {
  // Beyond 99 this keeps the low digits only, as the display always has.
  return std::to_string(static_cast<std::int64_t>(n) + 100).substr(1, 2);
}

std::string ElapsedText(std::int32_t seconds) {
  return TwoDigits(seconds / 60) + ":" + TwoDigits(seconds % 60);
}

std::string TxStatusText(double rate, std::string_view separator) {
  return FormatFixed(rate, 6, 4, separator) + " Mb/s";
}

std::string RxStatusText(double rate, double loss, std::string_view separator) {
  return FormatFixed(rate, 6, 4, separator) + " Mb/s   " + FormatFixed(loss, 5, 2, separator) +
         " %  Error";
}

std::string OfferedLoadText(std::int32_t frameSize, std::int32_t packetRate,
                            std::string_view separator) {
  if (packetRate == 0) return "Maxiumn Tx Rate";
  return FormatFixed(FramesMbps(packetRate, frameSize), 6, 4, separator) + " Mb/s";
}

}  // namespace quillmere
