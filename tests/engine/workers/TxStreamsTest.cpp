// SPDX-License-Identifier: MIT
#include "workers/TxStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "FakeEnv.h"
#include "WaitUntil.h"

namespace quillmere {
namespace {

using std::chrono::milliseconds;

// The ports that the streams' own sockets bound, in order (the probe's come first).
std::vector<std::uint16_t> StreamPorts(const test::TFakeSockets& sockets, int streams) {
  std::vector<std::uint16_t> ports;
  for (const TSockAddress& a : sockets.Bound()) ports.push_back(a.Port());
  ports.erase(ports.begin(), ports.end() - streams);
  std::sort(ports.begin(), ports.end());
  return ports;
}

TEST(TxStreamsTest, StreamsBindConsecutiveSourcePorts) {
  for (const int streams : {1, 4}) {
    SCOPED_TRACE(streams);
    test::TFakeWorkerEnv fake;
    TTestSettings settings;
    settings.DestAddr = "127.0.0.1";
    settings.PacketRate = 100;
    TTxStreams run(settings, streams, fake.Env);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          const auto calls = fake.Sockets->CallNames();
          return std::count(calls.begin(), calls.end(), "Connect") == streams;
        },
        milliseconds(2000)));
    run.RequestStopWithLastInterval();
    ASSERT_TRUE(test::WaitUntil([&] { return run.Finished(); }, milliseconds(2000)));
    const std::vector<std::uint16_t> ports = StreamPorts(*fake.Sockets, streams);
    if (streams == 1) {
      EXPECT_EQ(ports, std::vector<std::uint16_t>{0});  // the system's choice, as ever
    } else {
      // The first the system chose for the probe (the fake's 40000), then the next ones.
      EXPECT_EQ(ports, (std::vector<std::uint16_t>{40000, 40001, 40002, 40003}));
    }
  }
}

}  // namespace
}  // namespace quillmere
