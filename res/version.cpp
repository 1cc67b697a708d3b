// SPDX-License-Identifier: MIT
// The version block of every Quillmere executable: its one source. At build time this program
// writes the block's bytes to the file named by its argument (layout: util/VersionBlock.h).
#include <cstdio>
#include <exception>
#include <fstream>
#include <utility>

#include "VersionBlock.h"
#include "VersionNumber.h"

namespace {

using quillmere::TVersionNode;

namespace version = quillmere::version;

constexpr quillmere::TFixedFileInfo Fixed{
    .FileVersion = {version::Major, version::Minor, version::Patch, version::Tweak},
    .ProductVersion = {version::Major, version::Minor, version::Patch, version::Tweak},
    .FlagsMask = 0x3F,
    .Flags = 0,
    .OS = 4,
    .FileType = 1,
    .FileSubtype = 0,
    .FileDate = 0,
};

// One translation: language 0x0404, code page 950; its string table has the key below.
constexpr std::uint16_t Language = 0x0404;
constexpr std::uint16_t CodePage = 950;
constexpr const char* StringTableKey = "040403B6";

// ProductVersion is a text of its own, not the project's version.
constexpr std::pair<const char*, const char*> Strings[] = {
    {"CompanyName", ""},      {"FileDescription", ""}, {"FileVersion", version::Text},
    {"InternalName", ""},     {"LegalCopyright", ""},  {"LegalTrademarks", ""},
    {"OriginalFilename", ""}, {"ProductName", ""},     {"ProductVersion", "1.0"},
    {"Comments", ""},
};

TVersionNode Block() {
  TVersionNode table{StringTableKey, true, {}, {}};
  for (const auto& [key, text] : Strings) table.Children.push_back({key, true, text, {}});
  const std::string translation{
      static_cast<char>(Language & 0xFF), static_cast<char>(Language >> 8),
      static_cast<char>(CodePage & 0xFF), static_cast<char>(CodePage >> 8)};
  return {"VS_VERSION_INFO",
          false,
          quillmere::FixedFileInfoBytes(Fixed),
          {{"StringFileInfo", true, {}, {std::move(table)}},
           {"VarFileInfo", true, {}, {{"Translation", false, translation, {}}}}}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    const std::vector<std::uint8_t> bytes = quillmere::WriteVersionBlock(Block());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
