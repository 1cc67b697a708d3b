// SPDX-License-Identifier: MIT
#include "options/MeasuringOptions.h"

#include "options/MetricsAddress.h"
#include "options/Options.h"

namespace quillmere::cli {

// Binds shared options to the caller's record by reference, so the record must outlive the
// reader's use of it; an agent's request may set only the interval and the duration.
void DeclareMeasuring(TOptionReader& reader, TOptions& o) {
  reader.Whole("--refresh", o.Settings.RefreshTime, MinRefreshTime, MaxRefreshTime)
      .Help("SECONDS", "measurement interval, one line each")
      .Carried();
  // With no address chosen the help says "any", and Shows replaces Text's own show so that the
  // start record has null, not "".
  reader.Text("--local", o.Settings.LocalAddr)
      .Help("ADDR", "the local address to bind")
      .Default("any")
      .Shows([&o] { return TextOrNone(o.Settings.LocalAddr); });
  reader.Seconds("--duration", o.DurationSeconds)
      .Help("SECONDS", "end after this long (fractions allowed: 2.5)")
      .Default("until interrupted")
      .Carried();
  reader.Flag("--json", o.Json).Help("one JSON object a line instead of text");
  reader.Checked("--metrics", o.MetricsAddress, ParseMetricsAddress, MetricsAddressRefusal)
      .Help("ADDR:PORT", "serve the run's figures for Prometheus at http://ADDR:PORT/metrics")
      .Range("port 1..65535");
}

}  // namespace quillmere::cli
