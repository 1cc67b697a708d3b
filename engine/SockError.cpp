// SPDX-License-Identifier: MIT
#include "SockError.h"

#include <mutex>
#include <system_error>

namespace quillmere {
namespace {

struct TSockErrorStore {
  std::mutex lock;
  TSockFailure failure;  // guarded by lock
};

TSockErrorStore& Store() {
  // Deliberately never destroyed: detached workers may still run during static destruction.
  static TSockErrorStore* const store = new TSockErrorStore;
  return *store;
}

}  // namespace

std::string GetSockError() { return GetSockFailure().Text; }

TSockFailure GetSockFailure() {
  auto& s = Store();
  std::lock_guard guard(s.lock);
  return s.failure;
}

void SetSockError(std::string_view text) { SetSockError(TSockFailure{std::string(text), {}}); }

void SetSockError(const TSockFailure& failure) {
  TSockFailure copy = failure;
  auto& s = Store();
  std::lock_guard guard(s.lock);
  std::swap(s.failure, copy);
}

void ClearSockError() { SetSockError(TSockFailure{}); }

bool FailSetUp(TSockFailure& kept, TSockFailure failure) {
  kept = std::move(failure);
  SetSockError(kept);
  return false;
}

std::string SystemReason(int error) { return std::generic_category().message(error); }

std::string SystemReason(int error, std::string_view where) {
  return SystemReason(error).append(" (").append(where).append(")");
}

}  // namespace quillmere
