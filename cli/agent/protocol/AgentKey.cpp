// SPDX-License-Identifier: MIT
#include "agent/protocol/AgentKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "agent/protocol/Bytes.h"

namespace quillmere::cli::agent {
namespace {

constexpr std::size_t TextBytes = 2 * sizeof(TKey) + 1;  // hex digits and a newline

std::string Reason(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

}  // namespace

std::string WriteNewKey(const std::string& path) {
  TKey key;
  if (!FillRandom(key))
    return "the system's random source failed: " + std::string(std::strerror(errno));
  const std::string text = Hex(key) + "\n";
  // O_EXCL: never overwrite a key that agents or clients already use.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Reason(path, errno);
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    return Reason(path, written ? errno : error);
  }
  return {};
}

TKeyRead ReadKey(const std::string& path) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {std::nullopt, Reason(path, errno)};
  struct stat info {};
  char text[TextBytes + 1];
  ssize_t got = -1;
  int error = errno;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (regular) {
    got = read(fd, text, sizeof text);
    error = errno;
  }
  close(fd);
  if (!regular) return {std::nullopt, path + ": not a regular file"};
  if (got < 0) return {std::nullopt, Reason(path, error)};
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return {std::nullopt, path + ": others may read it; make it mode 0600"};
  TKey key{};
  if (got != static_cast<ssize_t>(TextBytes) || text[TextBytes - 1] != '\n' ||
      !ReadHex(std::string_view(text, TextBytes - 1), key))
    return {std::nullopt, path + ": not a key (64 hexadecimal digits and a newline)"};
  return {key, {}};
}

}  // namespace quillmere::cli::agent
