// SPDX-License-Identifier: MIT
// Builders for version blocks of any shape, and a scratch directory for the files made of them.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "VersionBlock.h"

namespace quillmere::fixtures {

inline TVersionNode TextValue(std::string key, std::string text) {
  return {std::move(key), true, std::move(text), {}};
}

// The bytes of a translation table: u16 language, u16 code page, little-endian.
inline std::string Pairs(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> pairs) {
  std::string bytes;
  for (const auto& [language, codePage] : pairs) {
    for (const std::uint16_t word : {language, codePage}) {
      bytes.push_back(static_cast<char>(word & 0xFF));
      bytes.push_back(static_cast<char>(word >> 8));
    }
  }
  return bytes;
}

// A whole block: the translation table and the string tables (key, values) given.
inline std::vector<std::uint8_t> Block(
    std::string translation,
    std::vector<std::pair<std::string, std::vector<TVersionNode>>> tables) {
  TVersionNode strings{"StringFileInfo", true, {}, {}};
  for (auto& [key, values] : tables) strings.Children.push_back({key, true, {}, std::move(values)});
  const TVersionNode root{
      "VS_VERSION_INFO",
      false,
      FixedFileInfoBytes({}),
      {std::move(strings), {"VarFileInfo", true, {}, {{"Translation", false, translation, {}}}}}};
  return WriteVersionBlock(root);
}

inline void WriteFile(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A fresh directory, removed with everything in it when the test ends.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-util-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) Path = pattern;
  }
  ~TScratchDir() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  std::filesystem::path Path;
};

}  // namespace quillmere::fixtures
