// SPDX-License-Identifier: MIT
#include "rx/HeardOften.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillmere {
namespace {

TEST(HeardOftenTest, CountsEachSourceNeverBelowItsTrueCountAndHalvesEverySample) {
  THeardOften heard(1000);
  for (int i = 0; i < 10; ++i) heard.Add(7);
  for (int i = 0; i < 3; ++i) heard.Add(8);
  // Few sources share no counter in all four rows: their counts are exact.
  EXPECT_EQ(heard.Count(7), 10);
  EXPECT_EQ(heard.Count(8), 3);
  EXPECT_EQ(heard.Count(9), 0);
  // 986 more sources, heard once each: counters they share can only rise.
  for (std::uint64_t source = 100; source < 1086; ++source) heard.Add(source);
  EXPECT_GE(heard.Count(7), 10);
  EXPECT_GE(heard.Count(500), 1);
  // The thousandth addition halves them all: the recent past weighs most.
  heard.Add(7);
  EXPECT_LE(heard.Count(7), 6);
  EXPECT_GE(heard.Count(7), 5);
}

TEST(HeardOftenTest, ACountStopsAtItsLargestValue) {
  THeardOften heard(100000);
  for (int i = 0; i < 1000; ++i) heard.Add(42);
  EXPECT_EQ(heard.Count(42), 255);
}

}  // namespace
}  // namespace quillmere
