#include "Figures.h"

namespace quillmere {

static_assert(std::atomic<double>::is_always_lock_free, "figures must be whole 64-bit values");

TIntervalReport TPublishedFigures::Report() const noexcept {
  for (;;) {
    const std::uint64_t before = FSequence.load();
    TIntervalReport r;
    r.Rate = FRate.load();
    r.Loss = FLoss.load();
    r.Datagrams = FDatagrams.load();
    r.Refused = FRefused.load();
    r.Ms = FMs.load();
    if (before % 2 == 0 && FSequence.load() == before) {
      r.Interval = before / 2;
      return r;
    }
  }
}

void TPublishedFigures::Publish(double rate, double loss, std::uint64_t datagrams, std::uint32_t ms,
                                std::uint64_t refused) noexcept {
  const std::uint64_t s = FSequence.load();
  FSequence.store(s + 1);
  FRate.store(rate);
  FLoss.store(loss);
  FDatagrams.store(datagrams);
  FRefused.store(refused);
  FMs.store(ms);
  FSequence.store(s + 2);
}

void TPublishedFigures::NoteRefusal(int error) noexcept {
  if (FRefusalError.load(std::memory_order_relaxed) == 0) FRefusalError.store(error);
}

}  // namespace quillmere
