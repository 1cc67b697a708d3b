// SPDX-License-Identifier: MIT
// quillmere-cli reflect and ping: their refusals, and a run of both on the loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "PortIsBound.h"
#include "RunCli.h"
#include "Scrape.h"
#include "WaitUntil.h"
#include "options/AddressOptions.h"

namespace quillmere::cli {
namespace {

using test::Lines;
using test::RunCli;

TEST(CliStamp, RefusedBeforeAnythingIsSent) {
  const std::string forms = AddressForms;
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"ping"}, "ping needs --dest ADDR, the reflector's address"},
      {{"ping", "--dest", "localhost"}, R"(--dest must be )" + forms + R"(, not "localhost")"},
      {{"ping", "--dest", ""}, R"(--dest must be )" + forms + R"(, not "")"},
      {{"ping", "--dest", "255.255.255.255"},
       "--dest must be one host's address, not 255.255.255.255"},
      {{"ping", "--dest", "224.0.0.1"}, "--dest must be one host's address, not 224.0.0.1"},
      {{"ping", "--dest", "0.0.0.0"}, "--dest must be one host's address, not 0.0.0.0"},
      {{"ping", "--dest", "::"}, "--dest must be one host's address, not ::"},
      {{"ping", "--dest", "[ff15::1]"}, "--dest must be one host's address, not [ff15::1]"},
      {{"ping", "--dest", "::ffff:224.0.0.1"},
       "--dest must be one host's address, not ::ffff:224.0.0.1"},
      {{"ping", "--dest", "fe80::1"},
       "--dest fe80::1 is link-local: give its interface, fe80::1%IF"},
      {{"ping", "-6", "--dest", "127.0.0.1"}, "-6 does not go with --dest 127.0.0.1"},
      {{"ping", "--dest", "::1", "--local", "127.0.0.1"},
       "--dest and --local must be of one family, IPv4 or IPv6"},
      {{"ping", "--dest", "127.0.0.1", "--size", "43"},
       R"(--size must be a whole number 44..65507, not "43")"},
      {{"ping", "--dest", "127.0.0.1", "--rate", "0"},
       R"(--rate must be a whole number 1..100000, not "0")"},
      {{"ping", "--dest", "127.0.0.1", "--port", "0"},
       R"(--port must be a whole number 1..65535, not "0")"},
      {{"ping", "--dest", "127.0.0.1", "--log", ""}, "--log needs a file name"},
      {{"ping", "--dest", "127.0.0.1", "--max-rate", "5"}, "unknown option for ping: --max-rate"},
      {{"reflect", "--dest", "127.0.0.1"}, "unknown option for reflect: --dest"},
      {{"reflect", "--max-rate", "0"}, R"(--max-rate must be a whole number 1..10000000, not "0")"},
      {{"reflect", "--local", "10.0.0"}, R"(--local must be )" + forms + R"(, not "10.0.0")"},
      {{"reflect", "-4", "--local", "::"}, "-4 does not go with --local ::"},
      {{"reflect", "-4", "-6"}, "give -4 or -6, not both"},
      {{"reflect", "--refresh", "61"}, R"(--refresh must be a whole number 1..60, not "61")"},
      {{"ping", "--dest", "127.0.0.1", "--dscp", "XX"},
       R"(--dscp must be 0..63 or a name: CS0-CS7, AF11-AF43, EF, VA, not "XX")"},
      {{"ping", "--dest", "127.0.0.1", "--dscp", "EF", "--tos", "4"},
       "give --dscp or --tos, not both"},
      {{"ping", "--dest", "127.0.0.1", "--ttl", "0"},
       R"(--ttl must be a whole number 1..255, not "0")"},
      {{"ping", "--dest", "127.0.0.1", "--dscp", "EF", "--size", "51"},
       "--size 51 leaves no room for the Class of Service TLV that --dscp and --tos ask for: 52 "
       "or more"},
      {{"reflect", "--dscp", "EF"}, "unknown option for reflect: --dscp"},
  };
  for (const auto& c : cases) {
    const test::TOutcome o = RunCli(c.Args);
    EXPECT_EQ(o.Code, 2) << c.Message;
    EXPECT_EQ(o.Err, "quillmere-cli: " + c.Message + "\n");
    EXPECT_EQ(o.Out, "");
  }
}

