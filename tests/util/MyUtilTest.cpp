// SPDX-License-Identifier: MIT
#include "MyUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "BlockFixtures.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using fixtures::Block;
using fixtures::Pairs;
using fixtures::TextValue;

const std::string Section = QUILLMERE_VERSION_SECTION;

int RunBounded(const std::string& command) {
  return std::system(("timeout 60 " + command).c_str());
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReadFileVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Dir.Path.empty()); }

  // A copy of a small ELF program without the block, given these block bytes as its section.
  fs::path WithBlock(const std::string& name, const std::vector<std::uint8_t>& block) {
    const fs::path bytes = Dir.Path / (name + ".bin");
    const fs::path file = Dir.Path / name;
    fixtures::WriteFile(bytes, block.data(), block.size());
    EXPECT_EQ(RunBounded("objcopy --add-section " + Section + "=" + bytes.string() + " " +
                         QUILLMERE_PLAIN_ELF + " " + file.string()),
              0);
    return file;
  }

  fs::path Written(const std::string& name, const std::string& content) {
    const fs::path file = Dir.Path / name;
    fixtures::WriteFile(file, content.data(), content.size());
    return file;
  }

  fs::path Fifo() {
    const fs::path file = Dir.Path / "fifo";
    EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
    return file;
  }

  fixtures::TScratchDir Dir;
};

TEST_F(ReadFileVersionTest, ReadsTheFirstTranslationOnly) {
  const std::vector<TVersionNode> version = {TextValue("FileVersion", "3.1")};
  const std::vector<TVersionNode> other = {TextValue("ProductVersion", "3.1")};
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Block;
    std::string Expected;
  } cases[] = {
      {"project key", Block(Pairs({{0x0404, 950}}), {{"040403B6", version}}), "3.1"},
      {"key from the first pair",
       Block(Pairs({{0x0409, 0x04E4}}), {{"040403B6", other}, {"040904E4", version}}), "3.1"},
      {"later pair not tried",
       Block(Pairs({{0x0409, 0x04E4}, {0x0404, 950}}),
             {{"040904E4", other}, {"040403B6", version}}),
       ""},
      {"zero byte inside the value",
       Block(Pairs({{0x0404, 950}}),
             {{"040403B6", {TextValue("FileVersion", std::string("2.0\0.9", 6))}}}),
       "2.0"},
      {"table shorter than one pair",
       Block(Pairs({{0x0404, 950}}).substr(0, 3), {{"040403B6", version}}), ""},
      {"empty table", Block("", {{"040403B6", version}}), ""},
      {"no string table", Block(Pairs({{0x0404, 950}}), {}), ""},
      {"empty value", Block(Pairs({{0x0404, 950}}), {{"040403B6", {TextValue("FileVersion", "")}}}),
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ReadFileVersion(WithBlock("case" + std::to_string(n++), c.Block)), c.Expected)
        << c.Name;
  }
}

TEST_F(ReadFileVersionTest, GivesTheEmptyTextForFilesWithoutABlock) {
  const struct {
    const char* Name;
    std::string Path;
  } cases[] = {
      {"ELF without the section", QUILLMERE_PLAIN_ELF},
      {"missing file", (Dir.Path / "missing").string()},
      {"directory", Dir.Path.string()},
      {"empty file", Written("empty", "").string()},
      {"text file", Written("text", "FileVersion 2.0.0.2\n").string()},
      {"ELF magic only", Written("magic",
                                 "\x7f"
                                 "ELF\x02\x01\x01")
                             .string()},
      {"empty name", ""},
      {"FIFO without a writer", Fifo().string()},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadFileVersion(c.Path), "") << c.Name;
}

TEST_F(ReadFileVersionTest, SurvivesCutAndDamagedFiles) {
  const fs::path good = WithBlock(
      "good", Block(Pairs({{0x0404, 950}}), {{"040403B6", {TextValue("FileVersion", "2.0.0.2")}}}));
  ASSERT_EQ(ReadFileVersion(good.string()), "2.0.0.2");
  const std::string bytes = ReadAll(good);
  const fs::path file = Dir.Path / "damaged";
  for (const std::size_t size : {std::size_t{0}, std::size_t{4}, std::size_t{63}, std::size_t{64},
                                 bytes.size() / 2, bytes.size() - 1}) {
    fixtures::WriteFile(file, bytes.data(), size);
    EXPECT_EQ(ReadFileVersion(file.string()), "") << size;
  }
  std::mt19937 random(4);
  for (int round = 0; round < 300; ++round) {
    std::string damaged = bytes;
    // Aim at the ELF header and at the file's tail, where the section headers and the block lie.
    for (int i = 0; i < 8; ++i) {
      const std::size_t at = i % 2 == 0 ? random() % 64 : damaged.size() - 1 - random() % 1024;
      damaged[at] = static_cast<char>(random());
    }
    fixtures::WriteFile(file, damaged.data(), damaged.size());
    ReadFileVersion(file.string());
  }
}

// The programs themselves: the block that quillmere_add_version_block puts in.
TEST_F(ReadFileVersionTest, ReadsTheBuiltExecutable) {
  EXPECT_EQ(ReadFileVersion(QUILLMERE_VERSION_CARRIER), "2.0.0.2");
  const fs::path stripped = Dir.Path / "stripped";
  ASSERT_EQ(
      RunBounded("strip --strip-all -o " + stripped.string() + " " + QUILLMERE_VERSION_CARRIER), 0);
  EXPECT_EQ(ReadFileVersion(stripped.string()), "2.0.0.2");
}

TEST_F(ReadFileVersionTest, BuiltBlockHoldsTheWholeContent) {
  const fs::path raw = Dir.Path / "block";
  ASSERT_EQ(RunBounded("objcopy -O binary --only-section=" + Section + " " +
                       QUILLMERE_VERSION_CARRIER + " " + raw.string()),
            0);
  const std::string bytes = ReadAll(raw);
  const std::span<const std::uint8_t> block(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
  const std::string fixed(
      "\xBD\x04\xEF\xFE\x00\x00\x01\x00"   // signature, layout 1.0
      "\x00\x00\x02\x00\x02\x00\x00\x00"   // file version 2.0.0.2
      "\x00\x00\x02\x00\x02\x00\x00\x00"   // product version 2.0.0.2
      "\x3F\x00\x00\x00\x00\x00\x00\x00"   // flags mask, flags
      "\x04\x00\x00\x00\x01\x00\x00\x00"   // operating system, file type
      "\x00\x00\x00\x00"                   // subtype
      "\x00\x00\x00\x00\x00\x00\x00\x00",  // date
      52);
  const std::string table = "\\StringFileInfo\\040403B6\\";
  const struct {
    std::string Path;
    std::string Value;
  } cases[] = {
      {"\\", fixed},
      {"\\VarFileInfo\\Translation", Pairs({{0x0404, 0x03B6}})},
      {table + "FileVersion", std::string("2.0.0.2", 8)},
      {table + "ProductVersion", std::string("1.0", 4)},
      {table + "CompanyName", std::string(1, '\0')},
      {table + "FileDescription", std::string(1, '\0')},
      {table + "InternalName", std::string(1, '\0')},
      {table + "LegalTrademarks", std::string(1, '\0')},
      {table + "ProductName", std::string(1, '\0')},
      {table + "Comments", std::string(1, '\0')},
      {table + "LegalCopyright", std::string(1, '\0')},
      {table + "OriginalFilename", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryVersionValue(block, c.Path), std::optional<std::string_view>(c.Value)) << c.Path;
  }
}

}  // namespace
}  // namespace quillmere
