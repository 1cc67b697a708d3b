// SPDX-License-Identifier: MIT
#include "sock/PosixSockets.h"

#include <errno.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace quillmere {
namespace {

// A full send queue (or a signal) means "not writable now", as a zero time-out poll would.
bool NotReady(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The socket that this thread connected last, and its peer: a send from it to that peer goes
// without an address, on the route that connect looked up once, instead of a lookup for each
// datagram. Any other send names its destination as ever.
thread_local int tConnected = -1;
thread_local TSockAddress tPeer;

const TSockAddress* NameFor(int fd, const TSockAddress& to) {
  return fd == tConnected && to == tPeer ? nullptr : &to;
}

sockaddr* NameOf(const TSockAddress* name) {
  return name == nullptr ? nullptr : const_cast<sockaddr*>(name->Raw());
}

socklen_t NameLength(const TSockAddress* name) { return name == nullptr ? 0 : name->Length(); }

TSendOutcome Failed(std::size_t count) {
  const int error = errno;
  if (NotReady(error)) return {};
  return {0, count, error};
}

// Sends a GSO buffer of `segments` one-byte segments to a socket of its own on loopback: the
// kernel refuses more than its limit with EINVAL. Nothing leaves the host.
bool TakesSegments(std::size_t segments) {
  const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool taken = false;
  sockaddr_in to{};
  socklen_t length = sizeof to;
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  char bytes[1024] = {};
  if (rx >= 0 && tx >= 0 && segments <= sizeof bytes &&
      bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(rx, reinterpret_cast<sockaddr*>(&to), &length) == 0 &&
      setsockopt(tx, SOL_UDP, UDP_SEGMENT, &one, sizeof one) == 0) {
    taken = sendto(tx, bytes, segments, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(segments);
  }
  if (tx >= 0) close(tx);
  if (rx >= 0) close(rx);
  return taken;
}

}  // namespace

int TPosixSockets::Socket(int family) { return socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

int TPosixSockets::SetV6Only(int fd, bool only) {
  const int value = only ? 1 : 0;
  return setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value) == 0 ? 0 : -1;
}

int FamilyOf(int fd) {
  int family = AF_INET;
  socklen_t length = sizeof family;
  getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length);
  return family;
}

int TPosixSockets::SetBroadcast(int fd) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : -1;
}

void TPosixSockets::SetReceiveBuffer(int fd, int bytes) {
  // Beyond net.core.rmem_max only with CAP_NET_ADMIN; otherwise the kernel caps the request
  // at that limit, and a refusal leaves the default.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int TPosixSockets::Bind(int fd, const TSockAddress& address) {
  return bind(fd, address.Raw(), address.Length()) == 0 ? 0 : -1;
}

std::uint16_t TPosixSockets::BoundPort(int fd) {
  TSockAddress bound;
  socklen_t length = TSockAddress::Room;
  return getsockname(fd, bound.Raw(), &length) == 0 ? bound.Port() : 0;
}

int TPosixSockets::Connect(int fd, const TSockAddress& to) {
  if (connect(fd, to.Raw(), to.Length()) != 0) return errno;
  tConnected = fd;
  tPeer = to;
  return 0;
}

TSendOutcome TPosixSockets::SendTo(int fd, const void* data, std::size_t length,
                                   const TSockAddress& to) {
  const TSockAddress* name = NameFor(fd, to);
  const ssize_t sent = sendto(fd, data, length, MSG_DONTWAIT, NameOf(name), NameLength(name));
  if (sent >= 0) return {1, 0, 0};
  return Failed(1);
}

TSendOutcome TPosixSockets::SendMany(int fd, const std::uint8_t* data, std::size_t length,
                                     std::size_t count, const TSockAddress& to) {
  // Grown once per thread to the largest batch asked for, never on every call (a frame of
  // 80 KiB on the stack would be probed page by page at each call).
  thread_local std::vector<mmsghdr> messages;
  thread_local std::vector<iovec> parts;
  if (count > MaxSendBatch) count = MaxSendBatch;
  const TSockAddress* name = NameFor(fd, to);
  if (messages.size() < count) {
    messages.resize(count);
    parts.resize(count);
  }
  for (std::size_t i = 0; i < count; ++i) {
    parts[i].iov_base = const_cast<std::uint8_t*>(data + i * length);
    parts[i].iov_len = length;
    std::memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_name = NameOf(name);
    messages[i].msg_hdr.msg_namelen = NameLength(name);
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int sent = sendmmsg(fd, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
  if (sent >= 0) return {static_cast<std::size_t>(sent), 0, 0};
  return Failed(1);
}

int TPosixSockets::SetSegmentSize(int fd, int bytes) {
  return setsockopt(fd, SOL_UDP, UDP_SEGMENT, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

std::size_t TPosixSockets::SegmentLimit() {
  // The kernel's limit does not change while it runs: probed once per process.
  static const std::size_t limit = TakesSegments(128) ? 128 : 64;
  return limit;
}

TSendOutcome TPosixSockets::SendSegments(int fd, const std::uint8_t* data, std::size_t length,
                                         std::size_t count, const TSockAddress& to) {
  const TSockAddress* name = NameFor(fd, to);
  const ssize_t sent =
      sendto(fd, data, length * count, MSG_DONTWAIT, NameOf(name), NameLength(name));
  if (sent >= 0) return {count, 0, 0};
  return Failed(count);
}

void TPosixSockets::Close(int fd) {
  if (fd == tConnected) tConnected = -1;
  close(fd);
}

std::shared_ptr<TSockApi> SystemSockets() {
  // Leaked on purpose: a worker still running at process exit keeps using it.
  static TPosixSockets* const sockets = new TPosixSockets;
  return std::shared_ptr<TSockApi>(std::shared_ptr<TSockApi>{}, sockets);
}

}  // namespace quillmere
