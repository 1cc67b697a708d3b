// SPDX-License-Identifier: MIT
// The run's history as CSV text (no Qt).
#pragma once

#include <string>

#include "History.h"

namespace quillmere {

// A header line, then one line per interval: end time in seconds (three decimals), datagrams,
// rate in Mb/s and loss in percent in the status line's forms, always with '.' as the decimal
// separator whatever the locale, so that any program reads the file alike. The loss is empty
// for a transmit run. Lines end with "\n".
std::string HistoryCsv(const THistory& history);

}  // namespace quillmere
