#include "OptionReader.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>

namespace quillmere::cli {
namespace {

constexpr double MaxSeconds = 1e9;

std::optional<std::int32_t> ReadInt(const std::string& text) {
  std::int32_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return value;
}

std::optional<double> ReadSeconds(const std::string& text) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0 || value > MaxSeconds) return std::nullopt;
  return value;
}

}  // namespace

void TOptionReader::AddValue(const std::string& name, TRead read) {
  // Every occurrence is kept, so that Read() sees what was given.
  CLI::Option* option =
      FCommand.add_option(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  FEntries.push_back({option, std::move(read)});
}

void TOptionReader::Text(const std::string& name, std::string& into) {
  AddValue(name, [&into](const std::string& text) {
    into = text;
    return std::string();
  });
}

void TOptionReader::Whole(const std::string& name, std::int32_t& into) {
  AddValue(name, [&into, name](const std::string& text) {
    const auto value = ReadInt(text);
    if (!value) return name + " needs a whole number, not " + text;
    into = *value;
    return std::string();
  });
}

void TOptionReader::Seconds(const std::string& name, std::optional<double>& into) {
  AddValue(name, [&into, name](const std::string& text) {
    into = ReadSeconds(text);
    if (!into) return name + " needs a number of seconds above 0, at most 1e9";
    return std::string();
  });
}

void TOptionReader::Checked(const std::string& name, std::optional<std::string>& into,
                            std::function<std::optional<std::string>(const std::string&)> read,
                            std::string refusal) {
  AddValue(name,
           [&into, read = std::move(read), refusal = std::move(refusal)](const std::string& text) {
             into = read(text);
             return into ? std::string() : refusal + ", not " + text;
           });
}

void TOptionReader::Flag(const std::string& name, bool& into) {
  CLI::Option* option = FCommand.add_flag(name)->disable_flag_override();
  FEntries.push_back({option, [&into](const std::string&) {
                        into = true;
                        return std::string();
                      }});
}

std::string TOptionReader::Read() const {
  for (const TEntry& entry : FEntries) {
    if (entry.Option->count() == 0) continue;
    const auto& texts = entry.Option->results();
    // A repeated option counts as its last occurrence.
    if (std::string refusal = entry.ReadText(texts.empty() ? std::string() : texts.back());
        !refusal.empty())
      return refusal;
  }
  return {};
}

}  // namespace quillmere::cli
