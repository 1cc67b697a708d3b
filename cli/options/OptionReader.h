// SPDX-License-Identifier: MIT
// Declares a subcommand's options on CLI11 and reads their texts once the parse is done, so that
// every refused value gets one line of this tool's own that names the option.
//
// Numbers: a whole number is its decimal digits with at most one leading sign ("+5", "-1");
// seconds are a decimal number with at most one leading '+' ("2.5", "+1e2"). Nothing else may
// stand around them (no blanks). A refused value reads
//   --rate must be a whole number 0..10000, not "1e3"
// with the text exactly as given. An option given more than once is refused.
//
// The same declarations make the command's help, one line per option with its meaning, range
// and default, so that an option is described where it is declared.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

  // Each declaration binds an option to its target, which is written only when it is given,
  // and returns the reader, so that Help() and the like describe the option just declared.
  TOptionReader& Text(const std::string& name, std::string& into);
  // The range is the help's; the target's value now is its default.
  TOptionReader& Whole(const std::string& name, std::int32_t& into, std::int32_t min,
                       std::int32_t max);
  // Seconds above 0, at most 1e9 (so that a deadline stays within the clock's range).
  TOptionReader& Seconds(const std::string& name, std::optional<double>& into);
  TOptionReader& Flag(const std::string& name, bool& into);
  // One of the words of `choices`, kept as its value.
  template <class T>
  TOptionReader& Choice(const std::string& name, std::optional<T>& into,
                        std::vector<std::pair<std::string, T>> choices) {
    std::string words;
    for (std::size_t i = 0; i < choices.size(); ++i)
      words += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i].first;
    AddValue(name, [&into, name, words, choices = std::move(choices)](const std::string& text) {
      for (const auto& [word, value] : choices) {
        if (text == word) {
          into = value;
          return std::string();
        }
      }
      return name + " must be " + words + ", not \"" + text + "\"";
    });
    return Range(words);
  }
  // A text that read turns into the form kept, or refuses (none) with the line refusal.
  TOptionReader& Checked(const std::string& name, std::optional<std::string>& into,
                         std::function<std::optional<std::string>(const std::string&)> read,
                         std::string refusal);
  // A rule over several options, run once every given value has been taken: the refusal, or
  // empty.
  void Rule(std::function<std::string()> rule);

  bool Given(const std::string& name) const;

  // The refusal of a given text, or empty when it was taken.
  using TRead = std::function<std::string(const std::string& text)>;
  // An option whose text `read` takes in (a value of a command's own kind).
  TOptionReader& AddValue(const std::string& name, TRead read);

  // What the help says of the option declared last: its meaning, and for one that takes a value
  // the value's name in the help ("BYTES"); what it takes where the declaration cannot say
  // (a value of a command's own kind); its default where the declaration's is not the one
  // in effect (a rule's, or none: empty).
  TOptionReader& Help(std::string meaning);
  TOptionReader& Help(std::string value, std::string meaning);
  // The option declared last may stand without its value, which then reads as `word`
  // ("--timestamps" as "--timestamps monotonic"); the help shows the value in brackets.
  TOptionReader& Bare(std::string word);
  TOptionReader& Range(std::string range);
  TOptionReader& Default(std::string text);

  // After the parse: reads the given options in the order declared, then runs the rules; the
  // first refusal, or empty.
  std::string Read() const;

  // One line per option in the order declared: "  --size BYTES   <meaning> (<range>; default
  // <default>)", the meanings in one column.
  std::string HelpLines() const;
  // The options declared without a meaning (a help that would say nothing of them).
  std::vector<std::string> Unexplained() const;

 private:
  struct TEntry {
    std::string Name;
    CLI::Option* Option;
    TRead ReadText;
    bool TakesValue;
    std::string Value;  // its name in the help
    std::string Meaning;
    std::string Range;
    std::string Default;
    std::string Bare = {};  // what the option alone reads as; empty: it needs its value
  };

  TEntry& Last();

  CLI::App& FCommand;
  std::vector<TEntry> FEntries;
  std::vector<std::function<std::string()>> FRules;
};

}  // namespace quillmere::cli
