#include "Clock.h"

#include <time.h>

namespace quillmere {
namespace {

class TMonotonicClock final : public TClock {
 public:
  std::uint32_t GetTickCount() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
  }
};

}  // namespace

std::shared_ptr<TClock> SystemClock() {
  // Leaked on purpose: a worker still running at process exit keeps using it.
  static TMonotonicClock* const clock = new TMonotonicClock;
  return std::shared_ptr<TClock>(std::shared_ptr<TClock>{}, clock);
}

}  // namespace quillmere
