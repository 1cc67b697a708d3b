// SPDX-License-Identifier: MIT
#include "agent/server/AgentSession.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <system_error>
#include <thread>

#include "agent/protocol/Fields.h"
#include "run/BoundSignal.h"
#include "run/LineSink.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;

// Lines of the run waiting to be sent; bounded, as a client that stops reading must stop the
// run, not grow the agent.
class TOutbox {
 public:
  static constexpr std::size_t Bound = 256;

  void Put(nlohmann::json message) {
    std::lock_guard lock(FLock);
    if (FMessages.size() >= Bound) {
      FOverflowed = true;
      return;
    }
    FMessages.push_back(std::move(message));
    FReady.notify_one();
  }

  // Waits up to `wait` for messages and takes them all.
  std::deque<nlohmann::json> Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(FLock);
    FReady.wait_for(lock, wait, [this] { return !FMessages.empty(); });
    return std::exchange(FMessages, {});
  }

  bool Overflowed() {
    std::lock_guard lock(FLock);
    return FOverflowed;
  }

 private:
  std::mutex FLock;
  std::condition_variable FReady;
  std::deque<nlohmann::json> FMessages;  // guarded by FLock
  bool FOverflowed = false;              // guarded by FLock
};

TDeadline In(std::chrono::milliseconds span) { return std::chrono::steady_clock::now() + span; }

// A message of one run, tagged with its name when the session has more than one.
nlohmann::json Tagged(nlohmann::json message, const std::string& tag) {
  if (!tag.empty()) message["run"] = tag;
  return message;
}

}  // namespace

TSessionEnd RunSession(TControlChannel& channel, const std::vector<TSessionRun>& runs,
                       const TRunner& runner, const TRunEnv& env) {
  TOutbox outbox;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> running{runs.size()};
  std::atomic<std::size_t> unbound{runs.size()};
  std::atomic<int> worst{0};
  std::vector<std::thread> threads;
  const auto body = [&](const TSessionRun& r) {
    int code = 1;
    {
      TLineSink outLines([&](std::string line) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_discarded()) object = line;
        outbox.Put(Tagged({{"out", std::move(object)}}, r.Tag));
      });
      TLineSink errLines([&](std::string line) {
        outbox.Put(Tagged({{"err", std::move(line)}}, r.Tag));
      });
      std::ostream out(&outLines), err(&errLines);
      TRunEnv runEnv = env;
      runEnv.Interrupted = &stop;
      // The client hears "ready" once every run's first socket is bound, so that it starts its
      // own side on a peer that is there.
      auto once = std::make_shared<std::once_flag>();
      runEnv.Worker.Sockets = SignalBound(env.Worker.Sockets, [&outbox, &unbound, once] {
        std::call_once(*once, [&] {
          if (--unbound == 0) outbox.Put({{"ready", true}});
        });
      });
      try {
        code = runner(r.Options, out, err, runEnv);
      } catch (const std::exception& e) {
        // A fault of one run must not end the agent that serves everyone else.
        err << "quillmere-cli: " << e.what() << std::endl;
      }
    }  // the sinks hand out a last line without its newline here
    outbox.Put(Tagged({{"ended", code}}, r.Tag));
    int seen = worst.load();
    while (code > seen && !worst.compare_exchange_weak(seen, code)) {
    }
    --running;
  };
  try {
    for (const TSessionRun& r : runs) threads.emplace_back(body, std::cref(r));
  } catch (const std::system_error&) {
    // The system refused a thread: what runs is stopped, the client told.
    stop = true;
    for (std::thread& t : threads) t.join();
    channel.Write({{"err", "the agent could not start a thread"}}, In(2s));
    channel.Write({{"exit", 1}}, In(2s));
    return {1, "the agent could not start a thread"};
  }
  bool clientGone = false;
  std::string why;
  for (;;) {
    const bool finished = running.load() == 0;
    for (const nlohmann::json& message : outbox.Take(20ms)) {
      // A client that takes nothing for two seconds has stopped reading.
      if (!clientGone && !channel.Write(message, In(2s))) clientGone = true;
    }
    if (finished) break;
    if (!clientGone && channel.Waiting(0)) {
      const TMessage message = channel.Read(In(100ms));
      if (!message.Object) {
        clientGone = true;
        why = message.Error;
      } else if (const TClientLine line = ReadClientLine(*message.Object); !line.Error.empty()) {
        // A line that does not read, or the client's own reason: the session ends.
        if (!line.FromClient) channel.Write({{"error", line.Error}}, In(1s));
        clientGone = true;
        why = line.Error;
      } else if (line.Stop) {
        stop = true;
      }
    }
    const bool agentStops = env.Interrupted && env.Interrupted->load();
    if (clientGone || agentStops || outbox.Overflowed()) stop = true;
  }
  for (std::thread& t : threads) t.join();
  if (clientGone) return {1, why.empty() ? "the client went away" : why};
  channel.Write({{"exit", worst.load()}}, In(2s));
  return {worst.load(), {}};
}

TClientLine ReadClientLine(const nlohmann::json& line) {
  if (line.contains("error")) {
    return {false, "the client ended the session: " + TextField(line, "error").value_or(""), true};
  }
  const std::optional<bool> stop = FlagField(line, "stop");
  if (!stop || line.size() != 1)
    return {false, "the client sent a line this version does not read", false};
  return {*stop, {}, false};
}

}  // namespace quillmere::cli::agent