TEST(CliStamp, PingAgainstReflectOnTheLoopbackPrintsTheIssuesShape) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  test::TOutcome reflected, o;
  std::thread reflector([&] {
    reflected = RunCli(
        {"reflect", "--json", "--stateful", "--duration", "2.5", "--metrics", "127.0.0.1:19465"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Of this process alone: another suite's run on the host (a second build, a sanitizer run)
  // truncating a shared name under this one read as entries lost from the log.
  const std::string log = testing::TempDir() + "/stamp-ping-" + std::to_string(getpid()) + ".jsonl";
  std::thread pinger([&] {
    o = RunCli({"ping", "--dest", "127.0.0.1", "--rate", "200", "--json", "--duration", "2",
                "--stateful", "--log", log, "--metrics", "127.0.0.1:19464"});
  });
  // Between the first interval's end and the run's.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::map<std::string, double> page = test::Scrape(19464);
  const std::map<std::string, double> reflectPage = test::Scrape(19465);
  pinger.join();
  reflector.join();
  int buckets = 0;
  for (const auto& [name, value] : page)
    buckets += name.starts_with("quillmere_ping_rtt_seconds_bucket");
  EXPECT_EQ(buckets, 17);  // 10 us, 20 us, 50 us ... 1 s, +Inf
  EXPECT_GE(page.at("quillmere_ping_sent_total"), 150);
  EXPECT_GE(page.at("quillmere_ping_rtt_seconds_count"), page.at("quillmere_ping_sent_total"));
  EXPECT_EQ(page.at("quillmere_ping_lost_forward_total"), 0);
  EXPECT_GE(reflectPage.at("quillmere_reflect_reflected_total"), 150);
  EXPECT_EQ(reflectPage.at("quillmere_reflect_malformed_total"), 0);
  ASSERT_EQ(o.Code, 0) << o.Err;
  const std::vector<std::string> lines = Lines(o.Out);
  ASSERT_GE(lines.size(), 3u);
  // The start record names every setting, then come the intervals and the summary.
  const auto start = nlohmann::json::parse(lines.front());
  EXPECT_EQ(start["mode"], "ping");
  EXPECT_EQ(start["settings"]["rate"], 200);
  const auto summary = nlohmann::ordered_json::parse(lines.back());
  std::vector<std::string> keys;
  for (const auto& [key, value] : summary.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "summary", "seconds", "sent", "received",
                                            "lost", "lost_forward", "lost_backward", "duplicates",
                                            "reordered", "late", "rtt_ms", "forward_ms",
                                            "backward_ms", "ipdv_ms", "jitter_ms", "dscp"}));
  EXPECT_EQ(summary["mode"], "ping");
  EXPECT_EQ(summary["received"], summary["sent"]);
  EXPECT_EQ(summary["lost_forward"], 0);
  EXPECT_EQ(summary["lost_backward"], 0);
  for (const char* k : {"min", "median", "p90", "p99", "p999", "max", "mean"})
    EXPECT_GT(summary["rtt_ms"][k].get<double>(), 0) << k;
  EXPECT_TRUE(summary["forward_ms"].is_object());  // the loopback: one clock
  const auto first = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(first["interval"], 1);
  EXPECT_EQ(first["ms"], 1000);
  std::uint64_t sent = 0;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    sent += nlohmann::json::parse(lines[i])["sent"].get<std::uint64_t>();
  EXPECT_EQ(sent, summary["sent"]);

  std::ifstream in(log);
  std::uint64_t logged = 0;
  for (std::string line; std::getline(in, line); ++logged) {
    const auto entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["seq"], logged);
    EXPECT_LE(entry["t1"].get<std::int64_t>(), entry["t2"].get<std::int64_t>());
  }
  EXPECT_EQ(logged, summary["received"]);
  std::remove(log.c_str());

  ASSERT_EQ(reflected.Code, 0) << reflected.Err;
  const auto r = nlohmann::json::parse(Lines(reflected.Out).back());
  EXPECT_EQ(r["mode"], "reflect");
  EXPECT_EQ(r["summary"], true);
  EXPECT_EQ(r["reflected"], summary["sent"]);
  EXPECT_EQ(r["refused"], 0);
  EXPECT_EQ(r["malformed"], 0);
}

