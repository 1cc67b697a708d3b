// What a worker publishes at the end of each measurement interval.
//
// Written by the worker's thread only, read from any thread. Every value is one whole atomic,
// so a reader never sees a mixture of an old and a new value. Report() also gives a consistent
// set of one interval (a sequence count around the writes, retried while a write is under way).
#pragma once

#include <atomic>
#include <cstdint>

namespace quillmere {

struct TIntervalReport {
  std::uint64_t Interval = 0;   // intervals completed so far (0: none yet)
  std::uint32_t Ms = 0;         // measured length of the last interval
  std::uint64_t Datagrams = 0;  // datagrams counted in the last interval
  std::uint64_t Refused = 0;    // datagrams the socket refused in the last interval (sender)
  double Rate = 0.0;            // Mb/s of the last interval
  double Loss = 100.0;          // percent lost in the last interval (receiver only)
};

class TPublishedFigures {
 public:
  explicit TPublishedFigures(double initialLoss) : FLoss(initialLoss) {}

  double Rate() const noexcept { return FRate.load(); }
  double Loss() const noexcept { return FLoss.load(); }
  std::uint64_t Intervals() const noexcept { return FSequence.load() / 2; }
  TIntervalReport Report() const noexcept;

  // Worker thread only. The rate is stored before the loss.
  void Publish(double rate, double loss, std::uint64_t datagrams, std::uint32_t ms,
               std::uint64_t refused = 0) noexcept;

  // The reason (errno) of the run's first refused send, 0 while none was refused.
  int RefusalError() const noexcept { return FRefusalError.load(); }
  // Worker thread only: keeps the first reason given.
  void NoteRefusal(int error) noexcept;

 private:
  std::atomic<std::uint64_t> FSequence{0};  // odd while a publication is under way
  std::atomic<double> FRate{0.0};
  std::atomic<double> FLoss;
  std::atomic<std::uint64_t> FDatagrams{0};
  std::atomic<std::uint64_t> FRefused{0};
  std::atomic<int> FRefusalError{0};
  std::atomic<std::uint32_t> FMs{0};
};

}  // namespace quillmere
