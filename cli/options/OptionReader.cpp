// SPDX-License-Identifier: MIT
#include "options/OptionReader.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace quillmere::cli {
namespace {

constexpr double MaxSeconds = 1e9;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The text after at most one leading '+', which must not be followed by another sign.
std::optional<std::string_view> Unsigned(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  return text;
}

std::optional<std::int64_t> ReadWhole(const std::string& text) {
  const auto rest = Unsigned(text);
  if (!rest || rest->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = rest->data() + rest->size();
  const auto [ptr, ec] = std::from_chars(rest->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> ReadSeconds(const std::string& text) {
  const auto rest = Unsigned(text);
  // from_chars reads "inf", "nan" and a leading '-' too; none of them is a duration.
  if (!rest || rest->empty() ||
      !(std::isdigit(static_cast<unsigned char>(rest->front())) || rest->front() == '.'))
    return std::nullopt;
  double value = 0;
  const char* end = rest->data() + rest->size();
  const auto [ptr, ec] = std::from_chars(rest->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (!(value > 0 && value <= MaxSeconds)) return std::nullopt;
  return value;
}

}  // namespace

TOptionReader& TOptionReader::AddValue(const std::string& name, TRead read) {
  // Every occurrence is kept, so that Read() can refuse a repeated option.
  CLI::Option* option =
      FCommand.add_option(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  FEntries.push_back({name, option, std::move(read), true, "VALUE", {}, {}, {}});
  return *this;
}

TOptionReader& TOptionReader::Text(const std::string& name, std::string& into) {
  AddValue(name, [&into](const std::string& text) {
    into = text;
    return std::string();
  });
  return Default(into);
}

TOptionReader& TOptionReader::Whole(const std::string& name, std::int32_t& into, std::int32_t min,
                                    std::int32_t max) {
  AddValue(name, [&into, name, min, max](const std::string& text) {
    const auto value = ReadWhole(text);
    if (!value || *value < min || *value > max) {
      return name + " must be a whole number " + std::to_string(min) + ".." + std::to_string(max) +
             ", not " + Quoted(text);
    }
    into = static_cast<std::int32_t>(*value);
    return std::string();
  });
  return Range(std::to_string(min) + ".." + std::to_string(max)).Default(std::to_string(into));
}

TOptionReader& TOptionReader::Seconds(const std::string& name, std::optional<double>& into) {
  AddValue(name, [&into, name](const std::string& text) {
    into = ReadSeconds(text);
    if (!into)
      return name + " must be a number of seconds above 0, at most 1e9, not " + Quoted(text);
    return std::string();
  });
  return Range("above 0, at most 1e9");
}

TOptionReader& TOptionReader::Checked(
    const std::string& name, std::optional<std::string>& into,
    std::function<std::optional<std::string>(const std::string&)> read, std::string refusal) {
  return AddValue(
      name, [&into, read = std::move(read), refusal = std::move(refusal)](const std::string& text) {
        into = read(text);
        return into ? std::string() : refusal + ", not " + Quoted(text);
      });
}

TOptionReader& TOptionReader::Flag(const std::string& name, bool& into) {
  CLI::Option* option = FCommand.add_flag(name)->disable_flag_override();
  const auto set = [&into](const std::string&) {
    into = true;
    return std::string();
  };
  FEntries.push_back({name, option, set, false, {}, {}, {}, {}});
  return *this;
}

TOptionReader::TEntry& TOptionReader::Last() { return FEntries.back(); }

TOptionReader& TOptionReader::Help(std::string meaning) {
  Last().Meaning = std::move(meaning);
  return *this;
}

TOptionReader& TOptionReader::Help(std::string value, std::string meaning) {
  Last().Value = std::move(value);
  return Help(std::move(meaning));
}

TOptionReader& TOptionReader::Bare(std::string word) {
  Last().Option->expected(0, 1);
  Last().Bare = std::move(word);
  return *this;
}

TOptionReader& TOptionReader::Range(std::string range) {
  Last().Range = std::move(range);
  return *this;
}

TOptionReader& TOptionReader::Default(std::string text) {
  Last().Default = std::move(text);
  return *this;
}

void TOptionReader::Rule(std::function<std::string()> rule) { FRules.push_back(std::move(rule)); }

bool TOptionReader::Given(const std::string& name) const { return FCommand.count(name) != 0; }

std::string TOptionReader::Read() const {
  for (const TEntry& entry : FEntries) {
    if (entry.Option->count() == 0) continue;
    if (entry.Option->count() > 1) return entry.Name + " is given more than once";
    const auto& texts = entry.Option->results();
    const std::string text = texts.empty() || texts.front().empty() ? entry.Bare : texts.front();
    if (std::string refusal = entry.ReadText(text); !refusal.empty()) return refusal;
  }
  for (const auto& rule : FRules) {
    if (std::string refusal = rule(); !refusal.empty()) return refusal;
  }
  return {};
}

std::string TOptionReader::HelpLines() const {
  constexpr std::size_t Column = 24;
  std::string lines;
  for (const TEntry& entry : FEntries) {
    const std::string value = entry.Bare.empty() ? entry.Value : "[" + entry.Value + "]";
    std::string line = "  " + entry.Name + (entry.TakesValue ? " " + value : "");
    line.resize(std::max(line.size() + 2, Column), ' ');
    line += entry.Meaning;
    std::string facts = entry.Range;
    if (!entry.Default.empty()) facts += (facts.empty() ? "" : "; ") + ("default " + entry.Default);
    if (!facts.empty()) line += " (" + facts + ")";
    lines += line + "\n";
  }
  return lines;
}

std::vector<std::string> TOptionReader::Unexplained() const {
  std::vector<std::string> names;
  for (const TEntry& entry : FEntries) {
    if (entry.Meaning.empty()) names.push_back(entry.Name);
  }
  return names;
}

}  // namespace quillmere::cli
