// SPDX-License-Identifier: MIT
// The version block that every Quillmere executable carries in an ELF section of its own.
//
// The block keeps the shape of the classic version-information tree, with 8-bit texts. Every
// node, all numbers little-endian, starts on a 4-byte boundary of the block:
//   u16 length        bytes of the node, its children included
//   u16 value length  bytes of the value (a text value counts its terminating zero)
//   u16 type          0 binary value, 1 text value
//   key               8-bit text with a terminating zero, then zeros up to a 4-byte boundary
//   value             then zeros up to a 4-byte boundary
//   children          nodes, one after the other, each 4-byte aligned
// The root "VS_VERSION_INFO" holds the fixed information as its value and the children
// "StringFileInfo" (one table a translation key, each holding the text values) and
// "VarFileInfo" (the binary value "Translation": pairs of u16 language, u16 code page).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A macro, so that assembler text can take it in as a literal.
#define QUILLMERE_VERSION_SECTION ".qm_version"

namespace quillmere {

struct TVersionNode {
  std::string Key;
  bool Text = false;
  // The stored bytes; a text value gets its terminating zero on writing.
  std::string Value;
  std::vector<TVersionNode> Children;
};

// The fixed part of the block: the root node's binary value.
struct TFixedFileInfo {
  std::array<std::uint16_t, 4> FileVersion{};
  std::array<std::uint16_t, 4> ProductVersion{};
  std::uint32_t FlagsMask = 0;
  std::uint32_t Flags = 0;
  std::uint32_t OS = 0;
  std::uint32_t FileType = 0;
  std::uint32_t FileSubtype = 0;
  std::uint64_t FileDate = 0;
};

// The 52 bytes of the fixed information, signature 0xFEEF04BD first.
std::string FixedFileInfoBytes(const TFixedFileInfo& info);

// The bytes of the tree under root; throws std::length_error when a node outgrows 16 bits.
std::vector<std::uint8_t> WriteVersionBlock(const TVersionNode& root);

// The stored value at a path such as "\StringFileInfo\040403B6\FileVersion" (keys matched
// exactly, "\" alone is the root's value), or nothing when the path or the block is broken.
std::optional<std::string_view> QueryVersionValue(std::span<const std::uint8_t> block,
                                                  std::string_view path);

// The FileVersion text under the first translation of the block, up to its first zero byte;
// empty on any failure.
std::string FileVersionOfBlock(std::span<const std::uint8_t> block);

}  // namespace quillmere
