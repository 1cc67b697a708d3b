// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PortIsBound.h"
#include "RunCli.h"
#include "Scrape.h"
#include "WaitUntil.h"

namespace quillmere::cli {
namespace {

using test::Lines;
using test::RunCli;
using test::SharedNet;
using test::TOutcome;

// How late a thread may get the CPU back on a loaded two-core machine: the paced datagrams of
// that time can fall into the neighbouring interval. Generous: such a machine shows tens of ms.
constexpr double LateMs = 200;

// The datagrams of frameSize bytes behind a printed rate (Mb/s) over an interval of `ms`.
double DatagramsBehind(double rateMbps, double ms, int frameSize) {
  return rateMbps * ms * 1000.0 / (frameSize * 8.0);
}

// A printed rate is a whole number of frames over the measured interval; the rate's four
// decimals put the count within a few thousandths of one.
void ExpectWholeCount(double datagrams) {
  EXPECT_NEAR(datagrams, std::round(datagrams), 0.05) << datagrams;
}

// The JSON a tx line carries, checked key by key in order; `whole`: an interval that ran its
// full length (the last one of a run is cut short by its end). Nobody listens on loopback's
// port 1500 here: its ICMP errors are counted as unreachable.
void ExpectJsonLine(const std::string& line, std::uint64_t interval, bool whole = true) {
  const std::regex shape(
      "^\\{\"mode\":\"tx\",\"interval\":([0-9]+),\"ms\":([0-9]+),\"datagrams\":([0-9]+)"
      ",\"rate_mbps\":([-+.0-9eE]+),\"refused\":0,\"unreachable\":[0-9]+,\"behind\":[0-9]+"
      ",\"path\":\"(?:gso|batch|single)\""
      ",\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z\"\\}$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(std::stoull(m[1]), interval);
  if (whole) {
    EXPECT_GT(std::stoul(m[2]), 1000u);
  } else {
    EXPECT_LE(std::stoul(m[2]), 1000 + LateMs);
  }
}

// A whole number that a JSON line gives for key.
std::uint64_t Count(const std::string& line, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("\"" + key + "\":([0-9]+)"))) return ~0ull;
  return std::stoull(m[1]);
}

// The tx run's summary: the datagrams, errors and milliseconds of the intervals before it,
// summed, and the last one's backlog.
void ExpectTxSummary(const std::vector<std::string>& lines) {
  ASSERT_GE(lines.size(), 2u);
  std::uint64_t datagrams = 0, ms = 0, unreachable = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    datagrams += Count(lines[i], "datagrams");
    ms += Count(lines[i], "ms");
    unreachable += Count(lines[i], "unreachable");
  }
  const std::uint64_t behind = Count(lines[lines.size() - 2], "behind");
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(ms) / 1000.0);
  // Nobody received a run only where ICMP errors came back.
  std::smatch nobody;
  ASSERT_TRUE(
      std::regex_search(lines.back(), nobody, std::regex(R"("nobody_received":(true|false))")));
  EXPECT_TRUE(nobody[1] == "false" || unreachable > 0) << lines.back();
  EXPECT_EQ(lines.back().substr(0, lines.back().find(R"(,"asked_fps")")),
            std::string(R"({"mode":"tx","summary":true,"seconds":)") + seconds +
                R"(,"datagrams":)" + std::to_string(datagrams) + R"(,"refused":0,"unreachable":)" +
                std::to_string(unreachable) + R"(,"nobody_received":)" + nobody[1].str() +
                R"(,"behind":)" + std::to_string(behind));
}

