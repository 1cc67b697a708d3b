// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "RunCli.h"
#include "options/CommandLine.h"
#include "options/Commands.h"

namespace quillmere::cli {
namespace {

using test::Lines;
using test::RunCli;
using test::TFakeRun;
using test::TOutcome;

TEST(CliArgs, RefusedBeforeAnythingIsSent) {
  const std::string huge(100000, '7');
  const std::string Metrics =
      "--metrics needs ADDR:PORT, an IPv4 address a.b.c.d or an IPv6 one in brackets "
      "([fd00::2]:PORT) and a port 1..65535";
  const std::string Dscp = "must be 0..63 or a name: CS0-CS7, AF11-AF43, EF, VA, not ";
  const std::string Interface =
      "--interface must be an interface name, 1..15 characters without '/', ':' or blanks, not ";
  const std::string Forms =
      "an IPv4 address a.b.c.d or an IPv6 one such as fd00::2, [fd00::2] or fe80::1%IF, not ";
  const std::string Group =
      "--group must be a multicast group, 224.0.0.0..239.255.255.255 or ff00::/8 such as "
      "ff15::1, not ";
  const std::string Source = "--source must be a unicast address, " + Forms;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing command (tx, rx, search, reflect, ping, info, agent, --version, --help)"},
      {{"send"}, "unknown command: send"},
      // A huge value is cut: the start of the line and the length of the whole.
      {{"tx", "--dest", "127.0.0.1", "--rate", huge},
       R"(--rate must be a whole number 0..100000000, not ")" + huge.substr(0, 151) +
           "... (100050 bytes)"},
      {{huge}, "unknown command: " + huge.substr(0, 183) + "... (100017 bytes)"},
      // Every refused value: the option, its range and the text as given.
      {{"tx", "--dest", "127.0.0.1", "--size", "53"},
       R"(--size must be a whole number 54..1518, not "53")"},
      {{"tx", "--dest", "127.0.0.1", "--size", "1519"},
       R"(--size must be a whole number 54..1518, not "1519")"},
      {{"tx", "--dest", "127.0.0.1", "--rate", "-1"},
       R"(--rate must be a whole number 0..100000000, not "-1")"},
      {{"tx", "--dest", "127.0.0.1", "--rate", "100000001"},
       R"(--rate must be a whole number 0..100000000, not "100000001")"},
      // The faster paths: ranges, the side they belong to, the rate that streams split.
      {{"tx", "--dest", "127.0.0.1", "--batch", "0"},
       R"(--batch must be a whole number 1..1024, not "0")"},
      {{"tx", "--dest", "127.0.0.1", "--batch", "1025"},
       R"(--batch must be a whole number 1..1024, not "1025")"},
      {{"tx", "--dest", "127.0.0.1", "--streams", "0"},
       R"(--streams must be a whole number 1..64, not "0")"},
      {{"tx", "--dest", "127.0.0.1", "--streams", "65"},
       R"(--streams must be a whole number 1..64, not "65")"},
      {{"tx", "--dest", "127.0.0.1", "--streams", "4", "--rate", "3"},
       "--rate must be 0 or at least --streams (4), not 3"},
      {{"tx", "--dest", "127.0.0.1", "--idle", "nap"},
       R"(--idle must be sleep or spin, not "nap")"},
      {{"tx", "--dest", "127.0.0.1", "--idle", "hybrid"},
       R"(--idle must be sleep or spin, not "hybrid")"},
      {{"tx", "--dest", "127.0.0.1", "--gso=1"}, "--gso takes no value"},
      {{"tx", "--dest", "127.0.0.1", "--gro"}, "unknown option for tx: --gro"},
      {{"rx", "--gso"}, "unknown option for rx: --gso"},
      {{"rx", "--streams", "2"}, "--streams needs --agent"},
      {{"rx", "--timestamps"}, "unknown option for rx: --timestamps"},
      {{"tx", "--dest", "127.0.0.1", "--timestamps", "wall"},
       R"(--timestamps must be monotonic or realtime, not "wall")"},
      {{"tx", "--dest", "127.0.0.1", "--timestamps", "realtime", "--size", "67"},
       "--timestamps realtime needs --size 68 or more, not 67"},
      {{"tx", "--dest", "::1", "--timestamps", "realtime", "--size", "87"},
       "--timestamps realtime needs --size 88 or more over IPv6, not 87"},
      {{"tx", "-6", "--broadcast", "--timestamps", "realtime", "--size", "74"},
       "--broadcast is IPv4's 255.255.255.255: IPv6 has no broadcast"},
      {{"tx", "--dest", "127.0.0.1", "-6", "--timestamps", "realtime", "--size", "80"},
       "-6 does not go with --dest 127.0.0.1"},
      {{"rx", "--clocks-synced=1"}, "--clocks-synced takes no value"},
      {{"tx", "--dest", "127.0.0.1", "--ping-rate", "5"}, "--ping-rate needs --ping"},
      {{"tx", "--dest", "127.0.0.1", "--ping", "--ping-rate", "0"},
       R"(--ping-rate must be a whole number 1..100000, not "0")"},
      {{"tx", "--broadcast", "--ping"},
       "--ping: --dest must be one host's address, not 255.255.255.255"},
      {{"rx", "--ping"}, "unknown option for rx: --ping"},
      {{"tx", "--dest", "127.0.0.1", "--clocks-synced"}, "unknown option for tx: --clocks-synced"},
      {{"tx", "--dest", "127.0.0.1", "--quiet"}, "unknown option for tx: --quiet"},
      {{"rx", "--quiet=yes"}, "--quiet takes no value"},
      {{"rx", "--quiet", "--agent", "127.0.0.1"}, "--quiet does not go with --agent"},
      {{"rx", "--group", "239.1.2.3", "--agent", "127.0.0.1"},
       "--group does not go with --agent: the agent sends to this host only"},
      {{"tx", "--dest", "127.0.0.1", "--rate", "1e3"},
       R"(--rate must be a whole number 0..100000000, not "1e3")"},
      {{"tx", "--dest", "127.0.0.1", "--rate", "99999999999999999999"},
       R"(--rate must be a whole number 0..100000000, not "99999999999999999999")"},
      {{"tx", "--dest", "127.0.0.1", "--rate", "+-0"},
       R"(--rate must be a whole number 0..100000000, not "+-0")"},
      {{"tx", "--dest", "127.0.0.1", "--rate", "++1"},
       R"(--rate must be a whole number 0..100000000, not "++1")"},
      {{"tx", "--dest", "127.0.0.1", "--rate", "-+1"},
       R"(--rate must be a whole number 0..100000000, not "-+1")"},
      {{"tx", "--dest", "127.0.0.1", "--rate", "+"},
       R"(--rate must be a whole number 0..100000000, not "+")"},
      {{"tx", "--dest", "127.0.0.1", "--rate", ""},
       R"(--rate must be a whole number 0..100000000, not "")"},
      {{"tx", "--dest", "127.0.0.1", "--size", " 100"},
       R"(--size must be a whole number 54..1518, not " 100")"},
      {{"rx", "--refresh", "0"}, R"(--refresh must be a whole number 1..60, not "0")"},
      {{"rx", "--refresh=61"}, R"(--refresh must be a whole number 1..60, not "61")"},
      {{"rx", "--refresh", "5 "}, R"(--refresh must be a whole number 1..60, not "5 ")"},
      {{"tx", "--dest", "127.0.0.1", "--duration", "0"},
       R"(--duration must be a number of seconds above 0, at most 1e9, not "0")"},
      {{"rx", "--duration", "nan"},
       R"(--duration must be a number of seconds above 0, at most 1e9, not "nan")"},
      {{"rx", "--duration", "inf"},
       R"(--duration must be a number of seconds above 0, at most 1e9, not "inf")"},
      {{"rx", "--duration", "1e300"},
       R"(--duration must be a number of seconds above 0, at most 1e9, not "1e300")"},
      {{"rx", "--duration", "+-1"},
       R"(--duration must be a number of seconds above 0, at most 1e9, not "+-1")"},
      {{"rx", "--duration", "-1"},
       R"(--duration must be a number of seconds above 0, at most 1e9, not "-1")"},
      {{"rx", "--duration", "1 "},
       R"(--duration must be a number of seconds above 0, at most 1e9, not "1 ")"},
      // Each option once.
      {{"tx", "--dest", "127.0.0.1", "--rate", "1", "--rate", "2"},
       "--rate is given more than once"},
      {{"tx", "--dest", "127.0.0.1", "--dest", "127.0.0.2"}, "--dest is given more than once"},
      {{"rx", "--json", "--json"}, "--json is given more than once"},
      // The transmitter's destination: asked for, never broadcast by accident.
      {{"tx"}, "tx needs --dest ADDR (or --broadcast for 255.255.255.255)"},
      {{"tx", "--rate", "10", "--duration", "1"},
       "tx needs --dest ADDR (or --broadcast for 255.255.255.255)"},
      {{"tx", "--dest", ""},
       R"(--dest must be an address, not "" (--broadcast sends to 255.255.255.255))"},
      {{"tx", "--dest="},
       R"(--dest must be an address, not "" (--broadcast sends to 255.255.255.255))"},
      {{"tx", "--broadcast", "--dest", "127.0.0.1"}, "give --dest or --broadcast, not both"},
      {{"tx", "--dest"}, "missing value for --dest"},
      {{"tx", "--dest", "127.0.0.1", "--size"}, "missing value for --size"},
      {{"tx", "--local", "1.2.3", "--dest", "1.2.3.4.5"},
       "--dest must be " + Forms + R"("1.2.3.4.5")"},
      {{"tx", "--dest", "127.0.0.256"}, "--dest must be " + Forms + R"("127.0.0.256")"},
      {{"tx", "--dest", " 127.0.0.1"}, "--dest must be " + Forms + R"(" 127.0.0.1")"},
      {{"rx", "--local", "127.0.0.1."}, "--local must be " + Forms + R"("127.0.0.1.")"},
      // IPv6: forms, zones and the family.
      {{"tx", "--dest", "fd00::1x"}, "--dest must be " + Forms + R"("fd00::1x")"},
      {{"tx", "--dest", "[fd00::1]:1500"}, "--dest must be " + Forms + R"("[fd00::1]:1500")"},
      {{"tx", "--dest", "fe80::1"}, "--dest fe80::1 is link-local: give its interface, fe80::1%IF"},
      {{"rx", "--local", "[fe80::1]"},
       "--local fe80::1 is link-local: give its interface, fe80::1%IF"},
      {{"tx", "--dest", "fd00::1%lo"},
       R"(--dest fd00::1 is not link-local and takes no zone (%IF), not "fd00::1%lo")"},
      {{"tx", "--dest", "fe80::1%qa-none"}, "--dest fe80::1%qa-none: no interface qa-none"},
      {{"tx", "--dest", "fe80::1%4242"}, "--dest fe80::1%4242: no interface 4242"},
      {{"tx", "--dest", "fe80::1%a/b"}, "--dest must be " + Forms + R"("fe80::1%a/b")"},
      {{"tx", "-4", "--dest", "::1"}, "-4 does not go with --dest ::1"},
      {{"rx", "-6", "--local", "127.0.0.1"}, "-6 does not go with --local 127.0.0.1"},
      // Without --dest a sender sends to the agent's host, which the refusal names as given.
      {{"tx", "--agent", "127.0.0.1", "-6"}, "-6 does not go with --agent 127.0.0.1"},
      {{"rx", "-4", "-6"}, "give -4 or -6, not both"},
      {{"tx", "--dest", "::1", "--local", "127.0.0.1"},
       "--dest and --local must be of one family, IPv4 or IPv6"},
      {{"tx", "-6", "--broadcast"}, "--broadcast is IPv4's 255.255.255.255: IPv6 has no broadcast"},
      {{"tx", "--dest", "::1", "--size", "73"},
       "--size must be 74..1518 over IPv6, whose frame takes 66 bytes of headers around an "
       "8-byte payload, not 73"},
      {{"rx", "--group", "ff15::1", "--source", "10.0.0.1"},
       "--group and --source must be of one family, IPv4 or IPv6"},
      {{"search", "--dest", "ff15::1"}, "search needs --dest, the receiver's own address"},
      {{"rx", "--dest", "127.0.0.1"}, "unknown option for rx: --dest"},
      {{"rx", "--broadcast"}, "unknown option for rx: --broadcast"},
      {{"rx", "--size", "100"}, "--size needs --agent"},
      {{"tx", "--dest", "127.0.0.1", "--bogus"}, "unknown option for tx: --bogus"},
      {{"tx", "--dest", "127.0.0.1", "--bogus=1"}, "unknown option for tx: --bogus"},
      {{"tx", "--dest", "127.0.0.1", "--json=1"}, "--json takes no value"},
      {{"tx", "--version"}, "unknown option for tx: --version"},
      {{"--version", "tx"}, "unknown option for --version: tx"},
      {{"info", "--json", "--json"}, "--json is given more than once"},
      {{"rx", "--metrics", "127.0.0.1"}, Metrics + R"(, not "127.0.0.1")"},
      {{"rx", "--metrics=localhost:9464"}, Metrics + R"(, not "localhost:9464")"},
      {{"tx", "--metrics", "127.0.0.1:65536", "--dest", "127.0.0.1"},
       Metrics + R"(, not "127.0.0.1:65536")"},
      {{"rx", "--metrics", "1.2.3:80"}, Metrics + R"(, not "1.2.3:80")"},
      {{"rx", "--metrics", "::1:9464"}, Metrics + R"(, not "::1:9464")"},
      {{"rx", "--metrics"}, "missing value for --metrics"},
      {{"agent", "--listen", "::1"},
       "--listen needs ADDR:PORT, an IPv4 address a.b.c.d or an IPv6 one in brackets "
       "([fd00::2]:PORT) and a port 1..65535, not \"::1\""},
      {{"tx", "--agent", "[fd91::2]:0"},
       "--agent needs ADDR or ADDR:PORT, an IPv4 address a.b.c.d or an IPv6 one (fd00::2, "
       "[fd00::2]:PORT) and a port 1..65535, not \"[fd91::2]:0\""},
      {{"rx", "--metrics", "127.0.0.1:9464", "--metrics", "127.0.0.1:9465"},
       "--metrics is given more than once"},
      {{"info", "--metrics", "127.0.0.1:9464"}, "unknown option for info: --metrics"},
      {{"rx", "--batch", "0"}, R"(--batch must be a whole number 1..1024, not "0")"},
      {{"rx", "--batch", "1025"}, R"(--batch must be a whole number 1..1024, not "1025")"},
      {{"rx", "--gso"}, "unknown option for rx: --gso"},
      {{"tx", "--gro", "--dest", "127.0.0.1"}, "unknown option for tx: --gro"},
      {{"rx", "--idle", "nap"}, R"(--idle must be hybrid, sleep or spin, not "nap")"},
      {{"rx", "--gro=1"}, "--gro takes no value"},
      {{"rx", "--threads", "0"}, R"(--threads must be a whole number 1..64, not "0")"},
      {{"rx", "--threads", "65"}, R"(--threads must be a whole number 1..64, not "65")"},
      {{"tx", "--dest", "127.0.0.1", "--threads", "2"}, "unknown option for tx: --threads"},
      {{"rx", "--cpus", "1,x"},
       R"(--cpus needs CPU numbers and ranges 0..1023 such as 0,2,4-7, not "1,x")"},
      {{"rx", "--cpus", "3-1"},
       R"(--cpus needs CPU numbers and ranges 0..1023 such as 0,2,4-7, not "3-1")"},
      {{"rx", "--cpus", "0,"},
       R"(--cpus needs CPU numbers and ranges 0..1023 such as 0,2,4-7, not "0,")"},
      {{"rx", "--cpus", "1024"},
       R"(--cpus needs CPU numbers and ranges 0..1023 such as 0,2,4-7, not "1024")"},
      {{"rx", "--cpus", ""},
       R"(--cpus needs CPU numbers and ranges 0..1023 such as 0,2,4-7, not "")"},
      // The path: port, marking, TTL, interface, group.
      {{"tx", "--dest", "127.0.0.1", "--port", "0"},
       R"(--port must be a whole number 1..65535, not "0")"},
      {{"rx", "--port", "65536"}, R"(--port must be a whole number 1..65535, not "65536")"},
      {{"search", "--dest", "127.0.0.1", "--port", "http"},
       R"(--port must be a whole number 1..65535, not "http")"},
      {{"tx", "--dest", "127.0.0.1", "--dscp", "AF14"}, "--dscp " + Dscp + R"("AF14")"},
      {{"tx", "--dest", "127.0.0.1", "--dscp", "64"}, "--dscp " + Dscp + R"("64")"},
      {{"tx", "--dest", "127.0.0.1", "--dscp", ""}, "--dscp " + Dscp + R"("")"},
      {{"rx", "--expect-dscp", "gold"}, "--expect-dscp " + Dscp + R"("gold")"},
      {{"tx", "--dest", "127.0.0.1", "--tos", "256"},
       R"(--tos must be a whole number 0..255, not "256")"},
      {{"tx", "--dest", "127.0.0.1", "--dscp", "EF", "--tos", "184"},
       "give --dscp or --tos, not both"},
      {{"tx", "--dest", "127.0.0.1", "--ttl", "0"},
       R"(--ttl must be a whole number 1..255, not "0")"},
      {{"tx", "--dest", "127.0.0.1", "--ttl", "256"},
       R"(--ttl must be a whole number 1..255, not "256")"},
      {{"tx", "--dest", "127.0.0.1", "--interface", ""}, Interface + R"("")"},
      {{"rx", "--interface", "eth0:1"}, Interface + R"("eth0:1")"},
      {{"rx", "--interface", "a-name-too-long-"}, Interface + R"("a-name-too-long-")"},
      {{"info", "--interface", "../x"}, Interface + R"("../x")"},
      {{"rx", "--group", "10.0.0.1"}, Group + R"("10.0.0.1")"},
      {{"rx", "--group", "240.0.0.1"}, Group + R"("240.0.0.1")"},
      {{"rx", "--group", "239.1.2"}, Group + R"("239.1.2")"},
      {{"rx", "--group", "239.1.2.3", "--source", "239.1.2.4"}, Source + R"("239.1.2.4")"},
      {{"rx", "--group", "239.1.2.3", "--source", ""}, Source + R"("")"},
      {{"rx", "--source", "10.0.0.1"}, "--source needs --group"},
      {{"rx", "--group", "239.1.2.3", "--local", "10.0.0.2"}, "give --group or --local, not both"},
      {{"rx", "--ttl", "5"}, "unknown option for rx: --ttl"},
      {{"tx", "--dest", "127.0.0.1", "--group", "239.1.2.3"}, "unknown option for tx: --group"},
      {{"rx", "--ip-fields=1"}, "--ip-fields takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TFakeRun fake;
    // A case accepted by mistake runs on the fakes and is interrupted at once.
    const TOutcome r = RunCli(c.args, fake.Env, std::chrono::milliseconds(200));
    EXPECT_EQ(r.Code, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "quillmere-cli: " + c.message + "\n");
    EXPECT_TRUE(fake.Sockets->Calls().empty());
  }
}

TEST(CliArgs, ACpuTheSystemLacksEndsTheReceiverWithItsReason) {
  TFakeRun fake;
  const TOutcome r = RunCli({"rx", "--threads", "2", "--cpus", "0,1023", "--duration", "5"},
                            fake.Env, std::chrono::milliseconds(200));
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "quillmere-cli: Set CPU Error: CPU 1023 is not available\n");
}

