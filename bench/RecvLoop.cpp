// SPDX-License-Identifier: MIT
// The ceiling of the kernel's UDP receive path for a receiver that tells its senders apart:
// recvmmsg of up to 32 datagrams and their source addresses, without waiting, on an IPv4
// socket with a large receive queue, and nothing else in the loop but the count.
//
// Usage: quillmere-recvloop --duration SECONDS [--port PORT]
// Prints one JSON object: datagrams taken and the measured seconds, from the first datagram.
#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Settings.h"
#include "wire/Datagram.h"

namespace {

volatile sig_atomic_t TimeIsUp = 0;

void OnStop(int) { TimeIsUp = 1; }

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr unsigned Batch = 32;

}  // namespace

int main(int argc, char** argv) {
  double duration = 0.0;
  long port = quillmere::TestPort;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    char* end = nullptr;
    if (name == "--duration") duration = std::strtod(argv[i + 1], &end);
    if (name == "--port") port = std::strtol(argv[i + 1], &end, 10);
    if (end == nullptr || *end != '\0') duration = 0.0;
  }
  if (argc % 2 != 1 || !(duration > 0.0 && duration <= 3600.0) || port < 1 || port > 65535) {
    std::fprintf(stderr, "usage: quillmere-recvloop --duration SECONDS [--port PORT]\n");
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  const int queue = 64 * 1024 * 1024;  // as quillmere-cli rx's fast paths ask
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    std::perror("quillmere-recvloop");
    return 1;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  for (const int signal : {SIGALRM, SIGINT, SIGTERM}) sigaction(signal, &stop, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(duration);
  timer.it_value.tv_usec =
      static_cast<suseconds_t>((duration - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
  setitimer(ITIMER_REAL, &timer, nullptr);
  std::vector<std::uint8_t> buffers(Batch * quillmere::DatagramBufferSize);
  std::vector<mmsghdr> headers(Batch);
  std::vector<iovec> vectors(Batch);
  std::vector<sockaddr_in> from(Batch);
  for (unsigned i = 0; i < Batch; ++i) {
    vectors[i] = {buffers.data() + i * quillmere::DatagramBufferSize,
                  quillmere::DatagramBufferSize};
    headers[i].msg_hdr.msg_name = &from[i];
    headers[i].msg_hdr.msg_namelen = sizeof from[i];
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  std::uint64_t taken = 0;
  double first = 0.0, last = 0.0;
  while (!TimeIsUp) {
    const int got = recvmmsg(fd, headers.data(), Batch, MSG_DONTWAIT, nullptr);
    if (got <= 0) continue;
    // The kernel writes each source's length; it goes back to the room for the next call.
    for (int i = 0; i < got; ++i)
      headers[static_cast<unsigned>(i)].msg_hdr.msg_namelen = sizeof from[0];
    if (taken == 0) first = Now();
    taken += static_cast<std::uint64_t>(got);
    last = Now();
  }
  close(fd);
  std::printf("{\"mode\":\"recvloop\",\"datagrams\":%llu,\"seconds\":%.6f}\n",
              static_cast<unsigned long long>(taken), last - first);
  return 0;
}
