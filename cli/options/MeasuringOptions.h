// SPDX-License-Identifier: MIT
// The options every measuring command shares: --refresh, --local, --duration, --json and
// --metrics.
#pragma once

#include "options/OptionReader.h"

namespace quillmere::cli {

struct TOptions;

void DeclareMeasuring(TOptionReader& reader, TOptions& options);

}  // namespace quillmere::cli
