// SPDX-License-Identifier: MIT
#include "options/Commands.h"

#include <sys/socket.h>

#include "IpAddress.h"
#include "WallClock.h"
#include "options/AddressOptions.h"
#include "options/AgentOptions.h"
#include "options/MeasuringOptions.h"
#include "options/MetricsAddress.h"
#include "options/PathOptions.h"
#include "options/SearchOptions.h"
#include "options/StampOptions.h"
#include "wire/Frame.h"
#include "workers/RxThreads.h"
#include "xdp/XdpPath.h"

namespace quillmere::cli {
namespace {

constexpr std::int32_t FullSpeedBatch = 32;  // due datagrams a call at full speed (sendmmsg)
// Datagrams a receive call takes at most (recvmmsg): whatever waits, up to this; one call that
// gets less than it asked for tells the receiver that the queue is empty.
constexpr std::int32_t ReceiveBatch = 32;
// rx's options that only a reverse run takes (rx --agent: what the agent sends with).
const char* const ReverseOptions[] = {"--size", "--rate", "--streams"};

// With an agent, our sender sends to the agent's host unless --dest says otherwise: true where
// that settled the destination.
bool DestinationOfTheAgent(const TOptionReader& reader, TOptions& o) {
  if (reader.Given("--dest") || !o.Agent.Agent) return false;
  o.Settings.DestAddr = HostText(ServiceAddressOf(*o.Agent.Agent).value_or(TSockAddress{}));
  return true;
}

// Broadcast reaches every host on the segment: only when asked for, never by an empty text.
std::string DestinationRule(const TOptionReader& reader, TOptions& o) {
  const bool dest = reader.Given("--dest");
  if (o.Broadcast) {
    if (dest) return "give --dest or --broadcast, not both";
    if (o.Inet6) return "--broadcast is IPv4's 255.255.255.255: IPv6 has no broadcast";
    o.Settings.DestAddr = "255.255.255.255";
    return {};
  }
  if (DestinationOfTheAgent(reader, o)) return {};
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
  // A paced run hands each millisecond's due datagrams to the kernel in one call: the same
  // datagrams at the same pace, for a fraction of the calls. --batch chooses for itself.
  if (s.PacketRate > 0 && !s.Gso && !reader.Given("--batch")) {
    s.Batch = MaxBatch;
    s.GsoWhereTaken = true;
  }
  // At full speed more is always due than a call takes: 32 a call send a third to a half more
  // than one a call, the same datagrams back to back, and keep a call short.
  if (s.PacketRate == 0 && !s.Gso && !reader.Given("--batch")) s.Batch = FullSpeedBatch;
  if (s.PacketRate > 0 && s.PacketRate < o.Streams) {
    return "--rate must be 0 or at least --streams (" + std::to_string(o.Streams) + "), not " +
           std::to_string(s.PacketRate);
  }
  return {};
}

// Realtime stamps carry their clock and host after them; TAI where this host keeps the offset.
// Once the family is known: its frame takes the stamp's room after its own headers.
std::string StampRule(TOptions& o) {
  TTestSettings& s = o.Settings;
  if (s.Timestamps != TStampScale::Utc) return {};
  const bool ipv6 = RunFamily(s) == AF_INET6;
  if (const std::int32_t least = SmallestFrame(ipv6, TPayloadUse::WallStamp); s.FrameSize < least) {
    return "--timestamps realtime needs --size " + std::to_string(least) + " or more" +
           (ipv6 ? " over IPv6" : "") + ", not " + std::to_string(s.FrameSize);
  }
  s.Timestamps = WallScaleOfThisHost();
  return {};
}

// The AF_XDP path: one sender or receiver, one datagram a frame, no agent. After the path's
// rules, whose defaults it overrides.
std::string XdpRule(TOptions& o) {
  if (!o.Xdp) return {};
  if (!XdpBuilt()) return XdpAbsentText;
  if (o.Settings.Gso || o.Settings.Gro) return "--xdp does not go with --gso or --gro";
  if (o.Streams > 1 || o.Threads > 1) return "--xdp does not go with --streams or --threads";
  if (o.Agent.Agent) return "--xdp does not go with --agent";
  o.Settings.Xdp = *o.Xdp;
  // Each frame is one datagram: no segmented buffers where the kernel would take them.
  o.Settings.GsoWhereTaken = false;
  return {};
}

// The start record shows how the path runs once it is set up ("native copy on eth0").
void DeclareXdp(TOptionReader& reader, TOptions& o) {
  reader.Choice<TXdp>("--xdp", o.Xdp, {{"copy", TXdp::Copy}, {"zerocopy", TXdp::ZeroCopy}})
      .Bare("copy")
      .Help("MODE",
            "frames through AF_XDP sockets of the interface instead of the stack's UDP path: "
            "copy mode, or the driver's zero-copy where it offers it; needs CAP_NET_ADMIN and "
            "CAP_NET_RAW (rx: CAP_BPF too)")
      .Default("off")
      .Shows([&o]() -> nlohmann::ordered_json {
        if (!o.XdpMode.empty()) return o.XdpMode;
        if (!o.Xdp) return nullptr;
        return *o.Xdp == TXdp::ZeroCopy ? "zerocopy" : "copy";
      });
}

nlohmann::ordered_json IdleName(TIdle idle) {
  return idle == TIdle::Sleep ? "sleep" : idle == TIdle::Hybrid ? "hybrid" : "spin";
}

TOptionReader& DeclareIdle(TOptionReader& reader, TOptions& o) {
  return reader.Choice<TIdle>("--idle", o.Idle, {{"sleep", TIdle::Sleep}, {"spin", TIdle::Spin}})
      .Default("sleep")
      .Shows([&o] { return IdleName(o.Settings.Idle); });
}

// The clock of the send stamps as it runs (realtime becomes TAI where this host keeps the
// offset); none without stamps.
nlohmann::ordered_json StampClockName(const std::optional<TStampScale>& scale) {
  if (!scale) return nullptr;
  switch (*scale) {
    case TStampScale::Utc:
      return "realtime";
    case TStampScale::Tai:
      return "tai";
    default:
      return "monotonic";
  }
}

// The test traffic's port, frame size, rate and streams: the same option for every command
// that takes it, with the meaning the command gives it.
void DeclarePort(TOptionReader& reader, TOptions& o, std::string meaning) {
  reader.Whole("--port", o.Settings.Path.Port, 1, 65535).Help("N", std::move(meaning)).Carried();
}

void DeclareFrames(TOptionReader& reader, TOptions& o, std::string size, std::string rate,
                   std::string streams) {
  reader.Whole("--size", o.Settings.FrameSize, MinFrameSize, MaxFrameSize)
      .Help("BYTES", std::move(size))
      .Carried();
  reader.Whole("--rate", o.Settings.PacketRate, MinPacketRate, MaxCliPacketRate)
      .Help("FPS", std::move(rate))
      .Carried();
  reader.Whole("--streams", o.Streams, 1, MaxStreams).Help("N", std::move(streams)).Carried();
}

// "0,2,4-7": CPU numbers and ranges, each below MaxCpu.
std::optional<std::vector<std::int32_t>> ReadCpus(const std::string& text) {
  std::vector<std::int32_t> cpus;
  std::size_t at = 0;
  const auto number = [&]() -> std::optional<std::int32_t> {
    std::size_t end = at;
    while (end < text.size() && end - at < 5 && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at) return std::nullopt;
    const int value = std::stoi(text.substr(at, end - at));
    at = end;
    if (value >= MaxCpu) return std::nullopt;
    return value;
  };
  for (;;) {
    const auto first = number();
    if (!first) return std::nullopt;
    std::int32_t last = *first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      const auto end = number();
      if (!end || *end < *first) return std::nullopt;
      last = *end;
    }
    for (std::int32_t cpu = *first; cpu <= last; ++cpu) cpus.push_back(cpu);
    if (at == text.size()) return cpus;
    if (text[at++] != ',') return std::nullopt;
  }
}

void DeclareReceiveThreads(TOptionReader& reader, TOptions& o) {
  reader
      .Choice<TIdle>("--idle", o.Idle,
                     {{"hybrid", TIdle::Hybrid}, {"sleep", TIdle::Sleep}, {"spin", TIdle::Spin}})
      .Default("hybrid")
      .Help("WORD",
            "when nothing waits: keep taking while datagrams come, sleep after a quiet spell "
            "(hybrid); sleep in poll at once; or spin")
      .Shows([&o] { return IdleName(o.Settings.Idle); });
  reader.Whole("--threads", o.Threads, 1, MaxReceiveThreads)
      .Help("N", "receive threads, each its own socket on the shared port (SO_REUSEPORT)");
  reader
      .Checked(
          "--cpus", o.CpuList,
          [&o](const std::string& text) -> std::optional<std::string> {
            auto cpus = ReadCpus(text);
            if (!cpus) return std::nullopt;
            o.Cpus = std::move(*cpus);
            return text;
          },
          "--cpus needs CPU numbers and ranges 0.." + std::to_string(MaxCpu - 1) +
              " such as 0,2,4-7")
      .Help("LIST", "the CPUs of the receive threads, in turn, such as 0,2,4-7")
      .Default("any");
}

// The send path of tx and of search's trials.
void DeclareSendPath(TOptionReader& reader, TOptions& o) {
  reader.Whole("--batch", o.Settings.Batch, MinBatch, MaxBatch)
      .Help("N", "due datagrams handed to the kernel in one call (sendmmsg)")
      .Default(std::to_string(FullSpeedBatch) +
               " at full speed; paced, or with --gso, as many as are due or one buffer carries")
      .Carried();
  reader.Flag("--gso", o.Settings.Gso)
      .Help(
          "hand each call's datagrams over as one buffer that the kernel or the device cuts "
          "(UDP_SEGMENT)")
      .Carried();
}

void DeclareTransmit(TOptionReader& reader, TOptions& o) {
  DeclareAddress(reader, "--dest", o.Settings.DestAddr)
      .Help("ADDR", "the receiver's address, IPv4 or IPv6; required, or --broadcast");
  reader.Flag("--broadcast", o.Broadcast)
      .Help("send to 255.255.255.255, which every host on the segment receives");
  DeclareFrames(reader, o,
                "Ethernet frame size; the UDP payload is " + std::to_string(FrameOverhead) +
                    " bytes less (IPv6: " + std::to_string(FrameOverheadIPv6) + ", from " +
                    std::to_string(SmallestFrame(true)) + ")",
                "frames per second; 0 as fast as the socket takes them",
                "senders, each its own thread, socket, source port and numbering; rate split");
  DeclareSendPath(reader, o);
  DeclareIdle(reader, o).Help(
      "WORD", "between datagrams: sleep until the next is due, or spin (one processor busy)");
  reader.Whole("--burst-ms", o.Settings.BurstMs, MinBurstMs, MaxBurstMs)
      .Help("MS",
            "paced: what is due leaves every MS milliseconds, --rate x MS / 1000 datagrams back "
            "to back a burst: less CPU, bursts MS times as long")
      .Carried();
  DeclareXdp(reader, o);
  reader
      .Choice<TStampScale>("--timestamps", o.Settings.Timestamps,
                           {{"monotonic", TStampScale::Monotonic}, {"realtime", TStampScale::Utc}})
      .Bare("monotonic")
      .Help("CLOCK",
            "each datagram's send time from payload byte 8: monotonic (frames of 62 bytes and "
            "more) for rx's jitter; realtime (68 and more; TAI where the system keeps its "
            "offset) for rx's one-way delay too")
      .Shows([&o] { return StampClockName(o.Settings.Timestamps); })
      .Carried();
  DeclareFloodPing(reader, o);
  DeclareTxPath(reader, o.Settings.Path);
  DeclareMeasuring(reader, o);
  DeclarePort(reader, o, "the UDP port of the test traffic: tx sends to it, rx receives on it");
  agent::DeclarePeer(reader, o.Agent, true);
  reader.Rule([&reader, &o] { return DestinationRule(reader, o); });
  DeclareFamily(reader, o, true);
  reader.Rule([&o] { return StampRule(o); });
  reader.Rule([&reader, &o] { return PathRule(reader, o); });
  reader.Rule([&reader, &o] { return FloodPingRule(reader, o); });
  reader.Rule([&o] { return XdpRule(o); });
}

void DeclareReceive(TOptionReader& reader, TOptions& o) {
  reader.Whole("--batch", o.Settings.Batch, MinBatch, MaxBatch)
      .Help("N", "datagrams per system call at most (recvmmsg); with --gro buffers, at most 16")
      .Default(std::to_string(ReceiveBatch))
      .Carried();
  reader.Rule([&reader, &o] {
    if (!reader.Given("--batch")) o.Settings.Batch = ReceiveBatch;
    return std::string();
  });
  reader.Flag("--gro", o.Settings.Gro)
      .Help("take coalesced buffers (UDP_GRO) and count every datagram in them")
      .Carried();
  reader.Flag("--report", o.Settings.Report)
      .Help("send each sender a report of what arrived, for search")
      .Carried();
  reader.Flag("--quiet", o.Quiet).Help("no interval lines: only warnings and the summary");
  reader.Flag("--clocks-synced", o.Settings.ClocksSynced)
      .Help(
          "the senders' clocks and ours are kept synchronised (PTP, chrony): their realtime "
          "stamps give a one-way delay (without: only a sender on this host's)");
  DeclareReceiveThreads(reader, o);
  DeclareRxPath(reader, o.Settings.Path);
  DeclareXdp(reader, o);
  DeclareMeasuring(reader, o);
  DeclarePort(reader, o, "the UDP port of the test traffic: tx sends to it, rx receives on it");
  agent::DeclarePeer(reader, o.Agent);
  // What the agent sends toward us in a reverse run (rx --agent).
  DeclareFrames(reader, o, "with --agent: the frame size the agent sends",
                "with --agent: frames per second the agent sends; 0 as fast as it can",
                "with --agent: the agent's senders, each its own numbering");
  reader.Rule([&o] { return XdpRule(o); });
  DeclareFamily(reader, o, false);
  reader.Rule([&reader, &o] {
    for (const char* name : ReverseOptions) {
      if (reader.Given(name) && !o.Agent.Agent) return std::string(name) + " needs --agent";
    }
    // A run with an agent pairs every interval line with the agent's.
    if (o.Quiet && o.Agent.Agent) return std::string("--quiet does not go with --agent");
    // The agent sends to the address of our control connection, never to a group.
    if (reader.Given("--group") && o.Agent.Agent)
      return std::string("--group does not go with --agent: the agent sends to this host only");
    return std::string();
  });
}

void DeclareSearch(TOptionReader& reader, TOptions& o) {
  DeclareAddress(reader, "--dest", o.Settings.DestAddr)
      .Help("ADDR", "the receiver's own address, IPv4 or IPv6, where rx --report runs; required");
  DeclareAddress(reader, "--local", o.Settings.LocalAddr)
      .Help("ADDR", "the local address to bind, of --dest's family")
      .Default("any");
  reader.Whole("--refresh", o.Settings.RefreshTime, MinRefreshTime, MaxRefreshTime)
      .Help("SECONDS", "the receiver's --refresh, at which its reports come");
  DeclarePort(reader, o, "the UDP port of the test traffic and of the receiver's reports");
  reader.Flag("--json", o.Json).Help("one JSON object a line instead of text");
  DeclareSendPath(reader, o);
  DeclareSearchPlan(reader, o.Search);
  agent::DeclarePeer(reader, o.Agent);
  reader.Rule([&reader, &o] {
    DestinationOfTheAgent(reader, o);
    return std::string();
  });
  DeclareFamily(reader, o, true);
  reader.Rule([&reader, &o] { return PathRule(reader, o); });
}

void DeclareInfo(TOptionReader& reader, TOptions& o) {
  DeclareInterface(reader, o.Settings.Path.Interface)
      .Help("IF", "IF's index, state, first IPv4 address and MAC instead")
      .Default("the first adapter's");
  reader.Flag("--json", o.Json).Help("one JSON object instead of the two lines");
}

void DeclareAgentCommand(TOptionReader& reader, TOptions& o) {
  agent::DeclareAgent(reader, o.Agent);
  DeclareMetrics(reader, o).Help(
      "ADDR:PORT", "with --mesh: serve its results for Prometheus at http://ADDR:PORT/metrics");
  reader.Rule([&reader, &o] {
    if (reader.Given("--metrics") && !o.Agent.Mesh) return std::string("--metrics needs --mesh");
    if (o.Agent.Mesh && o.Agent.NewKey) return std::string("--mesh does not go with --new-key");
    return std::string();
  });
}

std::string TransmitRules(TOptions& o) {
  o.Settings.Transmit = true;
  // A transmitter that sleeps until the next datagram is due keeps its pace exactly.
  o.Settings.Idle = o.Idle.value_or(TIdle::Sleep);
  return CheckTestSettings(o.Settings, MaxCliPacketRate);
}

std::string ReceiveRules(TOptions& o) {
  o.Settings.Transmit = false;
  // A receiver that sleeps only after a quiet spell keeps up with the fastest sender and costs
  // it no wake-ups.
  o.Settings.Idle = o.Idle.value_or(TIdle::Hybrid);
  // A stream's edges: its closing datagram, the numbers lost before its first arrival.
  o.Settings.StreamEdges = true;
  return CheckTestSettings(o.Settings, MaxPacketRate);
}

std::string SearchRules(TOptions& o) {
  o.Settings.Transmit = true;
  if (std::string error = CheckTestSettings(o.Settings, MaxPacketRate); !error.empty())
    return error;
  // Reports come back from one receiver: its own address, never a broadcast or group one.
  const std::string& text = o.Settings.DestAddr;
  const auto dest = ParseIPv4(text);
  const auto dest6 = ReadIPv6(text);
  const bool v4 = dest && *dest != 0 && *dest != 0xFFFFFFFFu && !IsMulticastAddress(*dest);
  const bool v6 = dest6 && !IN6_IS_ADDR_UNSPECIFIED(&dest6->Address) && !IsMulticastIPv6(text);
  if (!v4 && !v6) return "search needs --dest, the receiver's own address";
  o.Search.Sizes = SearchedSizes(o.Search.Sizes, RunFamily(o.Settings) == AF_INET6);
  return CheckSearchPlan(o.Search, o.Settings.RefreshTime);
}

// The STAMP commands check their options as they read them.
std::string StampRules(TOptions& o) {
  o.Settings.Transmit = false;
  return {};
}

std::string InfoRules(TOptions& o) {
  o.Settings.Transmit = false;
  return {};
}

std::string AgentRules(TOptions& o) { return InfoRules(o); }

const TCommandEntry Table[] = {
    {"tx", TCommand::Transmit, DeclareTransmit, TransmitRules,
     "(--dest ADDR | --broadcast) [OPTION]...",
     "send numbered test datagrams to UDP port 1500 (or --port) of a receiver or group",
     "tx prints one line per measurement interval, the sent rate, until it is interrupted\n"
     "(Ctrl-C, SIGTERM) or --duration has passed; then the last, shorter interval and a\n"
     "summary. The limited broadcast address, which reaches every host on the segment, only\n"
     "with --broadcast or --dest 255.255.255.255. --timestamps writes nanoseconds of the\n"
     "monotonic clock, little-endian. Where the kernel or the device refuses --gso, tx says\n"
     "why and exits 1. tx says once on stderr why the system refuses sends and counts them\n"
     "(JSON: refused). A paced run without --batch and --gso hands each millisecond's due\n"
     "datagrams over in one call: as one buffer (UDP_SEGMENT) where the kernel cuts it before\n"
     "the sending device, else in a batch; lines and summary name the path (single, batch,\n"
     "gso). A multicast group as --dest (224.0.0.0..239.255.255.255) gets TTL 1 unless\n"
     "--ttl says otherwise, so that its stream stays on the segment; where no route leads to\n"
     "the group, tx says why and exits 1. An --interface that does not exist or is down ends\n"
     "the run (exit 1).\n"},
    {"rx", TCommand::Receive, DeclareReceive, ReceiveRules, "[OPTION]...",
     "count the test datagrams that arrive on UDP port 1500 (or --port): rate and loss",
     "rx prints one line per measurement interval, the received rate and the share lost\n"
     "(\"9.5622 Mb/s   1.23 %  Error\": the word is the window's, not a fault), until it is\n"
     "interrupted (Ctrl-C, SIGTERM) or --duration has passed; then a summary of the run and\n"
     "of every sender; with --quiet only the summary, for a standing receiver's journal.\n"
     "UDP port 1500 (or --port) must pass the firewall. With --threads N the kernel keeps\n"
     "every sender on one of the N sockets; lines and summary give their sum. Only sockets\n"
     "of the same user may share the port; a second receiver is refused. With --ip-fields or\n"
     "--expect-dscp the JSON of each sender lists the DSCP, ECN and TTL values that arrived\n"
     "(\"dscp\":[46],\"ecn\":[0],\"ttl\":[63]) and the text line says what datagrams were\n"
     "remarked to (\"remarked to CS1\").\n"},
    {"search", TCommand::Search, DeclareSearch, SearchRules, "--dest ADDR [OPTION]...",
     "find the highest rate that a path carries without loss",
     "search finds, for each frame size, the highest rate that loses at most --tolerance\n"
     "datagrams in a trial, by binary search between --min and --max to --resolution.\n"
     "--curve and --burst add the loss curve and the longest lossless burst. It needs a\n"
     "receiver that reports: quillmere-cli rx --report, whose --refresh it shares.\n"},
    {"reflect", TCommand::Reflect, DeclareReflect, StampRules, "[OPTION]...",
     "answer STAMP test packets (RFC 8762) on UDP port 862, as a Session-Reflector",
     "reflect answers each well-formed test packet with one of the same size to its sender,\n"
     "stamped by the kernel at receive and just before the send; --stateful numbers each\n"
     "sender's packets itself, so that ping tells the loss of each direction apart. It answers\n"
     "only unicast senders on ports other than 862, at most --max-rate replies a second in\n"
     "all, and counts per interval what it reflected, refused and found malformed. Port 862\n"
     "needs root or CAP_NET_BIND_SERVICE.\n"},
    {"ping", TCommand::Ping, DeclarePing, StampRules, "--dest ADDR [OPTION]...",
     "round-trip and one-way delay, jitter and loss against a STAMP reflector",
     "ping sends STAMP test packets (RFC 8762) to a reflector (a router, a switch or\n"
     "quillmere-cli reflect) and prints per interval and at the end the round trip without\n"
     "the reflector's residence (min, median, p90, p99, p99.9, max, mean), the one-way delays\n"
     "where the clocks compare (both synchronised, the loopback, or --clocks-synced), IPDV,\n"
     "jitter, loss (by direction with a stateful reflector), duplicates and reordering. It\n"
     "waits up to a second for the last replies and exits 1 when none came.\n"},
    {"info", TCommand::Info, DeclareInfo, InfoRules, "",
     "the host's first IPv4 address and first adapter's MAC",
     "info prints \"Local IP: ADDR\" and \"MAC: 02-1B-00-A0-FF-07\", or in place of either the\n"
     "window's \"Get IP Error\" or \"Get MAC Error\", with the reason on stderr and exit code "
     "1. With --json: {\"mode\":\"info\",\"local_ip\":ADDR,\"mac\":MAC}, a failed lookup null\n"
     "with its error text beside it (\"mac_error\").\n"},
    {"agent", TCommand::Agent, DeclareAgentCommand, AgentRules,
     "--key-file FILE [OPTION]... | --new-key FILE",
     "serve the far end of tests started from another host",
     "agent accepts control connections on TCP. A client proves that it holds the key (and\n"
     "the agent that it does) before any request is read; each request runs its worker\n"
     "toward that client only, within the limits, and is logged on stderr. Without\n"
     "--key-file it serves on a loopback address only. Clients: tx, rx and search with\n"
     "--agent ADDR[:PORT] --key-file FILE. With --mesh it finds itself in the mesh file by\n"
     "its addresses and runs the tests that start here toward each peer's agent on their\n"
     "schedules: loss and throughput one at a time (its sessions' places are their lock;\n"
     "a busy peer is tried again later), latency (STAMP) beside them toward each peer's\n"
     "reflector, which it runs itself. A bad file read again keeps the schedule it has.\n"},
};

}  // namespace

std::span<const TCommandEntry> Commands() { return Table; }

}  // namespace quillmere::cli
