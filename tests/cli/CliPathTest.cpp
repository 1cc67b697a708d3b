// SPDX-License-Identifier: MIT
// The marking and TTL options as the sending socket gets them (their refusals and the port's
// and group's addresses are in CliArgsTest's tables).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "FakeSockets.h"
#include "RunCli.h"

namespace quillmere::cli {
namespace {

using test::RunCli;
using test::TFakeRun;
using test::TOutcome;

TEST(CliPath, MarkingAndTtlReachTheSocket) {
  using O = std::vector<std::pair<TSendOption, int>>;
  const struct {
    std::vector<std::string> args;
    O options;
  } cases[] = {
      {{"--dscp", "EF"}, O{{TSendOption::Tos, 184}}},
      {{"--dscp", "af41"}, O{{TSendOption::Tos, 136}}},
      {{"--dscp", "63", "--ttl", "1"}, O{{TSendOption::Tos, 252}, {TSendOption::Ttl, 1}}},
      {{"--tos", "+185"}, O{{TSendOption::Tos, 185}}},
      {{"--ttl", "255"}, O{{TSendOption::Ttl, 255}}},
      {{}, O{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"tx", "--dest", "127.0.0.1", "--duration", "0.1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TFakeRun fake;
    const TOutcome r = RunCli(args, fake.Env, std::chrono::seconds(5));
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(fake.Sockets->SendOptions(), c.options);
  }
}

}  // namespace
}  // namespace quillmere::cli
