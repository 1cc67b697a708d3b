// SPDX-License-Identifier: MIT
// The process-wide error text of a worker whose socket set-up failed.
//
// Thread safety: every function may be called from any thread; the text is replaced and copied
// whole under one lock, so a reader never sees a mixture of two texts. The store is never
// destroyed, so a worker still finishing at process exit cannot touch a destroyed object.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

namespace quillmere {

// A failed set-up: the text the window shows ("Bind Socket Error"), and beside it what a
// command line adds, the system's reason and the address ("Address already in use
// (0.0.0.0:1500)"), empty where there is nothing to add.
struct TSockFailure {
  std::string Text;
  std::string Detail;

  // "Text: Detail", or the text alone.
  std::string Full() const { return Detail.empty() ? Text : Text + ": " + Detail; }
};

// One copy of the current text; empty when no set-up failed since the last worker was built.
std::string GetSockError();
TSockFailure GetSockFailure();
void SetSockError(std::string_view text);
void SetSockError(const TSockFailure& failure);
void ClearSockError();

// A set-up step's failure: kept in `kept` (the worker's own copy, which a later worker cannot
// clear) and made the process-wide text. Returns false, the failed step's result.
bool FailSetUp(TSockFailure& kept, TSockFailure failure);

// The detail of a failed system call: the reason errno `error` gives, then where, if anywhere
// ("Address already in use (0.0.0.0:1500)", where an address text as AddressText writes it).
std::string SystemReason(int error);
std::string SystemReason(int error, std::string_view where);

}  // namespace quillmere
