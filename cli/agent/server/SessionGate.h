// SPDX-License-Identifier: MIT
// The places of an agent's sessions: each accepted request holds one while it runs, and so does
// anything else on this host that counts as a session (the mesh's own runs, agent --mesh), so
// that a host never runs more heavy tests at once than it has places, as sender or receiver.
//
// Take and Give from any thread.
#pragma once

#include <atomic>

namespace quillmere::cli::agent {

class TSessionGate {
 public:
  explicit TSessionGate(int places) : FPlaces(places) {}

  // A place, or false when all are held: the caller answers busy.
  bool Take() {
    int held = FHeld.load();
    while (held < FPlaces) {
      if (FHeld.compare_exchange_weak(held, held + 1)) return true;
    }
    return false;
  }
  void Give() { --FHeld; }
  int Places() const { return FPlaces; }

 private:
  const int FPlaces;
  std::atomic<int> FHeld{0};
};

// A place taken, given back when the scope ends.
struct TGatePlace {
  TSessionGate& Gate;
  ~TGatePlace() { Gate.Give(); }
};

}  // namespace quillmere::cli::agent
