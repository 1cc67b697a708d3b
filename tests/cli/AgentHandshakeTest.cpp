// SPDX-License-Identifier: MIT
#include "agent/protocol/Handshake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "AgentTest.h"
#include "agent/protocol/AgentKey.h"
#include "agent/protocol/Bytes.h"
#include "agent/protocol/Proof.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;

using test::KeyOf;
using test::Soon;

// Two ends of one connection, each owned by a channel.
struct TPair {
  int Fds[2] = {-1, -1};
  TPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds), 0); }
};

struct TOutcome {
  std::string Agent, Client;
};

TOutcome Shake(const TKey& agentKey, const TKey& clientKey) {
  TPair pair;
  TControlChannel agent(pair.Fds[0]);
  TControlChannel client(pair.Fds[1]);
  auto agentSide =
      std::async(std::launch::async, [&] { return AgentHandshake(agent, agentKey, Soon()); });
  const std::string clientSide = ClientHandshake(client, clientKey, Soon());
  return {agentSide.get(), clientSide};
}

TEST(AgentHandshakeTest, BothSidesProveTheKeyAndAWrongKeyIsRefusedOnBoth) {
  const TOutcome right = Shake(KeyOf(7), KeyOf(7));
  EXPECT_EQ(right.Agent, "");
  EXPECT_EQ(right.Client, "");
  const TOutcome wrong = Shake(KeyOf(7), KeyOf(8));
  EXPECT_EQ(wrong.Agent, "wrong key");
  EXPECT_EQ(wrong.Client, "the agent refused: wrong key");
}

// What the agent says to a peer that sends `text` in place of its proof.
std::string AgentAfter(const std::string& text) {
  TPair pair;
  TControlChannel agent(pair.Fds[0]);
  auto agentSide = std::async(std::launch::async, [&] {
    return AgentHandshake(agent, KeyOf(1), std::chrono::steady_clock::now() + 300ms);
  });
  char greeting[512];
  EXPECT_GT(read(pair.Fds[1], greeting, sizeof greeting), 0);
  if (!text.empty()) {
    EXPECT_EQ(write(pair.Fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  const std::string said = agentSide.get();
  close(pair.Fds[1]);
  return said;
}

TEST(AgentHandshakeTest, AnythingButAProofClosesTheConnectionWithTheReason) {
  const struct {
    std::string Text, Said;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "not a JSON object"},
      {"{\"nonce\":\"00\",\"proof\":\"11\"}\n", "expected nonce and proof"},
      {std::string(MaxLineBytes + 10, 'x'),
       "a message longer than " + std::to_string(MaxLineBytes) + " bytes"},
      // One byte over the limit, with its newline: not a byte more is taken.
      {"{\"nonce\":\"" + std::string(MaxLineBytes - 11, '0') + "\"}\n",
       "a message longer than " + std::to_string(MaxLineBytes) + " bytes"},
      {"{\"nonce\":\"" + std::string(MaxLineBytes - 12, '0') + "\"}\n", "expected nonce and proof"},
      {"", "no answer in time"},  // a peer that says nothing is let go at the deadline
  };
  for (const auto& c : cases) EXPECT_EQ(AgentAfter(c.Text), c.Said) << c.Text.substr(0, 40);
}

// The client's answer to one greeting, made by hand as a client holding `key` would.
nlohmann::json Answer(const nlohmann::json& greeting, const TKey& key) {
  TNonce theirs{}, mine{};
  EXPECT_TRUE(ReadHex(greeting.value("nonce", ""), theirs));
  mine.fill(9);
  return {{"nonce", Hex(mine)}, {"proof", Hex(Prove(key, TRole::Client, theirs, mine))}};
}

TEST(AgentHandshakeTest, ARecordedAnswerIsWorthNothingOnTheNextConnection) {
  nlohmann::json recorded;
  for (const bool replay : {false, true}) {
    TPair pair;
    TControlChannel agent(pair.Fds[0]);
    auto agentSide =
        std::async(std::launch::async, [&] { return AgentHandshake(agent, KeyOf(3), Soon()); });
    TControlChannel peer(pair.Fds[1]);
    const TMessage greeting = peer.Read(Soon());
    ASSERT_TRUE(greeting.Object);
    if (!replay) recorded = Answer(*greeting.Object, KeyOf(3));
    ASSERT_TRUE(peer.Write(recorded, Soon()));
    // The agent picks a new nonce for every connection: the old answer proves nothing.
    EXPECT_EQ(agentSide.get(), replay ? "wrong key" : "");
  }
}

// Passes lines between an agent's end and a client's, as a host on the path would, but hands
// the agent's lines to `change` (their number from 0, the line) for the lines it sends on.
class TRelay {
 public:
  using TChange = std::function<std::vector<std::string>(int, const std::string&)>;
  explicit TRelay(TChange change) : FChange(std::move(change)) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FAgent), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FClient), 0);
    FThread = std::thread([this] { Pass(); });
  }
  ~TRelay() {
    shutdown(FAgent[1], SHUT_RDWR);
    shutdown(FClient[1], SHUT_RDWR);
    FThread.join();
    close(FAgent[1]);
    close(FClient[1]);
  }
  int AgentFd() const { return FAgent[0]; }
  int ClientFd() const { return FClient[0]; }

 private:
  void Pass() {
    std::string fromAgent;
    int lines = 0;
    for (;;) {
      pollfd fds[2] = {{FAgent[1], POLLIN, 0}, {FClient[1], POLLIN, 0}};
      if (poll(fds, 2, 3000) <= 0) return;
      char bytes[4096];
      if (fds[1].revents != 0) {
        const ssize_t got = read(FClient[1], bytes, sizeof bytes);
        if (got <= 0 || write(FAgent[1], bytes, got) != got) return;
      }
      if (fds[0].revents != 0) {
        const ssize_t got = read(FAgent[1], bytes, sizeof bytes);
        if (got <= 0) return;
        fromAgent.append(bytes, got);
        for (auto end = fromAgent.find('\n'); end != std::string::npos;
             end = fromAgent.find('\n')) {
          for (const std::string& line : FChange(lines, fromAgent.substr(0, end))) {
            const std::string sent = line + "\n";
            if (write(FClient[1], sent.data(), sent.size()) != ssize_t(sent.size())) return;
          }
          ++lines;
          fromAgent.erase(0, end + 1);
        }
      }
    }
  }

  TChange FChange;
  int FAgent[2] = {-1, -1}, FClient[2] = {-1, -1};
  std::thread FThread;
};

