// SPDX-License-Identifier: MIT
#include "Marking.h"

#include <gtest/gtest.h>

#include <optional>

#include "IpAddress.h"

namespace quillmere {
namespace {

TEST(MarkingTest, DscpIsANumberOrAName) {
  const struct {
    const char* text;
    std::optional<std::int32_t> dscp;
  } cases[] = {
      {"0", 0},     {"46", 46},
      {"+46", 46},  {"63", 63},
      {"046", 46},  {"EF", 46},
      {"ef", 46},   {"VA", 44},
      {"CS0", 0},   {"cs1", 8},
      {"CS7", 56},  {"AF11", 10},
      {"AF13", 14}, {"Af21", 18},
      {"AF32", 28}, {"AF41", 34},
      {"AF43", 38}, {"64", {}},
      {"-1", {}},   {"", {}},
      {"+", {}},    {"++1", {}},
      {"0x2e", {}}, {"4 6", {}},
      {" 46", {}},  {"EF ", {}},
      {"CS8", {}},  {"AF14", {}},
      {"AF51", {}}, {"AF10", {}},
      {"E", {}},    {"EFF", {}},
      {"1e1", {}},  {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDscp(c.text), c.dscp);
  }
}

TEST(MarkingTest, EveryValueHasOneTextThatReadsBackAsIt) {
  EXPECT_EQ(DscpName(46), "EF");
  EXPECT_EQ(DscpName(8), "CS1");
  EXPECT_EQ(DscpName(0), "CS0");
  EXPECT_EQ(DscpName(5), "5");
  for (std::int32_t dscp = 0; dscp <= MaxDscp; ++dscp) EXPECT_EQ(ParseDscp(DscpName(dscp)), dscp);
}

TEST(MarkingTest, InterfaceNamesAndGroupsAsTheKernelTakesThem) {
  const struct {
    const char* name;
    bool valid;
  } names[] = {
      {"eth0", true}, {"qa-1.100", true},          {"a", true},    {"123456789012345", true},
      {"", false},    {"1234567890123456", false}, {".", false},   {"..", false},
      {"a/b", false}, {"eth0:1", false},           {"a b", false}, {"a\tb", false},
  };
  for (const auto& n : names) EXPECT_EQ(IsValidInterfaceName(n.name), n.valid) << n.name;
  const struct {
    const char* text;
    bool group;
  } groups[] = {
      {"224.0.0.0", true},
      {"239.1.2.3", true},
      {"239.255.255.255", true},
      {"223.255.255.255", false},
      {"240.0.0.1", false},
      {"10.0.0.1", false},
      {"", false},
      {"239.1.2", false},
      {"0239.1.2.3", true},
  };
  for (const auto& g : groups) EXPECT_EQ(IsMulticastIP(g.text), g.group) << g.text;
}

}  // namespace
}  // namespace quillmere
