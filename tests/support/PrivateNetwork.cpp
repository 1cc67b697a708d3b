// SPDX-License-Identifier: MIT
#include "PrivateNetwork.h"

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace quillmere::test {
namespace {

std::string Failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

std::string BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = Failure("reading the flags of lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = Failure("bringing lo up");
  }
  close(fd);
  return error;
}

}  // namespace

std::string EnterPrivateNetwork() {
  if (geteuid() != 0) return "needs root to make a private network namespace";
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return Failure("unshare(CLONE_NEWNET|CLONE_NEWNS)");
  // Mounts made from now on must not propagate back to the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Failure("making the mounts private");
  }
  return BringLoopbackUp();
}

TPrivateHosts::TPrivateHosts(const std::string& hosts) {
  char name[] = "/tmp/quillmere-hosts-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return;
  close(fd);
  File = name;
  std::ofstream(File) << hosts;
  Made = mount(File.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

TPrivateHosts::~TPrivateHosts() {
  if (Made) umount2("/etc/hosts", MNT_DETACH);
  if (!File.empty()) unlink(File.c_str());
}

}  // namespace quillmere::test
