// SPDX-License-Identifier: MIT
#include "agent/server/AgentServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>

#include "AgentTest.h"
#include "FakeSockets.h"
#include "agent/server/AgentRequest.h"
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
    Config.Listen = "127.0.0.1:0";
    Config.Key = KeyOf(5);
    Env.Interrupted = &Stop;
    Env.Worker.Sockets = std::make_shared<quillmere::test::TFakeSockets>();
    Agent = std::thread([this] {
      Serve(
          Config,
          [this](const std::vector<std::string>& args, std::ostream& out, std::ostream&,
                 const TRunEnv& env) { return Worker(args, out, env); },
          Log, Env);
    });
    // The port it chose, once it listens.
    ASSERT_TRUE(Logged("listening on 127.0.0.1:"));
    const std::string said = LogText();
    Config.Listen = said.substr(said.find("127.0.0.1:"), said.find('\n') - said.find("127.0.0.1:"));
  }
  void TearDown() override {
    Stop = true;
    Agent.join();
  }

  int Worker(const std::vector<std::string>& args, std::ostream& out, const TRunEnv& env) {
    {
      std::lock_guard lock(Lock);
      Asked.push_back(args);
    }
    env.Worker.Sockets->Bind(env.Worker.Sockets->Socket(AF_INET), sockaddr_in{});
    for (int tick = 1; tick <= Ticks && !env.Interrupted->load(); ++tick) {
      out << "{\"mode\":\"rx\",\"interval\":" << tick << "}\n" << std::flush;
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  std::unique_ptr<TAgentClient> Open(const TKey& key, std::string& error) {
    return TAgentClient::Open(Config.Listen, key, Soon(), error);
  }

  std::vector<std::vector<std::string>> AskedNow() {
    std::lock_guard lock(Lock);
    return Asked;
  }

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
  std::vector<std::vector<std::string>> Asked;  // guarded by Lock
};

TEST_F(AgentServerTest, ARequestRunsTowardTheClientAndEveryLineComesBack) {
  std::string error;
  auto client = Open(KeyOf(5), error);
  ASSERT_TRUE(client) << error;
  ASSERT_EQ(client->Start({{"request", "tx"}, {"rate", 100}, {"duration", 2}}, Soon()), "");
  std::vector<std::uint64_t> intervals;
  int exit = -1;
  while (exit < 0) {
    const TMessage m = client->Next(Soon());
    ASSERT_TRUE(m.Object) << m.Error;
    if (m.Object->contains("out")) intervals.push_back((*m.Object)["out"]["interval"]);
    exit = m.Object->value("exit", -1);
  }
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(intervals, (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_EQ(AskedNow().size(), 1u);
  EXPECT_EQ(AskedNow()[0], (std::vector<std::string>{"tx", "--duration", "2", "--rate", "100",
                                                     "--dest", "127.0.0.1", "--json"}));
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
  EXPECT_TRUE(Logged("rx for 300 s on 127.0.0.1: ended")) << LogText();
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
      {R"({"request":"rx","duration":10,"port":5002,"expect-dscp":46,"ip-fields":true})", ""},
      {R"({"request":"tx","duration":10,"rate":10,"port":5002,"tos":184,"ttl":9})", ""},
      {R"({"request":"tx","rate":10,"interface":"eth0"})",
       "a tx request has no field \"interface\""},
      {R"({"request":"tx","duration":10,"rate":1001})",
       "a rate beyond this agent's limit of 1000 fps (full speed included)"},
      {R"({"request":"tx","duration":10})",
       "a rate beyond this agent's limit of 1000 fps (full speed included)"},
      {R"({"request":"rx","duration":61})", "a duration beyond this agent's limit of 60 s"},
      {R"({"request":"rx","duration":0})", "\"duration\" must be a number of seconds above 0"},
      {R"({"request":"tx","rate":10,"dest":"10.9.9.9"})", "a tx request has no field \"dest\""},
      {R"({"request":"rx","local":"0.0.0.0"})", "a rx request has no field \"local\""},
      {R"({"request":"tx","rate":"1; rm -rf /"})", "\"rate\" must be a number or true/false"},
      {R"({"request":"shell"})", "unknown request (rx, tx or bidir)"},
      {R"({"request":"bidir","rx":{"duration":5},"tx":{"duration":5,"rate":10}})", ""},
      {R"({"request":"bidir","rx":{},"tx":{"rate":5000}})",
       "tx: a rate beyond this agent's limit of 1000 fps (full speed included)"},
      {R"({"request":"bidir","rx":{},"tx":{"rate":5},"also":{}})", "a bidir request has rx and tx"},
  };
  for (const auto& c : cases) {
    const TWorkerRun run =
        WorkerRunFor(nlohmann::json::parse(c.Request), limits, "10.0.0.1", "10.0.0.2");
    EXPECT_EQ(run.Refused, c.Refused) << c.Request;
    EXPECT_EQ(run.Runs.empty(), *c.Refused != '\0') << c.Request;
  }
  // A transmitter sends to the client only; a receiver listens on the address the client used.
  const TWorkerRun tx = WorkerRunFor(nlohmann::json::parse(R"({"request":"tx","rate":5})"), limits,
                                     "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(tx.Runs.size(), 1u);
  EXPECT_EQ(tx.Runs[0].Args, (std::vector<std::string>{"tx", "--rate", "5", "--duration", "60",
                                                       "--dest", "10.0.0.1", "--json"}));
  const TWorkerRun marked = WorkerRunFor(
      nlohmann::json::parse(R"({"request":"tx","rate":5,"port":5002,"tos":184,"ttl":9})"), limits,
      "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(marked.Runs.size(), 1u);
  EXPECT_EQ(marked.Runs[0].Args, (std::vector<std::string>{
                                     "tx", "--port", "5002", "--rate", "5", "--tos", "184", "--ttl",
                                     "9", "--duration", "60", "--dest", "10.0.0.1", "--json"}));
  const TWorkerRun both =
      WorkerRunFor(nlohmann::json::parse(R"({"request":"bidir","rx":{},"tx":{"rate":5}})"), limits,
                   "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(both.Runs.size(), 2u);
  EXPECT_EQ(both.Runs[0].Tag + " " + both.Runs[0].Args[0], "rx rx");
  EXPECT_EQ(both.Runs[1].Tag + " " + both.Runs[1].Args.back(), "tx --json");
  const TWorkerRun rx = WorkerRunFor(nlohmann::json::parse(R"({"request":"rx","gro":false})"),
                                     limits, "10.0.0.1", "10.0.0.2");
  ASSERT_EQ(rx.Runs.size(), 1u);
  EXPECT_EQ(rx.Runs[0].Args,
            (std::vector<std::string>{"rx", "--duration", "60", "--local", "10.0.0.2", "--json"}));
}

}  // namespace
}  // namespace quillmere::cli::agent
