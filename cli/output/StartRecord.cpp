// SPDX-License-Identifier: MIT
#include "output/StartRecord.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "options/CommandLine.h"

namespace quillmere::cli {

// Builds a run's opening JSON record: StartLine gathers the mode, version, time and settings into
// one object, and Rfc3339 supplies the time as UTC text.
std::string Rfc3339(TWallClock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // strftime has no field below a second, so the milliseconds go in at n, where its text ends:
  // 1500 ms since the epoch gives 1970-01-01T00:00:01, then .500Z.
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count() % 1000));
  return text;
}

std::string StartLine(const TOptions& options, const std::string& version,
                      TWallClock::time_point at) {
  // An ordered object keeps the keys as listed here, so mode and start lead the line.
  const nlohmann::ordered_json object = {{"mode", CommandName(options.Command)},
                                         {"start", true},
                                         {"version", version},
                                         {"time", Rfc3339(at)},
                                         {"settings", SettingsRecord(options)}};
  return object.dump() + "\n";
}

}  // namespace quillmere::cli