TEST(CliRun, TransmitterPrintsEachIntervalOnceAsJson) {
  const TOutcome r = RunCli({"tx", "--size", "1518", "--rate", "1000", "--dest", "127.0.0.1",
                             "--duration", "3.5", "--json"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  const auto lines = test::AfterStart(r.Out);
  // Three intervals of just over a second end within 3.5 s, even when each ends late; the
  // fourth is cut short by the end of the run, and the summary follows.
  ASSERT_EQ(lines.size(), 5u) << r.Out;
  for (std::size_t i = 0; i < 3; ++i) ExpectJsonLine(lines[i], i + 1);
  ExpectJsonLine(lines[3], 4, false);
  ExpectTxSummary(lines);
}

TEST(CliRun, TransmitterTextLineHasTheStatusForm) {
  const TOutcome r = RunCli({"tx", "--rate", "100", "--dest", "127.0.0.1", "--duration", "1.6"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  const auto lines = Lines(r.Out);
  // A whole interval, the rest of the run, the summary.
  ASSERT_EQ(lines.size(), 3u) << r.Out;
  // The worker's clock starts a little after the run's: the sum is just under 1.6 s.
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(--- tx summary: 1\.[56][0-9]{2} s, [0-9]+ datagrams, 0 refused, )"
                           R"([0-9.]+ fps of 100 asked, [0-9]\.[0-9]{4} Mb/s )"
                           R"(\(payload [0-9]\.[0-9]{4} Mb/s\), path (batch|gso))"
                           R"((, [0-9]+ behind)?(, [0-9]+ unreachable)?)"
                           R"((; nobody received this: every ICMP error said port unreachable, )"
                           R"(to the end)?)")))
      << lines[2];
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(lines[0], m, std::regex(R"(([0-9]\.[0-9]{3}) ([0-9]\.[0-9]{4}) Mb/s)")))
      << lines[0];
  // The interval ends at the first pass after a second; its length is the time printed.
  const double ms = std::stod(m[1]) * 1000;
  EXPECT_GT(ms, 1000);
  EXPECT_LE(ms, 1000 + LateMs);
  // About 100 frames of 1518 bytes in that time: one each 10 ms, fewer by what a late sender
  // had still to catch up.
  const double datagrams = DatagramsBehind(std::stod(m[2]), ms, 1518);
  ExpectWholeCount(datagrams);
  EXPECT_NEAR(datagrams, ms / 10, LateMs / 10 + 1);
}

TEST(CliRun, ReceiverFedOnLoopbackPrintsRateAndLoss) {
  if (SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  TOutcome rx;
  std::thread receiver([&] { rx = RunCli({"rx", "--local", "127.0.0.1", "--duration", "3.5"}); });
  if (!quillmere::test::WaitUntil(quillmere::test::PortIsBound)) {
    receiver.join();
    FAIL() << "rx never bound the port: " << rx.Err;
  }
  const TOutcome tx = RunCli({"tx", "--rate", "1000", "--dest", "127.0.0.1", "--duration", "3.5"});
  receiver.join();
  EXPECT_EQ(tx.Code, 0) << tx.Err;
  EXPECT_EQ(rx.Code, 0) << rx.Err;
  const auto lines = Lines(rx.Out);
  // Three whole intervals, the rest of the run, and the summary with its one sender.
  ASSERT_EQ(lines.size(), 6u) << rx.Out;
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(3\.[45][0-9]{2} .*)"))) << lines[3];
  EXPECT_TRUE(std::regex_match(
      lines[4],
      std::regex(R"(--- rx summary: 3\.[45][0-9]{2} s, [0-9]+ datagrams, 0 queue drops, 1 sender: )"
                 R"(lost 0/[0-9]+ \(0\.00 %\), 1[12]\.[0-9]{4} Mb/s \(payload 1[12]\.[0-9]{4} )"
                 R"(Mb/s\) over [.0-9]+ s)")))
      << lines[4];
  EXPECT_TRUE(
      std::regex_match(lines[5], std::regex(R"(    127\.0\.0\.1:[0-9]+  received [0-9]+  )"
                                            R"(lost 0/[0-9]+ \(0\.00 %\)  [.0-9]+ Mb/s )"
                                            R"(\(payload [.0-9]+ Mb/s\) )"
                                            R"(over [.0-9]+ s  late 0  duplicates 0  restarts 0)")))
      << lines[5];
  const std::regex form(
      R"(([0-9]+\.[0-9]{3}) ([0-9]+\.[0-9]{4}) Mb/s   ([0-9]+\.[0-9]{2}) %  Error)");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(lines[0], first, form)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], second, form)) << lines[1];
  // The first interval starts before the transmitter; the second is a full one, as long as
  // the difference of the two end times.
  const double ms = std::round((std::stod(second[1]) - std::stod(first[1])) * 1000);
  EXPECT_GT(ms, 1000);
  // One frame of 1518 bytes a millisecond, give or take those of a late tick on either side.
  const double datagrams = DatagramsBehind(std::stod(second[2]), ms, 1518);
  ExpectWholeCount(datagrams);
  EXPECT_NEAR(datagrams, ms, LateMs) << lines[1];
  EXPECT_EQ(second[3], "0.00") << lines[1];
}