TEST(CliArgs, AcceptedFormsReachTheWorker) {
  const struct {
    std::vector<std::string> args;
    std::string to;        // where the transmitter sends, or empty for a receiver
    std::string bound;     // the address the socket is bound to
    std::int32_t payload;  // the length field of the datagrams sent
  } cases[] = {
      {{"tx", "--dest", "127.0.0.1", "--size", "+54", "--rate", "+0", "--duration", "+0.2"},
       "127.0.0.1:1500",
       "0.0.0.0:0",
       8},
      {{"tx", "--dest=127.0.0.2", "--local=127.0.0.1", "--duration", ".2"},
       "127.0.0.2:1500",
       "127.0.0.1:0",
       1472},
      {{"tx", "--broadcast", "--duration", "0.2"}, "255.255.255.255:1500", "0.0.0.0:0", 1472},
      {{"tx", "--dest", "255.255.255.255", "--duration", "0.2"},
       "255.255.255.255:1500",
       "0.0.0.0:0",
       1472},
      {{"rx", "--refresh=+2", "--local", "127.0.0.1", "--duration", "2e-1"},
       "",
       "127.0.0.1:1500",
       0},
      {{"rx", "--local=", "--duration", "0.2"}, "", "[::]:1500", 0},
      {{"tx", "--dest", "127.0.0.1", "--port", "5001", "--duration", "0.2"},
       "127.0.0.1:5001",
       "0.0.0.0:0",
       1472},
      {{"rx", "--port", "+65535", "--duration", "0.2"}, "", "[::]:65535", 0},
      {{"rx", "--port=1", "--duration", "0.2"}, "", "[::]:1", 0},
      {{"rx", "--group", "239.1.2.3", "--duration", "0.2"}, "", "239.1.2.3:1500", 0},
      // IPv6: the frame less 66 bytes; the receiver takes both families unless told.
      {{"tx", "--dest", "fd00::2", "--size", "74", "--duration", "0.2"},
       "[fd00::2]:1500",
       "[::]:0",
       8},
      {{"tx", "--dest", "[::1]", "--local", "::1", "--duration", "0.2"},
       "[::1]:1500",
       "[::1]:0",
       1452},
      {{"tx", "--dest", "fe80::1%1", "--duration", "0.2"}, "[fe80::1%lo]:1500", "[::]:0", 1452},
      {{"rx", "-4", "--duration", "0.2"}, "", "0.0.0.0:1500", 0},
      {{"rx", "-6", "--duration", "0.2"}, "", "[::]:1500", 0},
      {{"rx", "--local", "fe80::1%lo", "--duration", "0.2"}, "", "[fe80::1%lo]:1500", 0},
      {{"rx", "--group", "ff15::1", "--duration", "0.2"}, "", "[ff15::1]:1500", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TFakeRun fake;
    const TOutcome r = RunCli(c.args, fake.Env, std::chrono::seconds(5));
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const auto bound = fake.Sockets->Bound();
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(quillmere::AddressAndPort(bound[0]), c.bound);
    const auto sent = fake.Sockets->LastSend();
    ASSERT_EQ(sent.has_value(), !c.to.empty());
    if (sent) {
      EXPECT_EQ(quillmere::AddressAndPort(sent->To), c.to);
      EXPECT_EQ(sent->LengthField(), c.payload);
    }
  }
}

// The agent's address and the one it listens on, of either family; our sender sends to the
// agent's host.
TEST(CliArgs, AgentAddressesOfEitherFamily) {
  const struct {
    std::vector<std::string> args;
    const char* agent;  // the canonical --agent, or --listen for agent
    const char* dest;   // where our sender sends
  } cases[] = {
      {{"tx", "--agent", "10.0.0.2"}, "10.0.0.2:1501", "10.0.0.2"},
      {{"tx", "--agent", "10.0.0.2:1601"}, "10.0.0.2:1601", "10.0.0.2"},
      {{"tx", "--agent", "fd91::2"}, "[fd91::2]:1501", "fd91::2"},
      {{"tx", "--agent", "[fd91::2]"}, "[fd91::2]:1501", "fd91::2"},
      {{"tx", "--agent", "[fd91::2]:1601"}, "[fd91::2]:1601", "fd91::2"},
      {{"tx", "--agent", "fe80::2%lo"}, "[fe80::2%lo]:1501", "fe80::2%lo"},
      {{"search", "--agent", "[::1]:1601"}, "[::1]:1601", "::1"},
      {{"agent", "--listen", "[::]:1501"}, "[::]:1501", ""},
      {{"agent", "--listen", "[::1]:1601"}, "[::1]:1601", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const TParsed p = ParseOptions(c.args);
    ASSERT_TRUE(p.Options) << p.Error;
    const agent::TAgentOptions& a = p.Options->Agent;
    EXPECT_EQ(c.args[0] == "agent" ? a.Listen : a.Agent, c.agent);
    EXPECT_EQ(p.Options->Settings.DestAddr, c.dest);
  }
}

// The list of commands, one line each; a command's help has that command's options only.
TEST(CliArgs, HelpListsTheCommandsAndEachCommandItsOwnOptions) {
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"help", "x"}}) {
    const TOutcome r = RunCli(args);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Err, "");
    for (const TCommandEntry& c : Commands())
      EXPECT_NE(r.Out.find("\n  " + std::string(c.Name) + " "), std::string::npos) << c.Name;
    EXPECT_EQ(r.Out.find("--size"), std::string::npos) << r.Out;
  }
  const struct {
    std::vector<std::string> args;
    std::string has, hasNot;
  } cases[] = {
      {{"tx", "--help"},
       "Usage: quillmere-cli tx (--dest ADDR | --broadcast) [OPTION]...\n",
       "--gro"},
      {{"help", "tx"}, "\n  --size BYTES          Ethernet frame size", "--trial"},
      {{"tx", "--rate", "5", "-h"}, "(54..1518; default 1518)\n", "--report"},
      {{"rx", "-h"}, "\n  --gro                 take coalesced buffers", "--dest"},
      {{"search", "--help"},
       "(--refresh and 0.2 s or more, at most 1e6; default 10)\n",
       "--streams"},
  };
  for (const auto& c : cases) {
    const TOutcome r = RunCli(c.args);
    EXPECT_EQ(r.Code, 0);
    EXPECT_NE(r.Out.find(c.has), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find(c.hasNot), std::string::npos) << r.Out;
  }
}

