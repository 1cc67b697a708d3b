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
// and default, so that an option is described where it is declared; the start record, one key
// per option with its value in effect; and the reading of an agent's request, whose fields are
// the options that the command lets a request carry, each read by the option's own reader.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace quillmere::cli {

// How the start record shows a value whose default is the system's choice: none (null) for an
// empty text or a whole number below 0.
inline nlohmann::ordered_json TextOrNone(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}
inline nlohmann::ordered_json WholeOrNone(std::int32_t value) {
  return value < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
}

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
    AddValue(
        name,
        [&into, name, words, choices](const std::string& text) {
          for (const auto& [word, value] : choices) {
            if (text == word) {
              into = value;
              return std::string();
            }
          }
          return name + " must be " + words + ", not \"" + text + "\"";
        },
        [&into, choices] {
          for (const auto& [word, value] : choices) {
            if (into == value) return nlohmann::ordered_json(word);
          }
          return nlohmann::ordered_json();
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
  // The option's value in effect, as the start record shows it.
  using TShow = std::function<nlohmann::ordered_json()>;
  // An option whose text `read` takes in (a value of a command's own kind), and that `show`
  // shows.
  TOptionReader& AddValue(const std::string& name, TRead read, TShow show);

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
  // The key of the option declared last in the start record and in an agent's request: its
  // name without the dashes and with '-' as '_' ("--expect-dscp": "expect_dscp") unless given.
  TOptionReader& Key(std::string key);
  // What the start record shows of the option declared last: its value in effect once the rules
  // have run. Text, Whole, Seconds, Flag, Choice and Checked show their own target; a value of a
  // command's own kind, or one that a rule settles elsewhere, says here what it is.
  TOptionReader& Shows(TShow value);
  // An agent's request may carry the option declared last.
  TOptionReader& Carried();

  // A field of an agent's request in place of the option on a command line: a boolean for a
  // flag, a whole number, a number of seconds, or else a text (or a number, as its digits),
  // read by Read() as the option's own text. carriedOnly: the option must be one a request may
  // carry. The refusal, or empty.
  std::string Take(const std::string& key, const nlohmann::json& value, bool carriedOnly = true);

  // After the parse (or the fields taken): reads the given options in the order declared, then
  // runs the rules; the first refusal, or empty.
  std::string Read() const;

  // Every option with its value in effect, in the order declared: the start record's settings.
  nlohmann::ordered_json Record() const;
  // The keys of the options that an agent's request may carry.
  std::vector<std::string> CarriedKeys() const;

  // One line per option in the order declared: "  --size BYTES   <meaning> (<range>; default
  // <default>)", the meanings in one column.
  std::string HelpLines() const;

 private:
  // What a request's field must be for the option.
  enum class TKind { Flag, Whole, Seconds, Text };

  struct TEntry {
    std::string Name;
    CLI::Option* Option;
    TRead ReadText;
    TKind Kind;
    std::string Value;  // its name in the help
    std::string Meaning;
    std::string Range;
    std::string Default;
    std::string Bare = {};  // what the option alone reads as; empty: it needs its value
    std::string Key = {};
    TShow Show = {};
    bool Carried = false;
    std::optional<std::string> Taken = {};  // a request's field as the option's text
  };

  TEntry& Last();
  TOptionReader& Add(const std::string& name, TRead read, TShow show, TKind kind);
  const TEntry* Find(const std::string& name) const;

  CLI::App& FCommand;
  std::vector<TEntry> FEntries;
  std::vector<std::function<std::string()>> FRules;
};

}  // namespace quillmere::cli
