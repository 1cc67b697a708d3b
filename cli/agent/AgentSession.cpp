#include "agent/AgentSession.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "agent/BoundSignal.h"
#include "agent/LineSink.h"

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

}  // namespace

int RunSession(TControlChannel& channel, const std::vector<std::string>& args,
               const TRunner& runner, const TRunEnv& env) {
  TOutbox outbox;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<int> code{1};
  std::thread run([&] {
    {
      TLineSink outLines([&](std::string line) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_discarded()) object = line;
        outbox.Put({{"out", std::move(object)}});
      });
      TLineSink errLines([&](std::string line) { outbox.Put({{"err", std::move(line)}}); });
      std::ostream out(&outLines), err(&errLines);
      TRunEnv runEnv = env;
      runEnv.Interrupted = &stop;
      // The client hears "ready" once the worker's socket is bound, so that it starts its own
      // side on a peer that is there.
      auto once = std::make_shared<std::once_flag>();
      runEnv.Worker.Sockets = SignalBound(env.Worker.Sockets, [&outbox, once] {
        std::call_once(*once, [&outbox] { outbox.Put({{"ready", true}}); });
      });
      code = runner(args, out, err, runEnv);
    }  // the sinks hand out a last line without its newline here
    done = true;
  });
  bool clientGone = false;
  for (;;) {
    const bool finished = done.load();
    for (const nlohmann::json& message : outbox.Take(20ms)) {
      // A client that takes nothing for two seconds has stopped reading.
      if (!clientGone && !channel.Write(message, In(2s))) clientGone = true;
    }
    if (finished) break;
    if (!clientGone && channel.Waiting(0)) {
      const TMessage message = channel.Read(In(100ms));
      clientGone = !message.Object;
      if (clientGone || message.Object->value("stop", false)) stop = true;
    }
    const bool agentStops = env.Interrupted && env.Interrupted->load();
    if (clientGone || agentStops || outbox.Overflowed()) stop = true;
  }
  run.join();
  if (clientGone) return 1;
  channel.Write({{"exit", code.load()}}, In(2s));
  return code;
}

}  // namespace quillmere::cli::agent
