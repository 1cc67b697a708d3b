// SPDX-License-Identifier: MIT
#include "agent/server/AgentServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "AgentTest.h"
#include "FakeSockets.h"
#include "agent/protocol/Bytes.h"
#include "agent/protocol/Handshake.h"
#include "agent/server/AgentRequest.h"
#include "commands/AgentCommand.h"
#include "options/CommandLine.h"
#include "peer/AgentClient.h"
#include "run/LineSink.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;

using test::KeyOf;
using test::Soon;

// An agent on a loopback port of its own, its worker runs a stand-in that binds a fake socket,
// prints one line a tick until interrupted or `Ticks` have passed, and records what it was asked.
class AgentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config.Listen = Host + ":0";
    Config.Key = KeyOf(5);
    Env.Interrupted = &Stop;
    Env.Worker.Sockets = std::make_shared<quillmere::test::TFakeSockets>();
    Agent = std::thread([this] {
      Serve(
          Config,
          [this](const TOptions& options, std::ostream& out, std::ostream&, const TRunEnv& env) {
            return Worker(options, out, env);
          },
          Log, Env);
    });
    // The port it chose, once it listens.
    ASSERT_TRUE(Logged("listening on " + Host + ":"));
    const std::string said = LogText();
    const auto at = said.find(Host + ":");
    Config.Listen = said.substr(at, said.find('\n') - at);
  }
  void TearDown() override {
    Stop = true;
    Agent.join();
  }

  int Worker(const TOptions& options, std::ostream& out, const TRunEnv& env) {
    {
      std::lock_guard lock(Lock);
      nlohmann::json asked = SettingsRecord(options);
      asked["command"] = CommandName(options.Command);
      Asked.push_back(std::move(asked));
    }
    env.Worker.Sockets->Bind(env.Worker.Sockets->Socket(AF_INET), sockaddr_in{});
    for (int tick = 1; tick <= Ticks && !env.Interrupted->load(); ++tick) {
      out << "{\"mode\":\"rx\",\"interval\":" << tick
          << ",\"datagrams\":0,\"rate_mbps\":0,\"loss_pct\":null,\"queue_drops\":0,"
             "\"senders\":[]}\n"
          << std::flush;
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  std::unique_ptr<TAgentClient> Open(const TKey& key, std::string& error) {
    return TAgentClient::Open(Config.Listen, key, Soon(), error);
  }

  // A client that has proved the key and read the limits, and then writes what it likes.
  std::unique_ptr<TControlChannel> Raw() {
    const auto colon = Config.Listen.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(Config.Listen.substr(colon + 1))));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    auto channel = std::make_unique<TControlChannel>(fd);
    EXPECT_EQ(ClientHandshake(*channel, KeyOf(5), Soon()), "");
    EXPECT_TRUE(channel->Read(Soon()).Object);  // the limits
    return channel;
  }

  std::vector<nlohmann::json> AskedNow() {
    std::lock_guard lock(Lock);
    return Asked;
  }

  std::string Host = "127.0.0.1";  // the loopback address listened on, as the log writes it
  TAgentConfig Config;
  TRunEnv Env;
  std::atomic<bool> Stop{false};
  // What the agent logs, a line at a time from its threads.
  bool Logged(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (LogText().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::string LogText() {
    std::lock_guard lock(Lock);
    return Lines;
  }
  std::string Lines;  // guarded by Lock
  TLineSink LogSink{[this](std::string line) {
    std::lock_guard lock(Lock);
    Lines += line + "\n";
  }};
  std::ostream Log{&LogSink};
  std::thread Agent;
  int Ticks = 3;
  std::mutex Lock;
  std::vector<nlohmann::json> Asked;  // guarded by Lock
};

TEST_F(AgentServerTest, ARequestRunsTowardTheClientAndEveryLineComesBack) {
  std::string error;
  auto client = Open(KeyOf(5), error);
  ASSERT_TRUE(client) << error;
  ASSERT_EQ(client->Start({{"request", "tx"}, {"rate", 100}, {"duration", 2}}, Soon()), "");
  std::vector<std::uint64_t> intervals;
  int exit = -1;
  while (exit < 0) {
    const std::optional<TAgentLine> m = client->Next(Soon(), error);
    ASSERT_TRUE(m) << error;
    if (m->Kind == TAgentLine::TKind::Out) intervals.push_back(m->Figures->Report.Interval);
    if (m->Kind == TAgentLine::TKind::Exit) exit = m->Code;
  }
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(intervals, (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_EQ(AskedNow().size(), 1u);
  const nlohmann::json asked = AskedNow()[0];
  EXPECT_EQ(asked["command"], "tx");
  EXPECT_EQ(asked["duration"], 2);
  EXPECT_EQ(asked["rate"], 100);
  EXPECT_EQ(asked["dest"], "127.0.0.1");
  EXPECT_EQ(asked["json"], true);
}

// The same over IPv6: the agent listens on [::1], the client connects there, and the run goes
// toward the client's IPv6 address.
class AgentServerTest6 : public AgentServerTest {
 protected:
  AgentServerTest6() { Host = "[::1]"; }
};

TEST_F(AgentServerTest6, ARequestOverIPv6RunsTowardTheClientsIPv6Address) {
  std::string error;
  auto client = Open(KeyOf(5), error);
  ASSERT_TRUE(client) << error;
  ASSERT_EQ(client->Start({{"request", "tx"}, {"rate", 100}, {"duration", 2}}, Soon()), "");
  for (int exit = -1; exit < 0;) {
    const std::optional<TAgentLine> m = client->Next(Soon(), error);
    ASSERT_TRUE(m) << error;
    if (m->Kind == TAgentLine::TKind::Exit) exit = m->Code;
  }
  ASSERT_EQ(AskedNow().size(), 1u);
  EXPECT_EQ(AskedNow()[0]["dest"], "::1");
  EXPECT_TRUE(Logged("[::1]:")) << LogText();
}

TEST_F(AgentServerTest, AWrongKeyStartsNothingAndTheAgentServesTheNextClient) {
  for (int i = 0; i < 20; ++i) {
    std::string error;
    EXPECT_FALSE(Open(KeyOf(6), error));
    EXPECT_EQ(error, "the agent refused: wrong key");
  }
  std::string error;
  auto client = Open(KeyOf(5), error);
  ASSERT_TRUE(client) << error;
  EXPECT_EQ(client->Start({{"request", "rx"}, {"duration", 1}}, Soon()), "");
  EXPECT_EQ(AskedNow().size(), 1u);
}

// Each of these once ended the agent, and every session in it, with an exception.
TEST_F(AgentServerTest, AFieldOfAnotherTypeEndsItsConnectionOnlyAndTheNextClientIsServed) {
  for (const char* line : {R"({"request":5})", R"({"request":null})", R"({"request":["tx"]})",
                           R"({"request":"tx","rate":false,"duration":1})",
                           R"({"request":"bidir","rx":{},"tx":{"rate":false,"duration":1}})"}) {
    const auto raw = Raw();
    ASSERT_TRUE(raw->Write(nlohmann::json::parse(line), Soon()));
    const TMessage answer = raw->Read(Soon());
    ASSERT_TRUE(answer.Object) << line << ": " << answer.Error;
    EXPECT_TRUE(answer.Object->contains("error")) << line;
  }
  // A stop that is not true or false, during a run.
  Ticks = 1000;
  const auto raw = Raw();
  ASSERT_TRUE(raw->Write({{"request", "rx"}, {"duration", 5}}, Soon()));
  TMessage m;
  do {
    m = raw->Read(Soon());
    ASSERT_TRUE(m.Object) << m.Error;
  } while (!m.Object->contains("ready"));
  ASSERT_TRUE(raw->Write({{"stop", "yes"}}, Soon()));
  do {
    m = raw->Read(Soon());
  } while (m.Object && !m.Object->contains("error"));
  ASSERT_TRUE(m.Object) << m.Error;
  EXPECT_EQ((*m.Object)["error"], "the client sent a line this version does not read");
  EXPECT_TRUE(Logged("ended, exit 1 (the client sent a line this version does not read)"))
      << LogText();
  Ticks = 3;
  std::string error;
  auto client = Open(KeyOf(5), error);
  ASSERT_TRUE(client) << error;
  EXPECT_EQ(client->Start({{"request", "rx"}, {"duration", 1}}, Soon()), "");
}

TEST_F(AgentServerTest, AClientWithoutAKeyIsToldToNameTheAgentsKeyFile) {
  std::string error;
  EXPECT_FALSE(Open(TKey{}, error));
  EXPECT_EQ(error,
            "the agent has a key, and none was given: name its key file with --key-file FILE");
}

// The agent's limits come with the handshake: a run beyond them is refused before anything
// starts, naming the option that makes it fit.
TEST_F(AgentServerTest, ARunBeyondTheAgentsLimitsIsRefusedBeforeAnythingStarts) {
  char dir[] = "/tmp/quillmere-limits-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string key = std::string(dir) + "/key";
  {
    const int fd = open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const std::string text = Hex(KeyOf(5)) + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  const struct {
    std::vector<std::string> Args;
    std::string Said;
  } cases[] = {
      {{"rx", "--duration", "1"},
       "the agent sends at most 1000000 datagrams/s (its --max-rate), and without --rate it is "
       "asked for full speed: give --rate 1..1000000"},
      {{"tx", "--bidir", "--rate", "2000000", "--duration", "1"},
       "the agent sends at most 1000000 datagrams/s (its --max-rate), and --rate 2000000 asks "
       "for more: give --rate 1..1000000"},
      {{"tx", "--rate", "10", "--duration", "301"},
       "the agent runs at most 300 s (its --max-duration): give --duration up to 300"},
      {{"rx", "--rate", "10", "-6"}, "-6 does not go with --agent 127.0.0.1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--agent", Config.Listen, "--key-file", key});
    const TParsed parsed = ParseOptions(args);
    ASSERT_TRUE(parsed.Options) << parsed.Error;
    std::ostringstream out, err;
    const TRunner never = [](const TOptions& o, std::ostream&, std::ostream&, const TRunEnv&) {
      ADD_FAILURE() << "started " << CommandName(o.Command);
      return 1;
    };
    EXPECT_EQ(PeerCommand(*parsed.Options, never, out, err, Env), 1);
    EXPECT_EQ(err.str(), "quillmere-cli: " + c.Said + "\n");
    EXPECT_TRUE(AskedNow().empty()) << args[0] << " " << args[1];
  }
  std::filesystem::remove_all(dir);
}

TEST_F(AgentServerTest, ASecondClientWhileOneRunsIsToldTheAgentIsBusy) {
  Ticks = 1000;
  std::string error;
  auto first = Open(KeyOf(5), error);
  ASSERT_TRUE(first) << error;
  ASSERT_EQ(first->Start({{"request", "rx"}, {"duration", 5}}, Soon()), "");
  auto second = Open(KeyOf(5), error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->Start({{"request", "rx"}, {"duration", 5}}, Soon()),
            "busy: 1 session(s) at a time, and as many run");
}

TEST_F(AgentServerTest, AClientThatGoesAwayStopsItsRunAtOnce) {
  Ticks = 100000;  // ~17 minutes, unless stopped
  {
    std::string error;
    auto client = Open(KeyOf(5), error);
    ASSERT_TRUE(client) << error;
    ASSERT_EQ(client->Start({{"request", "rx"}, {"duration", 300}}, Soon()), "");
  }  // closed
  EXPECT_TRUE(Logged("rx for 300 s on 127.0.0.1 (and a guard of 5 s): ended")) << LogText();
}

TEST(AgentRequestTest, OnlyCheckedFieldsWithinTheLimitsBecomeARun) {
  const TAgentLimits limits{.MaxRate = 1000, .MaxDuration = 60, .MaxSessions = 1};
  const struct {
    const char* Request;
    const char* Refused;  // "" for a run
  } cases[] = {
      {R"({"request":"rx","duration":10,"report":true,"refresh":2})", ""},
      {R"({"request":"tx","duration":10,"rate":1000,"size":64})", ""},
      // The path of the client's run: its port, marking and TTL, and what to check of them.
      {R"({"request":"rx","duration":10,"port":5002,"expect_dscp":46,"ip_fields":true})", ""},
      {R"({"request":"tx","duration":10,"rate":10,"port":5002,"tos":184,"ttl":9})", ""},
      {R"({"request":"tx","rate":10,"interface":"eth0"})",
       "a tx request has no field \"interface\""},
      {R"({"request":"tx","duration":10,"rate":1001})",
       "a rate beyond this agent's limit of 1000 fps (full speed included)"},
      {R"({"request":"tx","duration":10})",
       "a rate beyond this agent's limit of 1000 fps (full speed included)"},
      // Full speed (rate 0, what a client sends without --rate) is beyond any limit.
      {R"({"request":"tx","duration":10,"rate":0})",
       "a rate beyond this agent's limit of 1000 fps (full speed included)"},
      {R"({"request":"rx","duration":61})", "a duration beyond this agent's limit of 60 s"},
      {R"({"request":"rx","duration":0})",
       "--duration must be a number of seconds above 0, at most 1e9, not \"0\""},
      {R"({"request":"tx","rate":10,"dest":"10.9.9.9"})", "a tx request has no field \"dest\""},
      {R"({"request":"rx","local":"0.0.0.0"})", "a rx request has no field \"local\""},
      {R"({"request":"tx","rate":"1; rm -rf /"})", "\"rate\" must be a whole number"},
      {R"({"request":"tx","rate":false,"duration":1})", "\"rate\" must be a whole number"},
      {R"({"request":"tx","rate":10,"size":53})",
       "--size must be a whole number 54..1518, not \"53\""},
      {R"({"request":"rx","gro":"yes"})", "\"gro\" must be true or false"},
      {R"({"request":"shell"})", "unknown request (rx, tx or bidir)"},
      {R"({"request":5})", "unknown request (rx, tx or bidir)"},
      {R"({"request":null})", "unknown request (rx, tx or bidir)"},
      {R"({"request":["tx"]})", "unknown request (rx, tx or bidir)"},
      {R"(["tx"])", "a request is a JSON object"},
      {R"({"request":"bidir","rx":{"duration":5},"tx":{"duration":5,"rate":10}})", ""},
      {R"({"request":"bidir","rx":{},"tx":{"rate":5000}})",
       "tx: a rate beyond this agent's limit of 1000 fps (full speed included)"},
      {R"({"request":"bidir","rx":{},"tx":{"rate":false}})", "tx: \"rate\" must be a whole number"},
      {R"({"request":"bidir","rx":5,"tx":{"rate":5}})", "a bidir request has rx and tx"},
      {R"({"request":"bidir","rx":{},"tx":{"rate":5},"also":{}})", "a bidir request has rx and tx"},
  };
  for (const auto& c : cases) {
    const TWorkerRun run =
        WorkerRunFor(nlohmann::json::parse(c.Request), limits, "10.0.0.1", "10.0.0.2");
    EXPECT_EQ(run.Refused, c.Refused) << c.Request;
    EXPECT_EQ(run.Runs.empty(), *c.Refused != '\0') << c.Request;
  }
  // A transmitter sends to the client only; a receiver listens on the address the client used;
  // a run without a duration lasts the agent's longest.
  const TWorkerRun tx = WorkerRunFor(nlohmann::json::parse(R"({"request":"tx","rate":5})"), limits,
                                     "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(tx.Runs.size(), 1u);
  const TOptions& sender = tx.Runs[0].Options;
  EXPECT_EQ(sender.Command, TCommand::Transmit);
  EXPECT_EQ(sender.Settings.PacketRate, 5);
  EXPECT_EQ(sender.DurationSeconds, 60.0);
  EXPECT_EQ(sender.Settings.DestAddr, "10.0.0.1");
  EXPECT_TRUE(sender.Json);
  EXPECT_EQ(tx.Summary, "tx for 60 s at 5 fps to 10.0.0.1");
  const TWorkerRun marked = WorkerRunFor(
      nlohmann::json::parse(R"({"request":"tx","rate":5,"port":5002,"tos":184,"ttl":9})"), limits,
      "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(marked.Runs.size(), 1u);
  EXPECT_EQ(marked.Runs[0].Options.Settings.Path.Port, 5002);
  EXPECT_EQ(marked.Runs[0].Options.Settings.Path.Tos, 184);
  EXPECT_EQ(marked.Runs[0].Options.Settings.Path.Ttl, 9);
  const TWorkerRun both =
      WorkerRunFor(nlohmann::json::parse(R"({"request":"bidir","rx":{},"tx":{"rate":5}})"), limits,
                   "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(both.Runs.size(), 2u);
  EXPECT_EQ(both.Runs[0].Tag, "rx");
  EXPECT_EQ(both.Runs[0].Options.Command, TCommand::Receive);
  EXPECT_EQ(both.Runs[1].Tag, "tx");
  EXPECT_EQ(both.Runs[1].Options.Command, TCommand::Transmit);
  const TWorkerRun rx = WorkerRunFor(nlohmann::json::parse(R"({"request":"rx","gro":false})"),
                                     limits, "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(rx.Runs.size(), 1u);
  EXPECT_FALSE(rx.Runs[0].Options.Settings.Gro);
  EXPECT_EQ(rx.Runs[0].Options.Settings.LocalAddr, "10.0.0.2");
  // The receiver's guard time runs beyond what was asked, and the log says which is which.
  EXPECT_EQ(rx.Runs[0].Options.DurationSeconds, 65.0);
  EXPECT_EQ(rx.Summary, "rx for 60 s on 10.0.0.2 (and a guard of 5 s)");
  const TWorkerRun three = WorkerRunFor(nlohmann::json::parse(R"({"request":"rx","duration":3})"),
                                        limits, "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(three.Runs.size(), 1u);
  EXPECT_EQ(three.Runs[0].Options.DurationSeconds, 8.0);
  EXPECT_EQ(three.Summary, "rx for 3 s on 10.0.0.2 (and a guard of 5 s)");
}

TEST(AgentRequestTest, WhatTheClientAsksIsWhatTheAgentTakes) {
  // Every field our client puts in a request is one that the agent's command lets a request
  // carry (a renamed option fails here, not at the far end).
  const auto carried = [](TCommand command) {
    const std::vector<std::string> keys = CarriedKeys(command);
    return std::set<std::string>(keys.begin(), keys.end());
  };
  for (const char* key : {"refresh", "size", "rate", "streams", "port", "tos", "ttl", "duration"})
    EXPECT_TRUE(carried(TCommand::Transmit).count(key)) << key;
  for (const char* key : {"refresh", "port", "expect_dscp", "ip_fields", "duration", "report"})
    EXPECT_TRUE(carried(TCommand::Receive).count(key)) << key;
}

}  // namespace
}  // namespace quillmere::cli::agent