// A standing receiver's --quiet: no interval line, the summary alone, and the metrics that an
// alert reads still count every datagram.
TEST(CliRun, QuietReceiverPrintsTheSummaryOnlyAndStillServesMetrics) {
  if (SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  TOutcome rx;
  std::thread receiver([&] {
    rx = RunCli({"rx", "--quiet", "--json", "--local", "127.0.0.1", "--metrics", "127.0.0.1:19465",
                 "--duration", "4"});
  });
  if (!quillmere::test::WaitUntil(quillmere::test::PortIsBound)) {
    receiver.join();
    FAIL() << "rx never bound the port: " << rx.Err;
  }
  const TOutcome tx =
      RunCli({"tx", "--json", "--rate", "1000", "--dest", "127.0.0.1", "--duration", "1"});
  const auto txLines = Lines(tx.Out);
  const std::uint64_t sent = txLines.empty() ? 0 : Count(txLines.back(), "datagrams");
  // The interval that the last datagram fell in ends at about 2 s, late by what a loaded
  // machine moves it; scraped every 50 ms until then, for 1.5 s at most: the run ends at 4 s.
  std::map<std::string, double> page;
  for (int i = 0; i < 30; ++i) {
    page = test::Scrape(19465);
    if (page["quillmere_rx_datagrams_total"] == static_cast<double>(sent)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  receiver.join();
  ASSERT_EQ(tx.Code, 0) << tx.Err;
  ASSERT_EQ(rx.Code, 0) << rx.Err;
  // The run's start record, then no interval line: the summary alone.
  const auto lines = test::AfterStart(rx.Out);
  ASSERT_EQ(lines.size(), 1u) << rx.Out;
  EXPECT_EQ(lines[0].rfind(R"({"mode":"rx","summary":true,)", 0), 0u) << lines[0];
  EXPECT_GT(sent, 800u);
  EXPECT_EQ(Count(lines[0], "datagrams"), sent) << lines[0];
  EXPECT_EQ(page["quillmere_rx_datagrams_total"], static_cast<double>(sent));
}

// The window's text, then the system's reason and the address; also where the run is over
// before the worker has tried (a very short --duration).
TEST(CliRun, SetUpFailureExitsWithTheWorkersMessage) {
  if (SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  const int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in port{};
  port.sin_family = AF_INET;
  port.sin_port = htons(1500);
  ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&port), sizeof port), 0);
  const std::string elsewhere = "Cannot assign requested address (192.0.2.1";
  const std::string Busy =
      "; another socket has this port: stop its program, or choose another port with --port";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"rx", "--local", "192.0.2.1", "--duration", "5"},
       "Bind Socket Error: " + elsewhere + ":1500)"},
      {{"tx", "--local", "192.0.2.1", "--dest", "127.0.0.1", "--duration", "5"},
       "Bind Sock Error: " + elsewhere + ")"},
      {{"tx", "--local", "192.0.2.1", "--dest", "127.0.0.1", "--duration", "5", "--streams", "3"},
       "Bind Sock Error: " + elsewhere + ")"},
      {{"rx", "--duration", "5"}, "Bind Socket Error: Address already in use ([::]:1500)" + Busy},
      {{"rx", "--duration", "1e-9"},
       "Bind Socket Error: Address already in use ([::]:1500)" + Busy},
      {{"tx", "--local", "192.0.2.1", "--dest", "127.0.0.1", "--duration", "1e-9"},
       "Bind Sock Error: " + elsewhere + ")"},
  };
  for (const auto& c : cases) {
    for (int run = 0; run < 5; ++run) {
      const TOutcome r = RunCli(c.args);
      EXPECT_EQ(r.Code, 1) << c.args[0] << " " << c.args.back();
      EXPECT_EQ(r.Err, "quillmere-cli: " + c.message + "\n");
      EXPECT_EQ(r.Out, "");
    }
  }
  close(taken);
}

TEST(CliRun, ASetUpFailureAfterTheRunsEndStillFails) {
  // The set-up takes longer than the whole --duration, every time: the stop comes first.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"rx", "--duration", "1e-9"},
       "quillmere-cli: Bind Socket Error: Address already in use ([::]:1500); another socket has "
       "this port: stop its program, or choose another port with --port\n"},
      {{"tx", "--dest", "127.0.0.1", "--duration", "1e-9"},
       "quillmere-cli: Bind Sock Error: Address already in use (0.0.0.0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    test::TFakeRun fake;
    fake.Sockets->FailBind();
    fake.Sockets->SetBeforeSocket(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    const TOutcome r = RunCli(c.args, fake.Env);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err, c.message);
    EXPECT_EQ(r.Out, "");
  }
}

