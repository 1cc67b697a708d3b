// SPDX-License-Identifier: MIT
#include "Settings.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

TTestSettings Tx(std::int32_t frameSize, std::int32_t packetRate, std::int32_t refreshTime,
                 std::string local = "", std::string dest = "127.0.0.1") {
  return {true, frameSize, packetRate, refreshTime, std::move(local), std::move(dest)};
}

TTestSettings Rx(std::int32_t refreshTime, std::string local = "", std::string dest = "") {
  return {false, 0, -1, refreshTime, std::move(local), std::move(dest)};
}

TEST(SettingsTest, CheckTestSettingsNamesTheFirstProblem) {
  const struct {
    TTestSettings settings;
    const char* error;
  } cases[] = {
      {TTestSettings{}, ""},
      {Tx(54, 0, 1), ""},
      {Tx(1518, 10000, 60), ""},
      {Rx(1), ""},
      {Rx(60, "127.0.0.1"), ""},
      {Tx(1518, 0, 1, "1.2.3"), "Local IP Address Error"},
      {Tx(1518, 0, 1, "1.2.3", "256.0.0.1"), "Local IP Address Error"},
      {Tx(1518, 0, 1, "", "256.0.0.1"), "Destination IP Address Error"},
      {Rx(1, "", "1..2.3"), "Destination IP Address Error"},
      {Tx(0, 0, 1, "x"), "Local IP Address Error"},
      {Tx(53, 0, 1), "Packet Size must be 54..1518, not 53"},
      {Tx(1519, 0, 1), "Packet Size must be 54..1518, not 1519"},
      {Tx(1518, -1, 1), "Packet Rate must be 0..10000, not -1"},
      {Tx(1518, 10001, 1), "Packet Rate must be 0..10000, not 10001"},
      {Tx(1518, 0, 0), "Refresh Time must be 1..60, not 0"},
      {Tx(1518, 0, 61), "Refresh Time must be 1..60, not 61"},
      {Rx(0), "Refresh Time must be 1..60, not 0"},
      {Rx(61), "Refresh Time must be 1..60, not 61"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckTestSettings(c.settings), c.error)
        << (c.settings.Transmit ? "tx " : "rx ") << c.settings.FrameSize << " "
        << c.settings.PacketRate << " " << c.settings.RefreshTime << " '" << c.settings.LocalAddr
        << "' '" << c.settings.DestAddr << "'";
  }
}

}  // namespace
}  // namespace quillmere