// Every option that a command's help names, the command takes, and the help says what it
// means in the column of meanings: an option declared without Help() fails here.
TEST(CliArgs, EachCommandsHelpNamesWhatItTakesWithItsMeaning) {
  for (const TCommandEntry& c : Commands()) {
    SCOPED_TRACE(c.Name);
    for (const std::string& line : Lines(HelpText(c.Name))) {
      if (!line.starts_with("  --")) continue;
      const std::string name = line.substr(2, line.find(' ', 2) - 2);
      ASSERT_GT(line.size(), 24u) << line;
      EXPECT_EQ(line.substr(22, 2), "  ") << line;
      EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(line[24]))) << line;
      // Read only, never run: tx --broadcast alone is a whole command line.
      const TParsed parsed = ParseOptions({c.Name, name});
      EXPECT_EQ(parsed.Error.find("unknown option"), std::string::npos) << parsed.Error;
    }
  }
}

// As std::thread does when the system has no thread to give (EAGAIN under a process limit).
void RefuseThread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(CliRun, AThreadTheSystemRefusesEndsTheRunWithItsMessage) {
  for (const auto& args : {std::vector<std::string>{"rx", "--duration", "5"},
                           {"tx", "--dest", "127.0.0.1", "--duration", "5"}}) {
    SCOPED_TRACE(args[0]);
    TFakeRun fake;
    fake.Env.Worker.StartThread = RefuseThread;
    const TOutcome r = RunCli(args, fake.Env, std::chrono::seconds(2));
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err, "quillmere-cli: Thread Start Error: Resource temporarily unavailable\n");
    EXPECT_EQ(r.Out, "");
  }
}