// The real executable in a child process, one of its output streams read through a pipe.
struct TChild {
  pid_t Pid = -1;
  int Fd = -1;

  // underLimit: the child runs under a thread limit, so the leak check at its exit is left out
  // (its tracer is a thread of its own, which the limit refuses too).
  TChild(const std::vector<std::string>& argv, int stream, bool underLimit = false) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    if (underLimit) env.push_back(const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"));
    for (char** e = environ; *e != nullptr; ++e) {
      if (!underLimit || std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(fds[1], stream);
      close(fds[0]);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    close(fds[1]);
    Fd = fds[0];
  }

  // Reads until `done` holds for what was read, the stream ends or `limit` has passed.
  template <typename TDone>
  std::string Read(TDone done, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{Fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(Fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  std::string ReadToEnd(std::chrono::milliseconds limit) {
    return Read([](const std::string&) { return false; }, limit);
  }

  // The exit status; a child still running then is killed.
  int Wait() {
    close(Fd);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(Pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(Pid, &status, WNOHANG) == 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &status, 0);
    }
    return status;
  }
};

// A signal ends the run with whole lines only and exit code 0.
TEST(CliProcess, SignalStopsCleanly) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TChild child({QUILLMERE_CLI, "tx", "--rate", "0", "--size", "54", "--dest", "127.0.0.1",
                  "--duration", "20", "--json"},
                 STDOUT_FILENO);
    ASSERT_GT(child.Pid, 0);
    // After the first interval's line, however long the start took on a loaded machine.
    std::string out = child.Read(
        [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') >= 2; },
        std::chrono::seconds(15));
    kill(child.Pid, signal);
    out += child.ReadToEnd(std::chrono::seconds(15));
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // The whole intervals, the one the signal cut short, the summary.
    const auto lines = test::AfterStart(out);
    ASSERT_GE(lines.size(), 3u) << out;
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) ExpectJsonLine(lines[i], i + 1);
    ExpectJsonLine(lines[lines.size() - 2], lines.size() - 1, false);
    ExpectTxSummary(lines);
  }
}

// Under a process limit that leaves no thread to start: the set-up failure's message, exit 1.
TEST(CliProcess, AThreadLimitIsASetUpFailure) {
  const char* setpriv = "/usr/bin/setpriv";
  const char* prlimit = "/usr/bin/prlimit";
  if (getuid() != 0 || access(setpriv, X_OK) != 0 || access(prlimit, X_OK) != 0)
    GTEST_SKIP() << "needs root, setpriv and prlimit (root is exempt from the limit itself)";
  for (const auto& args :
       {std::vector<std::string>{"rx", "--local", "127.0.0.1"}, {"tx", "--dest", "127.0.0.1"}}) {
    SCOPED_TRACE(args[0]);
    // The limit counts the processes of the user: "nobody" runs nothing else here.
    std::vector<std::string> argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                     prlimit, "--nproc=1",     QUILLMERE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--duration", "2"});
    TChild child(argv, STDERR_FILENO, true);
    ASSERT_GT(child.Pid, 0);
    const std::string err = child.ReadToEnd(std::chrono::seconds(10));
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << err;
    if (WEXITSTATUS(status) >= 126) GTEST_SKIP() << "nobody cannot run the build: " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "quillmere-cli: Thread Start Error: Resource temporarily unavailable\n");
  }
}

// Streams past the process's descriptors: the stream that fails says so, whatever the later
// streams' starts do with the process-wide text.
TEST(CliProcess, ADescriptorLimitIsASetUpFailure) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' type checks need descriptors of their own (the plain build "
                  "runs this)";
#endif
  const char* prlimit = "/usr/bin/prlimit";
  if (access(prlimit, X_OK) != 0) GTEST_SKIP() << "needs prlimit";
  TChild child({prlimit, "--nofile=6", QUILLMERE_CLI, "tx", "--dest", "127.0.0.1", "--streams", "8",
                "--duration", "2"},
               STDERR_FILENO, true);
  ASSERT_GT(child.Pid, 0);
  const std::string err = child.ReadToEnd(std::chrono::seconds(10));
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The first streams may have sent already, to a port nobody listens on here: that notice
  // may come first; the failure is the last line.
  const std::string unreachable =
      "quillmere-cli: 127.0.0.1 port 1500: port unreachable (no receiver listening?)\n";
  const std::string failure = "quillmere-cli: Init Sock Error: Too many open files\n";
  EXPECT_TRUE(err == failure || err == unreachable + failure) << err;
}

}  // namespace
}  // namespace quillmere::cli
