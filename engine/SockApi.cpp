#include "SockApi.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ReceiveCalls.h"

namespace quillmere {
namespace {

class TPosixSockets final : public TSockApi {
 public:
  int Socket() override { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

  int SetBroadcast(int fd) override {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : -1;
  }

  void SetReceiveBuffer(int fd, int bytes) override {
    // The kernel caps the request at net.core.rmem_max; a refusal leaves the default.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  int Bind(int fd, const sockaddr_in& address) override {
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
  }

  TSendResult SendTo(int fd, const void* data, std::size_t length, const sockaddr_in& to) override {
    const ssize_t sent =
        sendto(fd, data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent >= 0) return TSendResult::Sent;
    // A full send queue (or a signal) means "not writable now", as a zero time-out poll would.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return TSendResult::NotReady;
    return TSendResult::Refused;
  }

  int SetReceiveOption(int fd, TReceiveOption option, bool on) override {
    return posix::SetReceiveOption(fd, option, on);
  }

  int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
                  bool facts) override {
    return posix::ReceiveMany(fd, buffers, slot, got, count, facts);
  }

  std::optional<std::uint32_t> QueueDrops(int fd) override { return posix::QueueDrops(fd); }

  void WaitReadable(int fd, int timeoutMs) override { posix::WaitReadable(fd, timeoutMs); }

  std::optional<double> LinkSpeedMbps(int interface) override {
    return posix::LinkSpeedMbps(interface);
  }

  void Close(int fd) override { close(fd); }
};

}  // namespace

std::shared_ptr<TSockApi> SystemSockets() {
  // Leaked on purpose: a worker still running at process exit keeps using it.
  static TPosixSockets* const sockets = new TPosixSockets;
  return std::shared_ptr<TSockApi>(std::shared_ptr<TSockApi>{}, sockets);
}

}  // namespace quillmere