TEST(CliStamp, NoReflectorIsAFailureNotASilentSuccess) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  const struct {
    const char* Dest;
    const char* Named;  // in the complaint
  } cases[] = {{"127.0.0.1", "127.0.0.1:9"}, {"::1", "[::1]:9"}};
  for (const auto& c : cases) {
    const test::TOutcome o =
        RunCli({"ping", "--dest", c.Dest, "--port", "9", "--rate", "50", "--duration", "0.2"});
    EXPECT_EQ(o.Code, 1);
    // The port unreachable that came back says that nothing listens there, and what to run.
    EXPECT_NE(o.Err.find(std::string("no reply from ") + c.Named +
                         ": ICMP port unreachable came back, nothing listens on that port there: "
                         "run `quillmere-cli reflect` on that host\n"),
              std::string::npos)
        << o.Err;
    EXPECT_NE(o.Out.find("--- ping summary:"), std::string::npos) << o.Out;
  }
}

// A reflector on a port that another socket holds says so as rx does, and what to do.
TEST(CliStamp, ReflectOnABusyPortSaysItAsTheReceiverDoes) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  const int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in port{};
  port.sin_family = AF_INET;
  port.sin_port = htons(8620);
  ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&port), sizeof port), 0);
  const test::TOutcome o = RunCli({"reflect", "--port", "8620", "--duration", "1"});
  close(taken);
  EXPECT_EQ(o.Code, 1);
  EXPECT_EQ(o.Err,
            "quillmere-cli: Bind Socket Error: Address already in use ([::]:8620); another socket "
            "has this port: stop its program, or choose another port with --port\n");
}

TEST(CliStamp, WithoutAReflectorEachIntervalCountsThePacketsWhoseWaitEnded) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  const test::TOutcome o = RunCli({"ping", "--dest", "127.0.0.1", "--port", "9", "--rate", "20",
                                   "--duration", "2", "--stateful", "--json"});
  EXPECT_EQ(o.Code, 1);
  const std::vector<std::string> lines = test::AfterStart(o.Out);
  ASSERT_EQ(lines.size(), 3u) << o.Out;
  // A line at 1 s and one at the sending's end, 2 s, each of its own length; the packets of
  // the first second lost once their wait passed, the rest at the end.
  const std::uint64_t lost[] = {0, 40};
  std::uint64_t sum = 0;
  for (int i = 0; i < 2; ++i) {
    const auto line = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(line["interval"], i + 1);
    EXPECT_EQ(line["ms"], 1000) << lines[i];
    EXPECT_EQ(line["lost"], lost[i]) << lines[i];
    EXPECT_EQ(line["lost_forward"], lost[i]);
    sum += line["lost"].get<std::uint64_t>();
  }
  const auto summary = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(summary["seconds"], 2);
  EXPECT_EQ(summary["lost"], sum);
  EXPECT_EQ(summary["sent"], sum);
}