TEST(CliInfo, VersionIsReadFromTheExecutablesOwnBlock) {
  TRunEnv env;
  env.SelfPath = QUILLMERE_CLI;
  const TOutcome own = RunCli({"--version"}, env);
  EXPECT_EQ(own.Code, 0);
  EXPECT_EQ(own.Out, "quillmere-cli 2.0.0.2\n");
  // A file without the block gives the empty version text, as the window's caption does.
  env.SelfPath = "/proc/self/cmdline";
  const TOutcome none = RunCli({"--version"}, env);
  EXPECT_EQ(none.Code, 0);
  EXPECT_EQ(none.Out, "quillmere-cli \n");
}

TEST(CliInfo, FailedLookupPrintsItsErrorTextInPlaceOfTheLine) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  // A namespace with only loopback has no adapter with a hardware address.
  const TOutcome r = RunCli({"info"});
  EXPECT_EQ(r.Code, 1);
  const auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 2u) << r.Out;
  EXPECT_TRUE(lines[0] == "Get IP Error" || lines[0].rfind("Local IP: ", 0) == 0) << lines[0];
  EXPECT_EQ(lines[1], "Get MAC Error");
  // Standard error says why, one line for each failed lookup.
  const std::string mac =
      "quillmere-cli: Get MAC Error: no network adapter but loopback has a 6-byte hardware "
      "address\n";
  if (lines[0] == "Get IP Error") {
    EXPECT_TRUE(r.Err.starts_with("quillmere-cli: Get IP Error: the host's name ")) << r.Err;
    EXPECT_TRUE(r.Err.ends_with(mac)) << r.Err;
    EXPECT_EQ(Lines(r.Err).size(), 2u) << r.Err;
  } else {
    EXPECT_EQ(r.Err, mac);
  }
  // The same as one object: a failed lookup is null, with its error text beside it.
  const TOutcome json = RunCli({"info", "--json"});
  EXPECT_EQ(json.Code, 1);
  const nlohmann::json info = nlohmann::json::parse(json.Out);
  EXPECT_EQ(info["mode"], "info");
  EXPECT_TRUE(info["mac"].is_null());
  EXPECT_EQ(info["mac_error"], "Get MAC Error");
  EXPECT_TRUE(info["local_ip"].is_null() ? info["local_ip_error"] == "Get IP Error"
                                         : !info.contains("local_ip_error"))
      << json.Out;
}

}  // namespace
}  // namespace quillmere::cli
