// SPDX-License-Identifier: MIT
#include "agent/server/AgentServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "AgentTest.h"
#include "FakeSockets.h"
#include "agent/server/AgentRequest.h"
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
    Config.Listen = "127.0.0.1:0";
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
    ASSERT_TRUE(Logged("listening on 127.0.0.1:"));
    const std::string said = LogText();
    Config.Listen = said.substr(said.find("127.0.0.1:"), said.find('\n') - said.find("127.0.0.1:"));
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
      out << "{\"mode\":\"rx\",\"interval\":" << tick << "}\n" << std::flush;
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  std::unique_ptr<TAgentClient> Open(const TKey& key, std::string& error) {
    return TAgentClient::Open(Config.Listen, key, Soon(), error);
  }

  std::vector<nlohmann::json> AskedNow() {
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
    const TMessage m = client->Next(Soon());
    ASSERT_TRUE(m.Object) << m.Error;
    if (m.Object->contains("out")) intervals.push_back((*m.Object)["out"]["interval"]);
    exit = m.Object->value("exit", -1);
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
      {R"({"request":"rx","duration":10,"port":5002,"expect_dscp":46,"ip_fields":true})", ""},
      {R"({"request":"tx","duration":10,"rate":10,"port":5002,"tos":184,"ttl":9})", ""},
      {R"({"request":"tx","rate":10,"interface":"eth0"})",
       "a tx request has no field \"interface\""},
      {R"({"request":"tx","duration":10,"rate":1001})",
       "a rate beyond this agent's limit of 1000 fps (full speed included)"},
      {R"({"request":"tx","duration":10})",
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
  EXPECT_EQ(rx.Summary, "rx for 60 s on 10.0.0.2");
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
