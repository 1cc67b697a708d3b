#include "Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "IpAddress.h"
#include "MetricsAddress.h"
#include "OptionReader.h"
#include "SearchOptions.h"

namespace quillmere::cli {
namespace {

TParsed Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

const char* const ReverseOptions[] = {"--size", "--rate", "--streams"};

namespace {

// What tx and rx share.
void DeclareMeasuring(TOptionReader& reader, TOptions& o) {
  reader.Whole("--refresh", o.Settings.RefreshTime, MinRefreshTime, MaxRefreshTime);
  reader.Text("--local", o.Settings.LocalAddr);
  reader.Seconds("--duration", o.DurationSeconds);
  reader.Flag("--json", o.Json);
  reader.Checked("--metrics", o.MetricsAddress, ParseMetricsAddress,
                 "--metrics needs ADDR:PORT, four decimal numbers 0..255 and a port 1..65535");
}

// Broadcast reaches every host on the segment: only when asked for, never by an empty text.
std::string DestinationRule(const TOptionReader& reader, TOptions& o) {
  const bool dest = reader.Given("--dest");
  if (o.Broadcast) {
    if (dest) return "give --dest or --broadcast, not both";
    o.Settings.DestAddr = "255.255.255.255";
    return {};
  }
  if (!dest && o.Agent.Agent) {
    o.Settings.DestAddr = o.Agent.Agent->substr(0, o.Agent.Agent->rfind(':'));
    return {};
  }
  if (!dest) return "tx needs --dest ADDR (or --broadcast for 255.255.255.255)";
  if (o.Settings.DestAddr.empty())
    return "--dest must be an address, not \"\" (--broadcast sends to 255.255.255.255)";
  return {};
}

// The faster paths' defaults, and the rate that --streams splits.
std::string PathRule(const TOptionReader& reader, TOptions& o) {
  TTestSettings& s = o.Settings;
  // With --gso alone, a call takes as many due datagrams as the kernel lets one buffer carry.
  if (s.Gso && !reader.Given("--batch")) s.Batch = MaxBatch;
  if (s.PacketRate > 0 && s.PacketRate < o.Streams) {
    return "--rate must be 0 or at least --streams (" + std::to_string(o.Streams) + "), not " +
           std::to_string(s.PacketRate);
  }
  return {};
}

void DeclareIdle(TOptionReader& reader, TOptions& o) {
  reader.Choice<TIdle>("--idle", o.Idle, {{"sleep", TIdle::Sleep}, {"spin", TIdle::Spin}});
}

void DeclareTransmit(TOptionReader& reader, TOptions& o) {
  reader.Whole("--size", o.Settings.FrameSize, MinFrameSize, MaxFrameSize);
  reader.Whole("--rate", o.Settings.PacketRate, MinPacketRate, MaxCliPacketRate);
  reader.Text("--dest", o.Settings.DestAddr);
  reader.Flag("--broadcast", o.Broadcast);
  reader.Whole("--batch", o.Settings.Batch, MinBatch, MaxBatch);
  reader.Flag("--gso", o.Settings.Gso);
  reader.Whole("--streams", o.Streams, 1, MaxStreams);
  DeclareIdle(reader, o);
  reader.Flag("--timestamps", o.Settings.Timestamps);
  DeclareMeasuring(reader, o);
  agent::DeclarePeer(reader, o.Agent, true);
  reader.Rule([&reader, &o] { return DestinationRule(reader, o); });
  reader.Rule([&reader, &o] { return PathRule(reader, o); });
}

void DeclareReceive(TOptionReader& reader, TOptions& o) {
  reader.Whole("--batch", o.Settings.Batch, MinBatch, MaxBatch);
  reader.Flag("--gro", o.Settings.Gro);
  reader.Flag("--report", o.Settings.Report);
  DeclareIdle(reader, o);
  DeclareMeasuring(reader, o);
  agent::DeclarePeer(reader, o.Agent);
  // What the agent sends with, in a reverse run (rx --agent).
  reader.Whole("--size", o.Settings.FrameSize, MinFrameSize, MaxFrameSize);
  reader.Whole("--rate", o.Settings.PacketRate, MinPacketRate, MaxCliPacketRate);
  reader.Whole("--streams", o.Streams, 1, MaxStreams);
  reader.Rule([&reader, &o] {
    for (const char* name : ReverseOptions) {
      if (reader.Given(name) && !o.Agent.Agent) return std::string(name) + " needs --agent";
    }
    return std::string();
  });
}

void DeclareSearch(TOptionReader& reader, TOptions& o) {
  reader.Text("--dest", o.Settings.DestAddr);
  reader.Text("--local", o.Settings.LocalAddr);
  reader.Whole("--refresh", o.Settings.RefreshTime, MinRefreshTime, MaxRefreshTime);
  reader.Flag("--json", o.Json);
  reader.Whole("--batch", o.Settings.Batch, MinBatch, MaxBatch);
  reader.Flag("--gso", o.Settings.Gso);
  DeclareSearchPlan(reader, o.Search);
  agent::DeclarePeer(reader, o.Agent);
  reader.Rule([&reader, &o] {
    // With an agent, the receiver is the agent's host unless told otherwise.
    if (o.Agent.Agent && !reader.Given("--dest"))
      o.Settings.DestAddr = o.Agent.Agent->substr(0, o.Agent.Agent->rfind(':'));
    return std::string();
  });
  reader.Rule([&reader, &o] { return PathRule(reader, o); });
}

void DeclareInfo(TOptionReader&, TOptions&) {}

void DeclareAgentCommand(TOptionReader& reader, TOptions& o) {
  agent::DeclareAgent(reader, o.Agent);
}

const struct {
  const char* Name;
  TCommand Command;
  void (*Declare)(TOptionReader&, TOptions&);
} Commands[] = {
    {"tx", TCommand::Transmit, DeclareTransmit},     {"rx", TCommand::Receive, DeclareReceive},
    {"search", TCommand::Search, DeclareSearch},     {"info", TCommand::Info, DeclareInfo},
    {"agent", TCommand::Agent, DeclareAgentCommand},
};

// An argument as an unknown option's name: without the value of the attached form.
std::string OptionName(std::string arg) {
  if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos)
    arg.resize(eq);
  return arg;
}

// CLI11's own order of work: the arguments reversed. "--name=" becomes "--name" and an empty
// value, since CLI11 would take the next argument as the value instead.
std::vector<std::string> ForCli11(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.find('=') == arg.size() - 1) {
      out.push_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(arg);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

const char* const Usage =
    "Usage:\n"
    "  quillmere-cli tx (--dest ADDR | --broadcast) [--size BYTES] [--rate FPS]\n"
    "                   [--refresh SECONDS] [--local ADDR] [--duration SECONDS] [--json]\n"
    "                   [--metrics ADDR:PORT] [--batch N] [--gso] [--streams N]\n"
    "                   [--idle sleep|spin] [--timestamps]\n"
    "                   [--agent ADDR[:PORT] [--key-file FILE] [--bidir]]\n"
    "  quillmere-cli rx [--refresh SECONDS] [--local ADDR] [--duration SECONDS] [--json]\n"
    "                   [--metrics ADDR:PORT] [--batch N] [--gro] [--idle sleep|spin]\n"
    "                   [--report] [--agent ADDR[:PORT] [--key-file FILE]\n"
    "                   [--size BYTES] [--rate FPS] [--streams N]]\n"
    "  quillmere-cli search --dest ADDR [--trial SECONDS] [--min FPS] [--max FPS]\n"
    "                   [--tolerance N] [--resolution R] [--sizes B,B,...] [--settle SECONDS]\n"
    "                   [--curve] [--burst] [--burst-repeat N] [--burst-max N]\n"
    "                   [--refresh SECONDS] [--local ADDR] [--json] [--batch N] [--gso]\n"
    "                   [--agent ADDR[:PORT] [--key-file FILE]]\n"
    "  quillmere-cli agent --key-file FILE [--listen ADDR:PORT] [--max-rate FPS]\n"
    "                   [--max-duration SECONDS] [--max-sessions N]\n"
    "  quillmere-cli agent --new-key FILE\n"
    "  quillmere-cli info        the host's first IPv4 address and first adapter's MAC\n"
    "  quillmere-cli --version\n"
    "  quillmere-cli --help\n"
    "\n"
    "tx sends numbered test datagrams of BYTES-byte frames (54..1518, default 1518) at FPS\n"
    "frames per second (1..100000000; 0, the default, as fast as the socket takes them) to UDP\n"
    "port 1500 at ADDR. --dest is required; the limited broadcast address, which reaches\n"
    "every host on the segment, only with --broadcast or --dest 255.255.255.255.\n"
    "rx counts the datagrams that arrive on UDP port 1500 and shows the received rate and\n"
    "the share lost. Both print one line per measurement interval of SECONDS (1..60,\n"
    "default 1) until they are interrupted (Ctrl-C, SIGTERM) or, with --duration, once that\n"
    "many seconds have passed (fractions allowed: 2.5).\n"
    "Whole numbers and seconds may carry one leading '+'; each option may be given once.\n"
    "--metrics serves the run's figures for Prometheus at http://ADDR:PORT/metrics.\n"
    "rx --batch takes up to N datagrams (1..1024, default 1) per system call (recvmmsg);\n"
    "--gro takes coalesced buffers (UDP_GRO) and counts every datagram in them (at most 16\n"
    "buffers a call); --idle sleep (the default) waits in poll while nothing arrives, spin\n"
    "keeps polling. At the end rx prints a summary of the run and of every sender.\n"
    "rx --report sends each sender a report of what arrived, for search.\n"
    "search finds the highest rate that loses at most N datagrams (--tolerance, default 0)\n"
    "in trials of SECONDS (--trial, default 10), by binary search between --min (default 1)\n"
    "and --max (default: the rate of a first trial at full speed) to R (--resolution, a share\n"
    "such as 0.1%, the default, or frames per second), settling --settle seconds (default 2)\n"
    "between trials, for each frame size of --sizes (default 1518; sizes below 54 count as\n"
    "54). --curve adds the loss at 100, 90, ... % of the maximum until two steps lose\n"
    "nothing; --burst the longest burst at full speed that loses nothing, searched\n"
    "--burst-repeat times (default 50) from --burst-max frames (default: 2 s at the maximum).\n"
    "It needs a receiver that reports: quillmere-cli rx --report, whose --refresh it shares.\n"
    "tx --batch N hands up to N due datagrams (1..1024, default 1) to the kernel in one call;\n"
    "--gso sends them as one buffer that the kernel or the device cuts into the same\n"
    "datagrams (UDP_SEGMENT; up to the kernel's limit, or N with --batch); where the kernel or\n"
    "the device refuses that, tx says why and exits 1. --streams N (1..64) sends from N\n"
    "threads, each its own socket, source port and numbering from 1, the rate split evenly;\n"
    "each line gives their sum. --idle sleep (the default) sleeps until the next datagram is\n"
    "due, spin keeps one processor busy. --timestamps writes each datagram's send time\n"
    "(nanoseconds of the monotonic clock, little-endian) in payload bytes 8..15 of frames of\n"
    "62 bytes and more. tx says once on stderr why the system refuses sends and counts them\n"
    "(JSON: refused); at the end it prints the last, shorter interval and a summary.\n"

    "search --batch and --gso choose the send path of its trials as for tx.\n"
    "tx, rx and search take --agent ADDR[:PORT] --key-file FILE to run the far end on a\n"
    "quillmere-cli agent there (its receiver for tx and search; for rx, its transmitter\n"
    "toward us, with --size, --rate and --streams); tx --bidir both directions at once.\n";

TParsed ParseOptions(const std::vector<std::string>& args) {
  if (args.empty()) return Refuse("missing command (tx, rx, search, info, --version, --help)");
  TOptions o;
  CLI::App app;
  app.set_help_flag("--help,-h");
  app.allow_extras();
  app.require_subcommand(0, 1);
  const CLI::Option* version = app.add_flag("--version");
  app.add_subcommand("help")->allow_extras();

  std::vector<std::unique_ptr<TOptionReader>> readers;
  for (const auto& c : Commands) {
    CLI::App* command = app.add_subcommand(c.Name);
    command->set_help_flag("--help,-h");
    command->allow_extras();
    readers.push_back(std::make_unique<TOptionReader>(*command));
    c.Declare(*readers.back(), o);
  }

  try {
    app.parse(ForCli11(args));
  } catch (const CLI::CallForHelp&) {
    return {TOptions{}, {}};
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string what = e.what();
    if (what.ends_with(" was given a disallowed flag override"))
      return Refuse("--" + what.substr(0, what.find(' ')) + " takes no value");
    // CLI11 takes the next argument as a value whatever it is: only the last can lack one.
    return Refuse("missing value for " + OptionName(args.back()));
  } catch (const CLI::ParseError& e) {
    return Refuse(e.what());
  }

  const std::vector<CLI::App*> chosen = app.get_subcommands();
  const std::vector<std::string> rest = app.remaining();
  if (version->count() != 0) {
    if (!rest.empty()) return Refuse("unknown option for --version: " + rest[0]);
    if (!chosen.empty()) return Refuse("unknown option for --version: " + chosen[0]->get_name());
    o.Command = TCommand::Version;
    return {o, {}};
  }
  if (!rest.empty()) return Refuse("unknown command: " + rest[0]);
  if (chosen.empty()) return Refuse("unknown command: " + args[0]);
  CLI::App& command = *chosen[0];
  if (command.get_name() == "help") return {TOptions{}, {}};
  if (const auto unknown = command.remaining(); !unknown.empty())
    return Refuse("unknown option for " + command.get_name() + ": " + OptionName(unknown[0]));

  for (std::size_t i = 0; i < std::size(Commands); ++i) {
    if (command.get_name() != Commands[i].Name) continue;
    o.Command = Commands[i].Command;
    if (std::string refusal = readers[i]->Read(); !refusal.empty()) return Refuse(refusal);
  }
  o.Settings.Transmit = o.Command == TCommand::Transmit || o.Command == TCommand::Search;
  if (o.Command == TCommand::Transmit || o.Command == TCommand::Receive) {
    // A receiver that sleeps while nothing arrives keeps up with the fastest sender all the
    // same; a transmitter that sleeps until the next datagram is due keeps its pace exactly.
    o.Settings.Idle = o.Idle.value_or(TIdle::Sleep);
  }
  if (o.Command == TCommand::Transmit || o.Command == TCommand::Receive ||
      o.Command == TCommand::Search) {
    const std::int32_t maxRate = o.Command == TCommand::Transmit ? MaxCliPacketRate : MaxPacketRate;
    if (std::string error = CheckTestSettings(o.Settings, maxRate); !error.empty())
      return Refuse(error);
  }
  if (o.Command == TCommand::Search) {
    // Reports come back from one receiver: its own address, never the broadcast one.
    const auto dest = ParseIPv4(o.Settings.DestAddr);
    if (!dest || *dest == 0 || *dest == 0xFFFFFFFFu)
      return Refuse("search needs --dest, the receiver's own address");
    if (std::string error = CheckSearchPlan(o.Search); !error.empty()) return Refuse(error);
  }
  return {o, {}};
}

}  // namespace quillmere::cli
