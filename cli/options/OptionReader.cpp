// SPDX-License-Identifier: MIT
#include "options/OptionReader.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace quillmere::cli {
namespace {

// Turns each declaration into a CLI11 option plus an entry that holds how to read its text, show
// its value and describe it in the help. CLI11 matches names and collects raw texts; values are
// checked in Read(), which runs the given entries' readers and then the rules. Texts come from the
// parsed command line or from fields stored by Take(), and both routes end in the same readers, so
// they meet the same ranges and refusals. Readers and shows capture their targets by reference, so
// the targets must outlive them. Record() belongs after Read(), once the rules have settled the
// values.
constexpr double MaxSeconds = 1e9;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The text after at most one leading '+', which must not be followed by another sign.
std::optional<std::string_view> Unsigned(std::string_view text) {
  // from_chars takes a '-' but no '+', so the plus is removed here: "+5" goes on as "5". Without
  // the second check "+-5" would go on as "-5" and be read as a number.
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
  // Both tests are needed: ec catches text without digits and values beyond 64 bits, while ptr
  // catches leftovers, as in "1e3", where reading stops at the 'e' after a valid 1.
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
  // Zero is refused, 1e9 itself is taken; a number too large for a double has already failed
  // through ec.
  if (!(value > 0 && value <= MaxSeconds)) return std::nullopt;
  return value;
}

// "--expect-dscp": "expect_dscp".
std::string KeyOf(const std::string& name) {
  // The name must hold something besides dashes, or substr would throw.
  std::string key = name.substr(name.find_first_not_of('-'));
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

// A number as the text an option takes: the shortest that reads back as the same value.
std::string NumberText(const nlohmann::json& value) {
  // The unsigned test comes first because is_number_integer also holds for unsigned values, and
  // one above the signed 64-bit maximum would not survive the second conversion.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  // The shortest form of a double needs at most 24 characters, so 32 suffice; to_chars writes no
  // terminating zero, hence the end pointer in the return.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value.get<double>());
  return {text, written.ptr};
}

}  // namespace

TOptionReader& TOptionReader::Add(const std::string& name, TRead read, TShow show, TKind kind) {
  CLI::Option* option =
      kind == TKind::Flag
          ? FCommand.add_flag(name)->disable_flag_override()
          // Every occurrence is kept, so that Read() can refuse a repeated option.
          : FCommand.add_option(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The values follow the order of TEntry's fields; Carried and Taken keep their initial false and
  // none. A flag gets no value name, other kinds "VALUE" until Help() names one.
  FEntries.push_back({name,
                      option,
                      std::move(read),
                      kind,
                      kind == TKind::Flag ? "" : "VALUE",
                      {},
                      {},
                      {},
                      {},
                      KeyOf(name),
                      std::move(show)});
  return *this;
}

TOptionReader& TOptionReader::AddValue(const std::string& name, TRead read, TShow show) {
  return Add(name, std::move(read), std::move(show), TKind::Text);
}

TOptionReader& TOptionReader::Text(const std::string& name, std::string& into) {
  return AddValue(
             name,
             [&into](const std::string& text) {
               into = text;
               return std::string();
             },
             [&into] { return nlohmann::ordered_json(into); })
      .Default(into);
}

TOptionReader& TOptionReader::Whole(const std::string& name, std::int32_t& into, std::int32_t min,
                                    std::int32_t max) {
  // The text is read as 64 bits and narrowed only after the range check, so 3000000000 is refused
  // by the range instead of wrapping into it.
  Add(
      name,
      [&into, name, min, max](const std::string& text) {
        const auto value = ReadWhole(text);
        if (!value || *value < min || *value > max) {
          return name + " must be a whole number " + std::to_string(min) + ".." +
                 std::to_string(max) + ", not " + Quoted(text);
        }
        into = static_cast<std::int32_t>(*value);
        return std::string();
      },
      [&into] { return nlohmann::ordered_json(into); }, TKind::Whole);
  // Both calls act on the entry that Add has just appended. The default is taken from the target
  // now, so the target must hold it before the option is declared.
  return Range(std::to_string(min) + ".." + std::to_string(max)).Default(std::to_string(into));
}

TOptionReader& TOptionReader::Seconds(const std::string& name, std::optional<double>& into) {
  Add(
      name,
      [&into, name](const std::string& text) {
        // A refused text leaves the target at none, even if it held a value before.
        into = ReadSeconds(text);
        if (!into)
          return name + " must be a number of seconds above 0, at most 1e9, not " + Quoted(text);
        return std::string();
      },
      [&into] { return into ? nlohmann::ordered_json(*into) : nlohmann::ordered_json(); },
      TKind::Seconds);
  return Range("above 0, at most 1e9");
}

TOptionReader& TOptionReader::Checked(
    const std::string& name, std::optional<std::string>& into,
    std::function<std::optional<std::string>(const std::string&)> read, std::string refusal) {
  return AddValue(
      name,
      [&into, read = std::move(read), refusal = std::move(refusal)](const std::string& text) {
        into = read(text);
        return into ? std::string() : refusal + ", not " + Quoted(text);
      },
      [&into] { return into ? nlohmann::ordered_json(*into) : nlohmann::ordered_json(); });
}

// The reader ignores its text: being called at all means that the flag was given.
TOptionReader& TOptionReader::Flag(const std::string& name, bool& into) {
  return Add(
      name,
      [&into](const std::string&) {
        into = true;
        return std::string();
      },
      [&into] { return nlohmann::ordered_json(into); }, TKind::Flag);
}

// At least one option must have been declared. The reference is good only until the next
// declaration, which may move the entries.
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
  // Lets CLI11 accept the option without a value; Read() then puts the word in place of the empty
  // text.
  Last().Option->expected(0, 1);
  Last().Bare = std::move(word);
  return *this;
}

TOptionReader& TOptionReader::Range(std::string range) {
  Last().Range = std::move(range);
  return *this;
}

// Changes the help only; the target keeps its value.
TOptionReader& TOptionReader::Default(std::string text) {
  Last().Default = std::move(text);
  return *this;
}

TOptionReader& TOptionReader::Key(std::string key) {
  Last().Key = std::move(key);
  return *this;
}

TOptionReader& TOptionReader::Shows(TShow value) {
  Last().Show = std::move(value);
  return *this;
}

TOptionReader& TOptionReader::Carried() {
  Last().Carried = true;
  return *this;
}

void TOptionReader::Rule(std::function<std::string()> rule) { FRules.push_back(std::move(rule)); }

const TOptionReader::TEntry* TOptionReader::Find(const std::string& name) const {
  for (const TEntry& entry : FEntries) {
    if (entry.Name == name) return &entry;
  }
  return nullptr;
}

bool TOptionReader::Given(const std::string& name) const {
  const TEntry* entry = Find(name);
  // Covers both routes, the command line and a request. A flag sent as false leaves Taken at none
  // and so counts as not given.
  return FCommand.count(name) != 0 || (entry && entry->Taken);
}

std::string TOptionReader::Take(const std::string& key, const nlohmann::json& value,
                                bool carriedOnly) {
  const auto entry = std::find_if(FEntries.begin(), FEntries.end(),
                                  [&key](const TEntry& e) { return e.Key == key; });
  // A key that exists but may not be carried gets the same refusal as an unknown one.
  if (entry == FEntries.end() || (carriedOnly && !entry->Carried))
    return "a " + FCommand.get_name() + " request has no field \"" + key + "\"";
  const std::string field = "\"" + key + "\" must be ";
  switch (entry->Kind) {
    case TKind::Flag:
      if (!value.is_boolean()) return field + "true or false";
      // false: as if the flag were not given.
      if (value.get<bool>()) entry->Taken = std::string();
      return {};
    case TKind::Whole:
      // Only the JSON type is checked here: 5.0 is refused as a floating-point number, while 5
      // outside the option's range passes and is refused later by Read().
      if (!value.is_number_integer()) return field + "a whole number";
      break;
    case TKind::Seconds:
      if (!value.is_number()) return field + "a number of seconds";
      break;
    case TKind::Text:
      // A value of a command's own kind reads its text, and a number as its digits would.
      if (value.is_string()) {
        entry->Taken = value.get<std::string>();
        return {};
      }
      if (!value.is_number()) return field + "a text or a number";
      break;
  }
  // Numbers go back to text so that the option's own reader judges them: 2.5 becomes "2.5", and a
  // negative duration is refused there with the usual line.
  entry->Taken = NumberText(value);
  return {};
}

// Const for the reader itself, yet it writes the bound targets. It stops at the first refusal, and
// targets written before that keep their new values.
std::string TOptionReader::Read() const {
  for (const TEntry& entry : FEntries) {
    std::string text;
    // A request's field takes precedence over anything CLI11 parsed for the same option.
    if (entry.Taken) {
      text = entry.Taken->empty() ? entry.Bare : *entry.Taken;
    } else {
      if (entry.Option->count() == 0) continue;
      if (entry.Option->count() > 1) return entry.Name + " is given more than once";
      const auto& texts = entry.Option->results();
      // An option standing alone may yield no text or an empty one; both read as the Bare word,
      // which is itself empty where none was declared.
      text = texts.empty() || texts.front().empty() ? entry.Bare : texts.front();
    }
    if (std::string refusal = entry.ReadText(text); !refusal.empty()) return refusal;
  }
  // Rules run in the order they were added, and only once every given text was accepted, so they
  // can rely on targets that passed their readers.
  for (const auto& rule : FRules) {
    if (std::string refusal = rule(); !refusal.empty()) return refusal;
  }
  return {};
}

nlohmann::ordered_json TOptionReader::Record() const {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const TEntry& entry : FEntries) {
    // Should two entries share a key, the later value replaces the earlier one.
    record[entry.Key] = entry.Show();
  }
  return record;
}

