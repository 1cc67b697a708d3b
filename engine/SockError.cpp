#include "SockError.h"

#include <mutex>

namespace quillmere {
namespace {

struct TSockErrorStore {
  std::mutex lock;
  std::string text;  // guarded by lock
};

TSockErrorStore& Store() {
  // Deliberately never destroyed: detached workers may still run during static destruction.
  static TSockErrorStore* const store = new TSockErrorStore;
  return *store;
}

}  // namespace

std::string GetSockError() {
  auto& s = Store();
  std::lock_guard guard(s.lock);
  return s.text;
}

void SetSockError(std::string_view text) {
  std::string copy(text);
  auto& s = Store();
  std::lock_guard guard(s.lock);
  s.text.swap(copy);
}

void ClearSockError() { SetSockError({}); }

}  // namespace quillmere
