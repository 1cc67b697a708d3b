// SPDX-License-Identifier: MIT
// The texts of the window's display: status lines, elapsed time, offered load (no Qt).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {

// The second and third characters of the decimal text of n + 100 ("05" for 5 and for 105).
std::string TwoDigits(std::int32_t n);

// "mm:ss" of the elapsed seconds, each part in the two-digit form (6000 s gives "00:00").
std::string ElapsedText(std::int32_t seconds);

// "12.1440 Mb/s"
std::string TxStatusText(double rate, std::string_view separator);

// "9.5622 Mb/s   1.23 %  Error"
std::string RxStatusText(double rate, double loss, std::string_view separator);

// The load that frameSize bytes at packetRate frames per second offer: "121.4400 Mb/s", or
// "Maxiumn Tx Rate" for a rate of 0. The product is exact, so values typed beyond the fields'
// ranges still give the right figure.
std::string OfferedLoadText(std::int32_t frameSize, std::int32_t packetRate,
                            std::string_view separator);

}  // namespace quillmere
