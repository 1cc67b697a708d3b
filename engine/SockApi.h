// The socket calls of the workers, behind a seam so that tests can script them.
//
// Every call is made from the worker's own thread. The sockets stay in blocking mode; the two
// data calls never wait because each asks for a non-blocking operation (MSG_DONTWAIT), which on
// Linux does the work of a zero time-out poll and the transfer in one system call.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace quillmere {

enum class TSendResult {
  Sent,      // the socket took the datagram
  NotReady,  // the socket could not take it now (nothing was sent)
  Refused,   // the socket refused it (nothing was sent, and it will not be sent again)
};

class TSockApi {
 public:
  virtual ~TSockApi() = default;
  // A UDP socket over IPv4 (close-on-exec), or -1.
  virtual int Socket() = 0;
  // SO_BROADCAST = 1: 0 or -1.
  virtual int SetBroadcast(int fd) = 0;
  // Asks for a receive queue of this many bytes, as far as the system allows; best effort.
  virtual void SetReceiveBuffer(int fd, int bytes) = 0;
  virtual int Bind(int fd, const sockaddr_in& address) = 0;
  // Sends one datagram without waiting.
  virtual TSendResult SendTo(int fd, const void* data, std::size_t length,
                             const sockaddr_in& to) = 0;
  // Takes one datagram without waiting: its length (the full length, even when it was longer
  // than capacity and truncated), or -1 when nothing was taken (none waiting, or a failure).
  virtual ssize_t Receive(int fd, void* buffer, std::size_t capacity) = 0;
  virtual void Close(int fd) = 0;
};

// The POSIX sockets. Stateless and never destroyed.
std::shared_ptr<TSockApi> SystemSockets();

}  // namespace quillmere
