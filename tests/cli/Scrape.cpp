// SPDX-License-Identifier: MIT
#include "Scrape.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace quillmere::cli::test {
namespace {

std::string Get(const TSockAddress& to) {
  const int fd = socket(to.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  // A server that hangs fails the test instead of holding it.
  const timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string reply;
  if (connect(fd, to.Raw(), to.Length()) == 0) {
    const std::string request =
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    }
  }
  close(fd);
  return reply;
}

}  // namespace

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

TSockAddress Loopback6(int port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  return address;
}

std::map<std::string, double> Scrape(int port) { return Scrape(TSockAddress(Loopback(port))); }

std::map<std::string, double> Scrape(const TSockAddress& server) {
  const std::string reply = Get(server);
  const auto body = reply.find("\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << AddressAndPort(server) << ": " << reply;
  std::map<std::string, double> samples;
  if (body == std::string::npos) return samples;
  std::istringstream in(reply.substr(body + 4));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto labels = line.find('}');
    const auto space = line.find(' ', labels == std::string::npos ? 0 : labels);
    EXPECT_NE(space, std::string::npos) << line;
    if (space == std::string::npos) continue;
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

}  // namespace quillmere::cli::test