TEST(AgentHandshakeTest, ALineChangedOnTheWayEndsTheSessionWithTheReasonOnBothSides) {
  // The handshake is the agent's lines 0 and 1; its lines 2, 3 and 4 follow it.
  const struct {
    const char* What;
    TRelay::TChange Change;
  } cases[] = {
      {"rewritten",
       [](int n, const std::string& line) {
         std::string changed = line;
         if (n == 2) changed.replace(changed.find("\"lost\":0"), 8, "\"lost\":7");
         return std::vector<std::string>{changed};
       }},
      {"replayed",
       [](int n, const std::string& line) {
         return n == 2 ? std::vector<std::string>{line, line} : std::vector<std::string>{line};
       }},
      {"dropped",
       [](int n, const std::string& line) {
         return n == 2 ? std::vector<std::string>{} : std::vector<std::string>{line};
       }},
      {"another line under its tag",
       [](int n, const std::string& line) {
         if (n != 2) return std::vector<std::string>{line};
         const std::string tag = line.substr(line.rfind(' '));
         return std::vector<std::string>{"{\"out\":{\"lost\":7}}" + tag};
       }},
  };
  const std::string why = "a line failed its check: the connection was changed on the way";
  for (const auto& c : cases) {
    TRelay relay(c.Change);
    TControlChannel agent(relay.AgentFd());
    TControlChannel client(relay.ClientFd());
    auto agentSide = std::async(std::launch::async, [&] {
      const std::string shaken = AgentHandshake(agent, KeyOf(2), Soon());
      for (int i = 0; i < 3; ++i) agent.Write({{"out", {{"lost", 0}, {"line", i}}}}, Soon());
      const TMessage told = agent.Read(Soon());
      return shaken + "|" + (told.Object ? (*told.Object)["error"].get<std::string>() : told.Error);
    });
    ASSERT_EQ(ClientHandshake(client, KeyOf(2), Soon()), "") << c.What;
    TMessage m = client.Read(Soon());
    if (m.Object) m = client.Read(Soon());  // a dropped line shows at the next
    if (m.Object) m = client.Read(Soon());
    EXPECT_EQ(m.Error, why) << c.What;
    EXPECT_EQ(agentSide.get(), "|" + why) << c.What;
  }
}

class AgentKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quillmere-key-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

TEST_F(AgentKeyTest, ANewKeyIsTheOwnersAloneAndReadsBack) {
  const std::string path = Dir + "/key";
  ASSERT_EQ(WriteNewKey(path), "");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 65);
  const TKeyRead read = ReadKey(path);
  ASSERT_TRUE(read.Key) << read.Error;
  EXPECT_EQ(WriteNewKey(path), path + ": File exists");  // never overwritten
  ASSERT_EQ(WriteNewKey(Dir + "/other"), "");
  EXPECT_NE(*ReadKey(Dir + "/other").Key, *read.Key);
}

TEST_F(AgentKeyTest, KeysThatOthersMayReadOrThatAreNotKeysAreRefused) {
  const struct {
    const char* Content;
    mode_t Mode;
    const char* Why;
  } cases[] = {
      {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n", 0640,
       "others may read it; make it mode 0600"},
      {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", 0600,
       "not a key (64 hexadecimal digits and a newline)"},
      {"zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n", 0600,
       "not a key (64 hexadecimal digits and a newline)"},
      {"", 0600, "not a key (64 hexadecimal digits and a newline)"},
  };
  for (const auto& c : cases) {
    const std::string path = Dir + "/k";
    unlink(path.c_str());
    std::ofstream(path) << c.Content;
    ASSERT_EQ(chmod(path.c_str(), c.Mode), 0);
    const TKeyRead read = ReadKey(path);
    EXPECT_FALSE(read.Key) << c.Content;
    EXPECT_EQ(read.Error, path + ": " + c.Why);
  }
  EXPECT_EQ(ReadKey(Dir + "/none").Error, Dir + "/none: No such file or directory");
  EXPECT_EQ(ReadKey(Dir).Error, Dir + ": not a regular file");
}

TEST_F(AgentKeyTest, AFifoIsRefusedAtOnceAndNeverWaitedOn) {
  const std::string path = Dir + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return ReadKey(path).Error; });
  if (read.wait_for(2s) != std::future_status::ready) {
    // Set the reader free, and fail.
    close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "ReadKey waited on a FIFO";
  }
  EXPECT_EQ(read.get(), path + ": not a regular file");
}

}  // namespace
}  // namespace quillmere::cli::agent
