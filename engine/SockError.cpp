// SPDX-License-Identifier: MIT
#include "SockError.h"

#include <arpa/inet.h>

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

std::string SystemReason(int error, const sockaddr_in& where) {
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &where.sin_addr, address, sizeof address);
  std::string text = SystemReason(error);
  text.append(" (").append(address);
  // Appended piece by piece: GCC 12's release build warns (-Wrestrict) on ":" + to_string().
  if (where.sin_port != 0) text.append(":").append(std::to_string(ntohs(where.sin_port)));
  return text.append(")");
}

}  // namespace quillmere
