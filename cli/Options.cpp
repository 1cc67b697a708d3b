#include "Options.h"

#include <charconv>
#include <cmath>

namespace quillmere::cli {
namespace {

constexpr double MaxDurationSeconds = 1e9;

TParsed Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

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
  // Bounded so that the deadline stays within the clock's range (about 292 years).
  if (!std::isfinite(value) || value <= 0 || value > MaxDurationSeconds) return std::nullopt;
  return value;
}

}  // namespace

const char* const Usage =
    "Usage:\n"
    "  quillmere-cli tx [--size BYTES] [--rate FPS] [--refresh SECONDS] [--local ADDR]\n"
    "                   [--dest ADDR] [--duration SECONDS] [--json]\n"
    "  quillmere-cli rx [--refresh SECONDS] [--local ADDR] [--duration SECONDS] [--json]\n"
    "  quillmere-cli info        the host's first IPv4 address and first adapter's MAC\n"
    "  quillmere-cli --version\n"
    "  quillmere-cli --help\n"
    "\n"
    "tx sends numbered test datagrams of BYTES-byte frames (54..1518, default 1518) at FPS\n"
    "frames per second (1..10000; 0, the default, as fast as the socket takes them) to UDP\n"
    "port 1500 at ADDR (default: the limited broadcast address 255.255.255.255).\n"
    "rx counts the datagrams that arrive on UDP port 1500 and shows the received rate and\n"
    "the share lost. Both print one line per measurement interval of SECONDS (1..60,\n"
    "default 1) until --duration has passed or they are interrupted (Ctrl-C, SIGTERM).\n";

TParsed ParseOptions(const std::vector<std::string>& args) {
  TOptions o;
  if (args.empty()) return Refuse("missing command (tx, rx, info, --version, --help)");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") return {o, {}};
  if (command == "--version") {
    o.Command = TCommand::Version;
  } else if (command == "info") {
    o.Command = TCommand::Info;
  } else if (command == "tx" || command == "rx") {
    o.Command = command == "tx" ? TCommand::Transmit : TCommand::Receive;
  } else {
    return Refuse("unknown command: " + command);
  }
  o.Settings.Transmit = o.Command == TCommand::Transmit;
  const bool measuring = o.Command == TCommand::Transmit || o.Command == TCommand::Receive;

  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "--help" || name == "-h") return {TOptions{}, {}};
    if (name == "--json" && measuring && !value) {
      o.Json = true;
      continue;
    }
    const bool txOnly = name == "--size" || name == "--rate" || name == "--dest";
    const bool known = txOnly || name == "--refresh" || name == "--local" || name == "--duration";
    if (!measuring || !known || (txOnly && !o.Settings.Transmit)) {
      return Refuse("unknown option for " + command + ": " + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) return Refuse("missing value for " + name);
      value = args[++i];
    }
    if (name == "--local") {
      o.Settings.LocalAddr = *value;
    } else if (name == "--dest") {
      o.Settings.DestAddr = *value;
    } else if (name == "--duration") {
      o.DurationSeconds = ReadSeconds(*value);
      if (!o.DurationSeconds)
        return Refuse("--duration needs a number of seconds above 0, at most 1e9");
    } else {
      const auto number = ReadInt(*value);
      if (!number) return Refuse(name + " needs a whole number, not " + *value);
      (name == "--size"   ? o.Settings.FrameSize
       : name == "--rate" ? o.Settings.PacketRate
                          : o.Settings.RefreshTime) = *number;
    }
  }
  if (measuring) {
    if (std::string error = CheckTestSettings(o.Settings); !error.empty()) return Refuse(error);
  }
  return {o, {}};
}

}  // namespace quillmere::cli
