// SPDX-License-Identifier: MIT
// The ceiling of the kernel's UDP send path: one non-blocking sendto per datagram, nothing
// else in the loop. The datagrams carry the test header, so quillmere-cli rx counts their loss.
//
// Usage: quillmere-sendloop --dest ADDR --payload BYTES --duration SECONDS [--port PORT]
//                           [--connect 1] [--gso SEGMENTS] [--rate FPS]
// Prints one JSON object: datagrams taken by the socket, refusals and the measured seconds.
// --connect 1 connects the socket first, so the kernel keeps the route instead of looking it
// up for every datagram: the measure of what a connected socket would gain.
// --gso N sends buffers of N numbered datagrams that the kernel cuts (UDP_SEGMENT): the
// ceiling of the segmented path, one sendto per buffer.
// --rate FPS paces instead: one clock_nanosleep to each millisecond and one sendmmsg of the
// datagrams due in it, the floor of a paced sender of one-millisecond bursts.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/udp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "IpAddress.h"
#include "Settings.h"
#include "wire/Datagram.h"

namespace {

volatile sig_atomic_t TimeIsUp = 0;

void OnStop(int) { TimeIsUp = 1; }

// A whole decimal number or a plain decimal fraction; nothing after it.
bool ReadNumber(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0';
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct TArgs {
  std::string Dest;
  double Port = quillmere::TestPort;
  double Payload = 0;
  double Duration = 0.0;
  double Connect = 0;
  double Gso = 0;
  double Rate = 0;
};

bool ParseArgs(int argc, char** argv, TArgs& args) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    bool ok = true;
    if (name == "--dest") {
      args.Dest = value;
    } else if (name == "--port") {
      ok = ReadNumber(value, args.Port);
    } else if (name == "--payload") {
      ok = ReadNumber(value, args.Payload);
    } else if (name == "--duration") {
      ok = ReadNumber(value, args.Duration);
    } else if (name == "--connect") {
      ok = ReadNumber(value, args.Connect) && (args.Connect == 0 || args.Connect == 1);
    } else if (name == "--rate") {
      ok = ReadNumber(value, args.Rate) && args.Rate >= 0 && args.Rate <= 1000000;
    } else if (name == "--gso") {
      ok = ReadNumber(value, args.Gso) && args.Gso >= 0 && args.Gso <= 128 &&
           args.Gso == static_cast<double>(static_cast<int>(args.Gso));
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  // A bounded run to one given address only: no broadcast default.
  // Ranges first: only a value inside them may be converted to an integer.
  const auto whole = [](double v) { return v == static_cast<double>(static_cast<long>(v)); };
  return argc % 2 == 1 && !args.Dest.empty() && args.Port > 0 && args.Port < 65536 &&
         whole(args.Port) && args.Payload >= 8 &&
         args.Payload <= static_cast<double>(quillmere::DatagramBufferSize) &&
         whole(args.Payload) && args.Duration > 0.0 && args.Duration <= 3600.0;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  const auto dest = ParseArgs(argc, argv, args) ? quillmere::ParseIPv4(args.Dest) : std::nullopt;
  if (!dest) {
    std::fprintf(stderr,
                 "usage: quillmere-sendloop --dest ADDR --payload 8..1472 --duration SECONDS "
                 "[--port PORT] [--connect 0|1] [--gso 0..128] [--rate 0..1000000]\n");
    return 2;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(args.Port));
  to.sin_addr.s_addr = *dest;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket");
    return 1;
  }
  const auto* toAddr = reinterpret_cast<const sockaddr*>(&to);
  socklen_t toLen = sizeof to;
  if (args.Connect != 0) {
    if (connect(fd, toAddr, toLen) != 0) {
      std::perror("connect");
      close(fd);
      return 1;
    }
    toAddr = nullptr;
    toLen = 0;
  }

  // The timer ends the run; SIGINT and SIGTERM end it early, and the figures are still printed.
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  for (const int signal : {SIGALRM, SIGINT, SIGTERM}) sigaction(signal, &stop, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(args.Duration);
  timer.it_value.tv_usec =
      static_cast<suseconds_t>((args.Duration - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
  const auto payloadLen = static_cast<std::int32_t>(args.Payload);
  const std::size_t length = static_cast<std::size_t>(payloadLen);
  // One datagram, or a buffer of `segments` of them within one IPv4 datagram's 65507 bytes.
  std::size_t segments = 1;
  if (args.Gso > 0) {
    segments = std::min<std::size_t>(static_cast<std::size_t>(args.Gso), 65507 / length);
    const int size = payloadLen;
    if (setsockopt(fd, SOL_UDP, UDP_SEGMENT, &size, sizeof size) != 0) {
      std::perror("UDP_SEGMENT");
      close(fd);
      return 1;
    }
  }
  static std::uint8_t payload[65536] = {};
  std::uint64_t sent = 0;
  std::uint64_t notReady = 0;
  std::uint64_t refused = 0;
  std::uint32_t sequence = 0;
  const double start = Now();
  setitimer(ITIMER_REAL, &timer, nullptr);
  if (args.Rate > 0) {
    // Up to a millisecond's datagrams of 1472 bytes at most, laid out back to back.
    static mmsghdr headers[1024];
    static iovec vectors[1024];
    timespec tick{};
    clock_gettime(CLOCK_MONOTONIC, &tick);
    for (std::uint64_t ms = 1; !TimeIsUp; ++ms) {
      tick.tv_nsec += 1000000;
      if (tick.tv_nsec >= 1000000000) {
        tick.tv_nsec -= 1000000000;
        ++tick.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
      const auto due = static_cast<std::uint64_t>(static_cast<double>(ms) * args.Rate / 1000.0);
      const std::size_t count = std::min<std::uint64_t>(due - (sent + refused), 1024);
      for (std::size_t i = 0; i < count && (i + 1) * length <= sizeof payload; ++i) {
        quillmere::WriteDatagramHeader(payload + i * length, sequence + 1 + i, payloadLen);
        vectors[i] = {payload + i * length, length};
        headers[i].msg_hdr = {};
        headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(toAddr);
        headers[i].msg_hdr.msg_namelen = toLen;
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
      }
      const int took = count == 0 ? 0 : sendmmsg(fd, headers, static_cast<unsigned>(count), 0);
      if (took > 0) {
        sent += static_cast<std::uint64_t>(took);
        sequence += static_cast<std::uint32_t>(took);
      } else if (count > 0) {
        ++refused;
      }
    }
  }
  while (!TimeIsUp) {
    for (std::size_t i = 0; i < segments; ++i)
      quillmere::WriteDatagramHeader(payload + i * length, sequence + 1 + i, payloadLen);
    if (sendto(fd, payload, length * segments, MSG_DONTWAIT, toAddr, toLen) >= 0) {
      sent += segments;
      sequence += static_cast<std::uint32_t>(segments);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      ++notReady;
    } else {
      ++refused;
    }
  }
  const double seconds = Now() - start;
  close(fd);
  std::printf(
      "{\"mode\":\"sendloop\",\"datagrams\":%llu,\"not_ready\":%llu,\"refused\":%llu,"
      "\"seconds\":%.6f}\n",
      static_cast<unsigned long long>(sent), static_cast<unsigned long long>(notReady),
      static_cast<unsigned long long>(refused), seconds);
  return 0;
}