std::vector<std::string> TOptionReader::CarriedKeys() const {
  std::vector<std::string> keys;
  for (const TEntry& entry : FEntries) {
    if (entry.Carried) keys.push_back(entry.Key);
  }
  return keys;
}

std::string TOptionReader::HelpLines() const {
  constexpr std::size_t Column = 24;
  std::string lines;
  for (const TEntry& entry : FEntries) {
    const std::string value = entry.Bare.empty() ? entry.Value : "[" + entry.Value + "]";
    std::string line = "  " + entry.Name + (entry.Kind != TKind::Flag ? " " + value : "");
    // Pads to the common column but keeps at least two blanks: "  --refresh SECONDS" has 19
    // characters and grows to 24, while a line of 30 grows to 32 and its meaning starts further
    // right.
    line.resize(std::max(line.size() + 2, Column), ' ');
    line += entry.Meaning;
    std::string facts = entry.Range;
    // The separator appears only when both parts exist: a range of "1..60" and a default of "10"
    // give "(1..60; default 10)", a default alone "(default 10)".
    if (!entry.Default.empty()) facts += (facts.empty() ? "" : "; ") + ("default " + entry.Default);
    if (!facts.empty()) line += " (" + facts + ")";
    lines += line + "\n";
  }
  return lines;
}

}  // namespace quillmere::cli
