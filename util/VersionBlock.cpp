// SPDX-License-Identifier: MIT
#include "VersionBlock.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quillmere {

namespace {

constexpr std::size_t HeaderSize = 6;
constexpr std::string_view RootKey = "VS_VERSION_INFO";

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

void PadTo4(std::vector<std::uint8_t>& out) { out.resize(Align4(out.size()), 0); }

void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t value) {
  if (value > 0xFFFF) throw std::length_error("version block node longer than 65535 bytes");
  out[at] = static_cast<std::uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t HighLow(std::uint16_t high, std::uint16_t low) {
  return static_cast<std::uint32_t>(high) << 16 | low;
}

void WriteNode(const TVersionNode& node, std::vector<std::uint8_t>& out) {
  PadTo4(out);
  const std::size_t start = out.size();
  std::string value = node.Value;
  if (node.Text) value.push_back('\0');
  out.resize(start + HeaderSize);
  PutU16(out, start + 2, value.size());
  PutU16(out, start + 4, node.Text ? 1 : 0);
  out.insert(out.end(), node.Key.begin(), node.Key.end());
  out.push_back(0);
  PadTo4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const TVersionNode& child : node.Children) WriteNode(child, out);
  PutU16(out, start, out.size() - start);
}

// One node of a block as offsets into it, every one checked against the bytes it may use.
struct TNodeView {
  std::size_t End = 0;
  std::size_t ChildrenBegin = 0;
  std::string_view Key;
  std::string_view Value;
};

std::size_t U16(std::span<const std::uint8_t> block, std::size_t at) {
  return block[at] | static_cast<std::size_t>(block[at + 1]) << 8;
}

std::string_view Bytes(std::span<const std::uint8_t> block, std::size_t begin, std::size_t end) {
  return {reinterpret_cast<const char*>(block.data()) + begin, end - begin};
}

// The node at offset at, which must end by limit.
std::optional<TNodeView> ParseNode(std::span<const std::uint8_t> block, std::size_t at,
                                   std::size_t limit) {
  if (at > limit || limit - at < HeaderSize) return std::nullopt;
  const std::size_t length = U16(block, at);
  if (length < HeaderSize || length > limit - at) return std::nullopt;
  TNodeView node;
  node.End = at + length;
  const std::size_t keyBegin = at + HeaderSize;
  const auto nul = std::find(block.begin() + keyBegin, block.begin() + node.End, 0);
  if (nul == block.begin() + node.End) return std::nullopt;
  const std::size_t keyEnd = nul - block.begin();
  node.Key = Bytes(block, keyBegin, keyEnd);
  const std::size_t valueBegin = Align4(keyEnd + 1);
  const std::size_t valueLength = U16(block, at + 2);
  if (valueBegin > node.End || valueLength > node.End - valueBegin) return std::nullopt;
  node.Value = Bytes(block, valueBegin, valueBegin + valueLength);
  node.ChildrenBegin = Align4(valueBegin + valueLength);
  return node;
}

// The child of parent under key; nothing when it is missing or a sibling before it is broken.
std::optional<TNodeView> FindChild(std::span<const std::uint8_t> block, const TNodeView& parent,
                                   std::string_view key) {
  for (std::size_t at = parent.ChildrenBegin; at < parent.End;) {
    const std::optional<TNodeView> child = ParseNode(block, at, parent.End);
    if (!child || child->Key == key) return child;
    at = Align4(child->End);
  }
  return std::nullopt;
}

}  // namespace

std::string FixedFileInfoBytes(const TFixedFileInfo& info) {
  std::string out;
  PutU32(out, 0xFEEF04BD);
  PutU32(out, 0x00010000);  // layout version 1.0
  PutU32(out, HighLow(info.FileVersion[0], info.FileVersion[1]));
  PutU32(out, HighLow(info.FileVersion[2], info.FileVersion[3]));
  PutU32(out, HighLow(info.ProductVersion[0], info.ProductVersion[1]));
  PutU32(out, HighLow(info.ProductVersion[2], info.ProductVersion[3]));
  PutU32(out, info.FlagsMask);
  PutU32(out, info.Flags);
  PutU32(out, info.OS);
  PutU32(out, info.FileType);
  PutU32(out, info.FileSubtype);
  PutU32(out, static_cast<std::uint32_t>(info.FileDate >> 32));
  PutU32(out, static_cast<std::uint32_t>(info.FileDate));
  return out;
}

std::vector<std::uint8_t> WriteVersionBlock(const TVersionNode& root) {
  std::vector<std::uint8_t> out;
  WriteNode(root, out);
  return out;
}

std::optional<std::string_view> QueryVersionValue(std::span<const std::uint8_t> block,
                                                  std::string_view path) {
  if (path.empty() || path.front() != '\\') return std::nullopt;
  std::optional<TNodeView> node = ParseNode(block, 0, block.size());
  if (!node || node->Key != RootKey) return std::nullopt;
  if (path.size() == 1) return node->Value;
  for (std::size_t begin = 1;;) {
    const std::size_t end = std::min(path.find('\\', begin), path.size());
    if (end == begin) return std::nullopt;
    node = FindChild(block, *node, path.substr(begin, end - begin));
    if (!node) return std::nullopt;
    if (end == path.size()) return node->Value;
    begin = end + 1;
  }
}

std::string FileVersionOfBlock(std::span<const std::uint8_t> block) {
  const std::optional<std::string_view> table =
      QueryVersionValue(block, "\\VarFileInfo\\Translation");
  if (!table || table->size() < 4) return {};
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>((*table)[at]) |
                                      static_cast<std::uint8_t>((*table)[at + 1]) << 8);
  };
  // Language in the high 16 bits, code page in the low 16: 0x0404, 950 gives "040403B6".
  char key[9];
  std::snprintf(key, sizeof key, "%08X", static_cast<unsigned>(HighLow(word(0), word(2))));
  const std::optional<std::string_view> value =
      QueryVersionValue(block, std::string("\\StringFileInfo\\") + key + "\\FileVersion");
  if (!value) return {};
  return std::string(value->substr(0, value->find('\0')));
}

}  // namespace quillmere