TEST(CliStamp, AStatefulReflectorFullOfStrangersStillAnswersANewSender) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  test::TOutcome reflected;
  std::thread reflector([&] {
    reflected = RunCli({"reflect", "--stateful", "--json", "--duration", "4"});
  });
  ASSERT_TRUE(quillmere::test::WaitUntil([] { return quillmere::test::UdpPortIsBound(862); }));
  // One packet from each of 66,000 addresses of the loopback (127.1.0.0 on), as spoofed
  // senders would fill the table: each a session of its own.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(862);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::uint8_t packet[44] = {};
  int sent = 0;
  for (std::uint32_t i = 0; i < 66000; ++i) {
    iovec data{packet, sizeof packet};
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo from{};
    from.ipi_spec_dst.s_addr = htonl(0x7F010000u + 1 + i);
    std::memcpy(CMSG_DATA(c), &from, sizeof from);
    sent += sendmsg(fd, &msg, 0) == sizeof packet;
    // 100,000 a second, which the reflector's queue holds.
    if (i % 1000 == 999) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
  EXPECT_EQ(sent, 66000);
  // Past the rate cap's refill; the table is full of strangers heard after the reflector
  // started.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const test::TOutcome o = RunCli({"ping", "--dest", "127.0.0.1", "--rate", "100", "--duration",
                                   "0.5", "--stateful", "--json"});
  reflector.join();
  // Every stranger's packet reached the reflector: the table was full.
  ASSERT_EQ(o.Code, 0) << o.Err;
  const auto summary = nlohmann::json::parse(Lines(o.Out).back());
  EXPECT_GT(summary["sent"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(summary["received"], summary["sent"]);
  EXPECT_EQ(summary["lost_forward"], 0);
  ASSERT_EQ(reflected.Code, 0) << reflected.Err;
  const auto r = nlohmann::json::parse(Lines(reflected.Out).back());
  EXPECT_EQ(r["reflected"].get<std::uint64_t>() + r["refused"].get<std::uint64_t>(),
            66000u + summary["sent"].get<std::uint64_t>());
}

TEST(CliStamp, PingAsksForAClassAndTheReflectorSaysWhatArrived) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  test::TOutcome reflected;
  std::thread reflector([&] { reflected = RunCli({"reflect", "--json", "--duration", "2"}); });
  ASSERT_TRUE(quillmere::test::WaitUntil([] { return quillmere::test::UdpPortIsBound(862); }));
  // Both families on the reflector's one socket: IPv4 as ::ffff:127.0.0.1, IPv6.
  for (const char* dest : {"127.0.0.1", "[::1]"}) {
    const test::TOutcome o = RunCli(
        {"ping", "--dest", dest, "--rate", "100", "--duration", "0.3", "--dscp", "AF41", "--json"});
    ASSERT_EQ(o.Code, 0) << dest << ": " << o.Err;
    const auto summary = nlohmann::json::parse(Lines(o.Out).back());
    const auto& dscp = summary["dscp"];
    EXPECT_EQ(dscp["asked"], "AF41") << dest;
    EXPECT_EQ(dscp["reported"], summary["received"]) << dest;
    EXPECT_EQ(dscp["at_reflector"], "AF41") << dest;
    EXPECT_EQ(dscp["back"], "AF41") << dest;
    EXPECT_EQ(dscp["remarked_forward"], 0) << dest;
    EXPECT_EQ(dscp["remarked_backward"], 0) << dest;
    EXPECT_EQ(dscp["kept"], 0) << dest;
  }
  // In text, the summary says it in words.
  const test::TOutcome text =
      RunCli({"ping", "--dest", "127.0.0.1", "--rate", "100", "--duration", "0.2", "--dscp", "EF"});
  EXPECT_NE(text.Out.find("dscp EF: "), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("0 remarked on the way there (last EF), 0 on the way back (last EF)"),
            std::string::npos)
      << text.Out;
  reflector.join();
}

TEST(CliStamp, ReflectWithoutAnAddressAnswersBothFamilies) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  test::TOutcome reflected;
  std::thread reflector([&] {
    reflected = RunCli({"reflect", "--json", "--port", "1500", "--duration", "3"});
  });
  if (!quillmere::test::WaitUntil(quillmere::test::PortIsBound)) {
    reflector.join();
    FAIL() << "reflect never bound the port: " << reflected.Err;
  }
  std::uint64_t sent = 0;
  for (const char* dest : {"127.0.0.1", "[::1]"}) {
    const test::TOutcome o = RunCli(
        {"ping", "--dest", dest, "--port", "1500", "--rate", "100", "--duration", "0.3", "--json"});
    EXPECT_EQ(o.Code, 0) << dest << ": " << o.Err;
    const auto summary = nlohmann::json::parse(Lines(o.Out).back());
    EXPECT_GT(summary["sent"].get<std::uint64_t>(), 0u) << dest;
    EXPECT_EQ(summary["received"], summary["sent"]) << dest;
    sent += summary["sent"].get<std::uint64_t>();
  }
  reflector.join();
  ASSERT_EQ(reflected.Code, 0) << reflected.Err;
  const auto r = nlohmann::json::parse(Lines(reflected.Out).back());
  EXPECT_EQ(r["reflected"], sent);
  EXPECT_EQ(r["refused"], 0);
}

}  // namespace
}  // namespace quillmere::cli
