// SPDX-License-Identifier: MIT
// The fuzzer's bytes taken a field at a time; past the end every field reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::fuzz {

class TFuzzInput {
 public:
  TFuzzInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}

  bool Empty() const { return FAt >= FSize; }
  std::uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint64_t Long() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    return value;
  }
  // Up to `count` bytes, fewer at the end.
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    const std::size_t take = std::min(count, FSize - std::min(FAt, FSize));
    std::vector<std::uint8_t> bytes(FData + FAt, FData + FAt + take);
    FAt += take;
    return bytes;
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

// The bytes cut at each `separator`, as lines or arguments.
inline std::vector<std::string> Split(const std::uint8_t* data, std::size_t size, char separator) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<char>(data[i]) == separator) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  return parts;
}

}  // namespace quillmere::fuzz
