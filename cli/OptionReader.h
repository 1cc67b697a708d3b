// Declares a subcommand's options on CLI11 and reads their texts once the parse is done, so that
// every refused value gets one line of this tool's own that names the option.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace quillmere::cli {

class TOptionReader {
 public:
  explicit TOptionReader(CLI::App& command) : FCommand(command) {}
  TOptionReader(const TOptionReader&) = delete;
  TOptionReader& operator=(const TOptionReader&) = delete;

  // Each declaration binds an option to its target, which is written only when it is given.
  void Text(const std::string& name, std::string& into);
  void Whole(const std::string& name, std::int32_t& into);
  // Seconds above 0, at most 1e9 (so that a deadline stays within the clock's range).
  void Seconds(const std::string& name, std::optional<double>& into);
  void Flag(const std::string& name, bool& into);
  // A text that read turns into the form kept, or refuses (none) with the line refusal.
  void Checked(const std::string& name, std::optional<std::string>& into,
               std::function<std::optional<std::string>(const std::string&)> read,
               std::string refusal);

  // After the parse: reads the given options in the order declared; the first refusal, or empty.
  std::string Read() const;

 private:
  // The refusal of a given text, or empty when it was taken.
  using TRead = std::function<std::string(const std::string& text)>;

  void AddValue(const std::string& name, TRead read);

  struct TEntry {
    CLI::Option* Option;
    TRead ReadText;
  };

  CLI::App& FCommand;
  std::vector<TEntry> FEntries;
};

}  // namespace quillmere::cli
