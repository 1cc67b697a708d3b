#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Run.h"

namespace quillmere::cli {
namespace {

struct TOutcome {
  int Code;
  std::string Out;
  std::string Err;
};

TOutcome RunCli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = Run(args, out, err);
  return {code, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool SharedNet() { return std::getenv("QUILLMERE_SHARED_NET") != nullptr; }

TEST(CliArgs, RefusedBeforeAnythingIsSent) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing command"},
      {{"send"}, "unknown command: send"},
      {{"tx", "--size", "53", "--dest", "127.0.0.1"}, "Packet Size must be 54..1518, not 53"},
      {{"tx", "--size", "1519", "--dest", "127.0.0.1"}, "Packet Size must be 54..1518, not 1519"},
      {{"tx", "--rate", "-1", "--dest", "127.0.0.1"}, "Packet Rate must be 0..10000, not -1"},
      {{"tx", "--rate", "10001", "--dest", "127.0.0.1"}, "Packet Rate must be 0..10000, not 10001"},
      {{"rx", "--refresh", "0"}, "Refresh Time must be 1..60, not 0"},
      {{"rx", "--refresh=61"}, "Refresh Time must be 1..60, not 61"},
      {{"tx", "--rate", "1e3", "--dest", "127.0.0.1"}, "--rate needs a whole number, not 1e3"},
      {{"tx", "--rate", "99999999999", "--dest", "127.0.0.1"}, "--rate needs a whole number"},
      {{"tx", "--size"}, "missing value for --size"},
      {{"tx", "--local", "1.2.3", "--dest", "1.2.3.4.5"}, "Local IP Address Error"},
      {{"tx", "--dest", "127.0.0.256"}, "Destination IP Address Error"},
      {{"tx", "--dest", " 127.0.0.1"}, "Destination IP Address Error"},
      {{"rx", "--local", "127.0.0.1."}, "Local IP Address Error"},
      {{"rx", "--dest", "127.0.0.1"}, "unknown option for rx: --dest"},
      {{"rx", "--size", "100"}, "unknown option for rx: --size"},
      {{"tx", "--bogus"}, "unknown option for tx: --bogus"},
      {{"tx", "--duration", "0", "--dest", "127.0.0.1"}, "--duration needs a number"},
      {{"tx", "--duration", "nan", "--dest", "127.0.0.1"}, "--duration needs a number"},
      {{"rx", "--duration", "1e300"}, "--duration needs a number"},
      {{"info", "--json"}, "unknown option for info: --json"},
      {{"rx", "--metrics", "127.0.0.1"}, "--metrics needs ADDR:PORT"},
      {{"rx", "--metrics=localhost:9464"}, "--metrics needs ADDR:PORT"},
      {{"tx", "--metrics", "127.0.0.1:65536", "--dest", "127.0.0.1"},
       "--metrics needs ADDR:PORT, four decimal numbers 0..255 and a port 1..65535, not "
       "127.0.0.1:65536"},
      {{"rx", "--metrics", "1.2.3:80"}, "--metrics needs ADDR:PORT"},
      {{"rx", "--metrics"}, "missing value for --metrics"},
      {{"info", "--metrics", "127.0.0.1:9464"}, "unknown option for info: --metrics"},
  };
  for (const auto& c : cases) {
    const TOutcome r = RunCli(c.args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.Code, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(Lines(r.Err).size(), 1u) << r.Err;
    EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
  }
}

TEST(CliArgs, HelpPrintsUsage) {
  for (const auto& args : {std::vector<std::string>{"--help"}, {"tx", "--help"}, {"rx", "-h"}}) {
    const TOutcome r = RunCli(args);
    EXPECT_EQ(r.Code, 0);
    EXPECT_NE(r.Out.find("quillmere-cli tx [--size BYTES]"), std::string::npos);
    EXPECT_EQ(r.Err, "");
  }
}

TEST(CliInfo, VersionIsReadFromTheExecutablesOwnBlock) {
  std::ostringstream out, err;
  TRunEnv env;
  env.SelfPath = QUILLMERE_CLI;
  EXPECT_EQ(quillmere::cli::Run({"--version"}, out, err, env), 0);
  EXPECT_EQ(out.str(), "quillmere-cli 2.0.0.2\n");
  // A file without the block gives the empty version text, as the window's caption does.
  std::ostringstream out2;
  env.SelfPath = "/proc/self/cmdline";
  EXPECT_EQ(quillmere::cli::Run({"--version"}, out2, err, env), 0);
  EXPECT_EQ(out2.str(), "quillmere-cli \n");
}

TEST(CliInfo, FailedLookupPrintsItsErrorTextInPlaceOfTheLine) {
  if (SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  // A namespace with only loopback has no adapter with a hardware address.
  const TOutcome r = RunCli({"info"});
  EXPECT_EQ(r.Code, 1);
  const auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 2u) << r.Out;
  EXPECT_TRUE(lines[0] == "Get IP Error" || lines[0].rfind("Local IP: ", 0) == 0) << lines[0];
  EXPECT_EQ(lines[1], "Get MAC Error");
}

// The JSON a line carries, checked key by key in order.
void ExpectJsonLine(const std::string& line, const char* mode, std::uint64_t interval) {
  const std::regex shape(std::string("^\\{\"mode\":\"") + mode +
                         "\",\"interval\":([0-9]+),\"ms\":([0-9]+),\"datagrams\":([0-9]+)"
                         ",\"rate_mbps\":([-+.0-9eE]+)(,\"loss_pct\":([-+.0-9eE]+))?\\}$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(std::stoull(m[1]), interval);
  EXPECT_GT(std::stoul(m[2]), 1000u);
  EXPECT_EQ(m[5].matched, std::string(mode) == "rx");
}

TEST(CliRun, TransmitterPrintsEachIntervalOnceAsJson) {
  const TOutcome r = RunCli({"tx", "--size", "1518", "--rate", "1000", "--dest", "127.0.0.1",
                             "--duration", "3.5", "--json"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  const auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 3u) << r.Out;
  for (std::size_t i = 0; i < lines.size(); ++i) ExpectJsonLine(lines[i], "tx", i + 1);
}

TEST(CliRun, TransmitterTextLineHasTheStatusForm) {
  const TOutcome r = RunCli({"tx", "--rate", "100", "--dest", "127.0.0.1", "--duration", "1.6"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  const auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 1u) << r.Out;
  // 100 frames of 1518 bytes in just over a second.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(1\.00[1-9] 1\.21[0-9]{2} Mb/s)")))
      << lines[0];
}

TEST(CliRun, ReceiverFedOnLoopbackPrintsRateAndLoss) {
  if (SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  TOutcome rx;
  std::thread receiver([&] { rx = RunCli({"rx", "--local", "127.0.0.1", "--duration", "3.5"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const TOutcome tx = RunCli({"tx", "--rate", "1000", "--dest", "127.0.0.1", "--duration", "3.5"});
  receiver.join();
  EXPECT_EQ(tx.Code, 0) << tx.Err;
  EXPECT_EQ(rx.Code, 0) << rx.Err;
  const auto lines = Lines(rx.Out);
  ASSERT_EQ(lines.size(), 3u) << rx.Out;
  // The first interval starts before the transmitter; the second is a full one.
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(2\.[0-9]{3} 12\.1[0-9]{3} Mb/s   0\.00 %  Error)")))
      << lines[1];
}

TEST(CliRun, SetUpFailureExitsWithTheWorkersMessage) {
  if (SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"rx", "--local", "192.0.2.1", "--duration", "5"}, "Bind Socket Error\n"},
      {{"tx", "--local", "192.0.2.1", "--dest", "127.0.0.1", "--duration", "5"},
       "Bind Sock Error\n"},
  };
  for (const auto& c : cases) {
    const TOutcome r = RunCli(c.args);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err, c.message);
    EXPECT_EQ(r.Out, "");
  }
}

// The real executable: a signal ends the run with whole lines only and exit code 0.
TEST(CliProcess, SignalStopsCleanly) {
  for (const int signal : {SIGINT, SIGTERM}) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      execl(QUILLMERE_CLI, QUILLMERE_CLI, "tx", "--rate", "0", "--size", "54", "--dest",
            "127.0.0.1", "--duration", "20", "--json", nullptr);
      _exit(127);
    }
    close(pipeFds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    kill(child, signal);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    ExpectJsonLine(lines[0], "tx", 1);
  }
}

}  // namespace
}  // namespace quillmere::cli
