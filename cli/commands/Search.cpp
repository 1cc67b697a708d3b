// SPDX-License-Identifier: MIT
#include "commands/Search.h"

#include <chrono>
#include <cstdio>
#include <ostream>
#include <utility>

#include "MyUtil.h"
#include "output/SearchOutput.h"
#include "output/StartRecord.h"
#include "search/ReportedPath.h"

namespace quillmere::cli {

int Search(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env) {
  TPathCounts counts;
  const TPathFor pathFor = [&](std::int32_t size) {
    TTestSettings s = options.Settings;
    s.FrameSize = size;
    return std::make_unique<TReportedPath>(std::move(s), *env.Worker.Sockets, *env.Worker.Clock,
                                           env.Interrupted, &counts);
  };
  if (options.Json) out << StartLine(options, ReadFileVersion(env.SelfPath), TWallClock::now());
  const auto started = std::chrono::steady_clock::now();
  TSearchOutput output(out, options.Json);
  TSearchPlan plan = options.Search;
  if (!plan.MaxFps) plan.LinkMbps = LinkMbpsTowards(options.Settings, *env.Worker.Sockets);
  const TPlanResult result = RunSearchPlan(plan, pathFor, output);
  output.Table(result.Sizes);
  if (!options.Json) {
    char line[64];
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::snprintf(line, sizeof line, "done in %.1f s", took.count());
    out << line << std::endl;
  }
  if (counts.Ignored > 0)
    err << "quillmere-cli: ignored " << counts.Ignored
        << " reports of another trial or beyond what it sent" << std::endl;
  if (counts.Foreign > 0)
    err << "quillmere-cli: ignored " << counts.Foreign << " datagrams from others than the receiver"
        << std::endl;
  if (!result.Error.empty()) {
    err << "quillmere-cli: " << result.Error << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace quillmere::cli
