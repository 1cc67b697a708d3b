// SPDX-License-Identifier: MIT
#include "peer/AgentClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "AgentTest.h"
#include "agent/protocol/Bytes.h"
#include "agent/protocol/Handshake.h"
#include "agent/protocol/Proof.h"
#include "peer/AgentLine.h"
#include "peer/PeerRun.h"
#include "peer/PeerText.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;

using test::Soon;

// An agent of our own making on a loopback port, for one connection: `serve` plays its part
// on the accepted socket.
class TFakeAgent {
 public:
  explicit TFakeAgent(std::function<void(int fd)> serve) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    EXPECT_EQ(bind(FListener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(FListener, 1), 0);
    getsockname(FListener, reinterpret_cast<sockaddr*>(&at), &length);
    Address = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    FThread = std::thread([this, serve] {
      const int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) serve(fd);
    });
  }
  ~TFakeAgent() {
    FThread.join();
    close(FListener);
  }
  std::string Address;

 private:
  int FListener = -1;
  std::thread FThread;
};

// Writes `text` and closes once the client has gone.
void Say(int fd, const std::string& text) {
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  char rest[4096];
  while (read(fd, rest, sizeof rest) > 0) {
  }
  close(fd);
}

std::string OpenError(const TFakeAgent& agent) {
  std::string error;
  EXPECT_FALSE(TAgentClient::Open(agent.Address, TKey{}, Soon(), error));
  return error;
}

TEST(AgentClientTest, AGreetingThatIsNotAnAgentsIsSaidSoAndEndsNothingElse) {
  const std::string nonce = std::string(64, 'a');
  const struct {
    std::string Greeting, Said;
  } cases[] = {
      {R"({"agent":5})", "not a quillmere agent"},
      {R"({"agent":"quillmere","version":"1","nonce":"00"})", "not a quillmere agent"},
      {R"({"error":5})", "not a quillmere agent"},
      {R"({"agent":"quillmere","version":2,"nonce":"00"})", "not a quillmere agent"},
      {R"({"agent":"quillmere","version":2,"nonce":")" + nonce + R"(00"})",
       "not a quillmere agent"},
      {R"({"agent":"quillmere","version":1,"nonce":")" + nonce + R"("})",
       "the agent speaks another version of the control protocol"},
      {R"({"error":"busy: too many connections"})",
       "the agent refused: busy: too many connections"},
  };
  for (const auto& c : cases) {
    TFakeAgent agent([&](int fd) { Say(fd, c.Greeting + "\n"); });
    EXPECT_EQ(OpenError(agent), c.Said) << c.Greeting;
  }
}

// An agent that greets as a real one and answers the client's proof with `proof` of the
// client's nonce (`theirs`) and its own.
TFakeAgent Proving(std::function<std::string(const TNonce& theirs, const TNonce& mine)> proof) {
  return TFakeAgent([proof](int fd) {
    TControlChannel channel(dup(fd));
    TNonce mine{};
    mine.fill(4);
    channel.Write({{"agent", "quillmere"}, {"version", ProtocolVersion}, {"nonce", Hex(mine)}},
                  Soon());
    const TMessage hello = channel.Read(Soon());
    TNonce theirs{};
    ASSERT_TRUE(hello.Object && ReadHex((*hello.Object)["nonce"].get<std::string>(), theirs));
    Say(fd, nlohmann::json{{"proof", proof(theirs, mine)}}.dump() + "\n");
  });
}

TEST(AgentClientTest, AnAgentThatCannotProveTheKeyIsRefused) {
  const TKey key{};
  const auto right = [&key](const TNonce& theirs, const TNonce& mine) {
    return Prove(key, TRole::Agent, theirs, mine);
  };
  const struct {
    const char* What;
    std::function<std::string(const TNonce&, const TNonce&)> Proof;
  } cases[] = {
      {"a proof of another key",
       [](const TNonce& theirs, const TNonce& mine) {
         return Hex(Prove(test::KeyOf(1), TRole::Agent, theirs, mine));
       }},
      {"the second half wrong",
       [&](const TNonce& theirs, const TNonce& mine) {
         TProof p = right(theirs, mine);
         p[31] ^= 1;
         return Hex(p);
       }},
      {"the right proof and more digits",
       [&](const TNonce& theirs, const TNonce& mine) { return Hex(right(theirs, mine)) + "00"; }},
      // A proof for the other role (the client's own proof of these nonces) proves nothing.
      {"the client's role",
       [&](const TNonce& theirs, const TNonce& mine) {
         return Hex(Prove(key, TRole::Client, theirs, mine));
       }},
  };
  for (const auto& c : cases) {
    const TFakeAgent agent = Proving(c.Proof);
    EXPECT_EQ(OpenError(agent), "the agent does not hold the key") << c.What;
  }
}

