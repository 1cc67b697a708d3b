// SPDX-License-Identifier: MIT
#include "VersionBlock.h"

#include <gtest/gtest.h>

#include <random>

#include "BlockFixtures.h"

namespace quillmere {
namespace {

using fixtures::Block;
using fixtures::Pairs;
using fixtures::TextValue;

std::span<const std::uint8_t> Span(const std::vector<std::uint8_t>& bytes) { return bytes; }

TEST(VersionBlock, WritesTheDocumentedLayout) {
  const std::vector<std::uint8_t> block =
      WriteVersionBlock({"VS_VERSION_INFO", false, "AB", {TextValue("K", "x")}});
  // Root: length 38, value 2 bytes, binary, key padded to 24, value padded to 28; then the child.
  const std::string expected(
      "\x26\x00\x02\x00\x00\x00"
      "VS_VERSION_INFO\x00\x00\x00"
      "AB\x00\x00"
      "\x0A\x00\x02\x00\x01\x00"
      "K\x00"
      "x\x00",
      38);
  EXPECT_EQ(std::string(block.begin(), block.end()), expected);
}

TEST(VersionBlock, QueriesPaths) {
  const std::vector<std::uint8_t> block = WriteVersionBlock(
      {"VS_VERSION_INFO", false, "AB", {TextValue("K", "x"), TextValue("L", "")}});
  const struct {
    const char* Path;
    std::optional<std::string_view> Value;
  } cases[] = {
      {"\\", "AB"},
      {"\\K", std::string_view("x\0", 2)},
      {"\\L", std::string_view("\0", 1)},
      {"\\M", {}},
      {"\\K\\", {}},
      {"\\\\K", {}},
      {"K", {}},
      {"", {}},
      {"\\K\\x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryVersionValue(Span(block), c.Path), c.Value) << c.Path;
}

TEST(VersionBlock, RefusesAnotherRootKey) {
  const std::vector<std::uint8_t> block = WriteVersionBlock({"VS_VERSION", false, "AB", {}});
  EXPECT_EQ(QueryVersionValue(Span(block), "\\"), std::nullopt);
}

std::vector<std::uint8_t> GoodBlock() {
  return Block(Pairs({{0x0404, 950}}), {{"040403B6", {TextValue("FileVersion", "2.0.0.2")}}});
}

TEST(VersionBlock, EveryCutOfTheBlockGivesTheEmptyText) {
  const std::vector<std::uint8_t> block = GoodBlock();
  ASSERT_EQ(FileVersionOfBlock(Span(block)), "2.0.0.2");
  for (std::size_t size = 0; size < block.size(); ++size) {
    const std::vector<std::uint8_t> cut(block.begin(), block.begin() + size);
    EXPECT_EQ(FileVersionOfBlock(Span(cut)), "") << size;
  }
}

// Damaged blocks: whatever comes back stays inside the block (the sanitizers watch the reads).
TEST(VersionBlock, SurvivesDamagedBytes) {
  const std::vector<std::uint8_t> good = GoodBlock();
  std::mt19937 random(20261220);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> block = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) block[random() % block.size()] = random() & 0xFF;
    if (round % 4 == 0) block.resize(random() % (block.size() + 1));
    EXPECT_LE(FileVersionOfBlock(Span(block)).size(), block.size());
  }
}

}  // namespace
}  // namespace quillmere
