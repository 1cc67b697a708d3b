// SPDX-License-Identifier: MIT
// The metrics page on an IPv6 address where the web server library has no IPv6 (Debian's
// civetweb): a listener on that address whose connections are carried, byte for byte, to the
// server on a loopback port of its own. The server's own limits (its threads, each request's
// time limit) hold for them as for any other client.
//
// One thread of its own carries every connection; destroying the relay stops it and closes
// them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "Endpoint.h"

namespace quillmere::cli {

class TMetricsRelay {
 public:
  // Listens on `at` ([::] takes IPv4 too) and carries each connection to 127.0.0.1:port, at
  // most `most` at once (more wait in the listener's queue). Null, and error the reason
  // ("Address already in use"), where `at` cannot be listened on.
  static std::unique_ptr<TMetricsRelay> Start(const TSockAddress& at, std::uint16_t port, int most,
                                              std::string& error);
  ~TMetricsRelay();
  TMetricsRelay(const TMetricsRelay&) = delete;
  TMetricsRelay& operator=(const TMetricsRelay&) = delete;

 private:
  TMetricsRelay(int listener, std::uint16_t port, int most);
  void Run();

  const int FListener;
  const std::uint16_t FPort;
  const int FMost;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace quillmere::cli