TEST(AgentClientTest, LinesOfAnotherShapeDoNotRead) {
  for (const char* line :
       {R"({"out":{"summary":"yes"}})", R"({"out":{"interval":"x"}})", R"({"exit":"0"})",
        R"({"err":5})", R"({"ready":1})", R"({"ended":null})", R"({"error":[]})",
        R"({"limits":{"max_rate":-1,"max_duration":5,"max_sessions":1}})",
        R"({"clock":[1,2],"synced":true})", R"({"out":5})", R"({"run":5,"exit":0})",
        // Figures with a key renamed or missing: never a 0 in their place.
        R"({"out":{"mode":"rx","summary":true,"seconds":1,"datagrams":5,"queue_drops":0,
           "senders":[{"from":"a","received":5,"lost":0,"late":0,"duplicates":0}]}})",
        R"({"out":{"mode":"tx","interval":1,"datagrams":5,"rate_mbps":1}})",
        R"({"out":{"mode":"rx","interval":1,"datagrams":5,"rate_mbps":1,"queue_drops":0,
           "senders":[]}})",
        R"({"hello":true})", R"([])"})
    EXPECT_FALSE(ReadAgentLine(nlohmann::json::parse(line))) << line;
  const auto figures = [](const char* line) {
    const std::optional<TAgentLine> read = ReadAgentLine(nlohmann::json::parse(line));
    EXPECT_TRUE(read && read->Figures) << line;
    return read && read->Figures ? PeerText(*read->Figures) : std::string();
  };
  EXPECT_EQ(figures(R"({"out":{"mode":"rx","summary":true,"seconds":2.5,"datagrams":7,
    "queue_drops":1,"senders":[{"from":"a","received":7,"lost":1,"lost_total":3,"late":2,
    "duplicates":4}]}})"),
            "peer rx summary: 2.500 s, 7 datagrams  lost 3  late 2  duplicates 4  queue drops 1");
  EXPECT_EQ(figures(R"({"out":{"mode":"rx","interval":2,"datagrams":7,"rate_mbps":1.5,
    "loss_pct":null,"queue_drops":0,"senders":[]}})"),
            "peer rx: 1.5000 Mb/s   - %  lost 0  late 0  duplicates 0  queue drops 0");
  EXPECT_EQ(figures(R"({"run":"tx","out":{"mode":"tx","interval":1,"datagrams":7,
    "rate_mbps":0.25,"refused":3}})"),
            "peer tx: 0.2500 Mb/s  refused 3");
}

// A real agent's handshake, then `lines` as the agent's answer to the request.
TFakeAgent Saying(const std::string& lines) {
  return TFakeAgent([lines](int fd) {
    TControlChannel channel(fd);
    ASSERT_EQ(AgentHandshake(channel, TKey{}, Soon()), "");
    channel.Write({{"limits", {{"max_rate", 0}, {"max_duration", 60}, {"max_sessions", 1}}}},
                  Soon());
    for (TMessage m = channel.Read(Soon()); m.Object; m = channel.Read(Soon())) {
      if (m.Object->contains("clock")) {
        channel.Write({{"clock", {(*m.Object)["clock"], 1, 2}}, {"synced", false}}, Soon());
      } else if (m.Object->contains("request")) {
        channel.Write({{"accepted", "rx"}}, Soon());
        channel.Write({{"ready", true}}, Soon());
        for (const std::string& line : {lines}) channel.Write(nlohmann::json::parse(line), Soon());
      }
    }
  });
}

TEST(AgentClientTest, AHostileAgentsLineEndsTheRunWithTheReason) {
  for (const char* line : {R"({"out":{"summary":"yes"}})", R"({"out":{"interval":"x"}})",
                           R"({"exit":"0"})", R"({"err":5})"}) {
    const TFakeAgent agent = Saying(line);
    TPeerPlan plan;
    plan.Agent = agent.Address;
    plan.Request = {{"request", "rx"}};
    TOptions tx;
    tx.Command = TCommand::Transmit;
    plan.Legs = {{"", tx, "", false}};
    std::ostringstream out, err;
    // Our own end prints an interval a tick until it is stopped.
    const TRunner ours = [](const TOptions&, std::ostream& o, std::ostream&, const TRunEnv& env) {
      for (int tick = 1; tick < 300 && !env.Interrupted->load(); ++tick) {
        o << tick << ".000 1.0000 Mb/s\n" << std::flush;
        std::this_thread::sleep_for(10ms);
      }
      return 0;
    };
    EXPECT_EQ(RunWithPeer(plan, ours, out, err, TRunEnv{}), 1) << line;
    EXPECT_NE(err.str().find("the agent sent a line this version does not read"), std::string::npos)
        << line << ": " << err.str();
  }
}

}  // namespace
}  // namespace quillmere::cli::agent
