// SPDX-License-Identifier: MIT
// The lookups on real links: each case builds its own network namespaces (named qmh-<pid>-..),
// maps the host name in the namespace's own hosts file and runs the probe program inside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Shell(const std::string& command) {
  return std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
}

// The lines that a command writes, without their line ends.
std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> lines;
  if (FILE* out = popen(("timeout 20 " + command).c_str(), "r")) {
    char buffer[256] = {};
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
      const std::string line = buffer;
      lines.push_back(line.substr(0, line.find('\n')));
    }
    pclose(out);
  }
  return lines;
}

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// A network namespace of this test process, deleted again on every way out of the test. With a
// hosts text, `ip netns exec` shows it to the programs inside in place of /etc/hosts.
class TNetNamespace {
 public:
  explicit TNetNamespace(const std::string& suffix, const std::string& hosts = {})
      : Name("qmh-" + std::to_string(getpid()) + "-" + suffix),
        Created(Shell("ip netns add " + Name) == 0),
        Etc("/etc/netns/" + Name) {
    if (hosts.empty()) return;
    std::filesystem::create_directories(Etc);
    std::ofstream(Etc / "hosts") << hosts;
  }
  ~TNetNamespace() {
    std::error_code ignored;
    std::filesystem::remove_all(Etc, ignored);
    if (Created) Shell("ip netns delete " + Name);
  }
  TNetNamespace(const TNetNamespace&) = delete;
  TNetNamespace& operator=(const TNetNamespace&) = delete;

  const std::string Name;
  const bool Created;

 private:
  const std::filesystem::path Etc;
};

TEST(HostNamespace, FirstAdapterAndLocalAddressOfTheNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot make network namespaces, skipped";
  // Links to add, with NS for the namespace under test and PEER for a second one.
  const std::string upVeth9 =
      "ip -n NS link add qmw0 index 9 address 02:00:00:00:00:09 type veth peer name qmw1 "
      "netns PEER && ip -n NS link set qmw0 up";
  const std::string downIfb3 = "ip -n NS link add qmi0 index 3 address 02:00:00:00:00:03 type ifb";
  const std::string address9 = "ip -n NS addr add 10.77.0.9/24 dev qmw0";
  const std::string address9v6 = "ip -n NS addr add fd77::9/64 dev qmw0 nodad";
  const std::string linkLocal9 = "ip -n NS addr add fe80::9/64 dev qmw0 nodad";
  // A VPN's tun device: no hardware address; made first, so its index is the lowest.
  const std::string upTun =
      "ip -n NS tuntap add dev qmt0 mode tun && ip -n NS link set qmt0 up && "
      "ip -n NS addr add 10.78.0.2/24 dev qmt0";
  const struct {
    const char* Name;
    std::string Links;
    // What the namespace's hosts file maps the host name to.
    const char* Resolved;
    const char* LocalIP;
    const char* Mac;
    const char* IPv6 = "";
  } cases[] = {
      {"loopback only", "", "127.0.1.1", "127.0.1.1", ""},
      {"one veth, down",
       "ip -n NS link add qmv0 address 02:1b:00:a0:ff:07 type veth peer name qmv1 netns PEER",
       "127.0.1.1", "127.0.1.1", "02-1B-00-A0-FF-07"},
      {"two adapters, both down",
       "ip -n NS link add qmv0 index 30 address 02:00:00:00:00:30 type veth "
       "peer name qmv1 index 20 address 02:00:00:00:00:20",
       "127.0.1.1", "127.0.1.1", "02-00-00-00-00-20"},
      {"down ifb before an up veth with an address",
       downIfb3 + " && " + upVeth9 + " && " + address9, "127.0.1.1", "10.77.0.9",
       "02-00-00-00-00-09"},
      {"up veth without IPv4 before one with",
       "ip -n NS link add qmv0 index 5 address 02:00:00:00:00:05 type veth peer name qmv1 "
       "netns PEER && ip -n NS link set qmv0 up && " +
           upVeth9 + " && " + address9,
       "127.0.1.1", "10.77.0.9", "02-00-00-00-00-09"},
      {"a resolved address that is no loopback stays",
       downIfb3 + " && " + upVeth9 + " && " + address9, "192.0.2.77", "192.0.2.77",
       "02-00-00-00-00-09"},
      {"none carries traffic: the lowest index", downIfb3 + " && " + upVeth9, "127.0.1.1",
       "127.0.1.1", "02-00-00-00-00-03"},
      {"only a tun device beside loopback", upTun, "127.0.1.1", "10.78.0.2", ""},
      {"a tun device and a down adapter", upTun + " && " + downIfb3, "127.0.1.1", "10.78.0.2",
       "02-00-00-00-00-03"},
      {"the first adapter before a tun device", upTun + " && " + upVeth9 + " && " + address9,
       "127.0.1.1", "10.77.0.9", "02-00-00-00-00-09"},
      {"the first adapter's IPv6 address, not its link-local one",
       upVeth9 + " && " + address9 + " && " + address9v6 + " && " + linkLocal9, "127.0.1.1",
       "10.77.0.9", "02-00-00-00-00-09", "fd77::9"},
      {"a link-local address with its zone", upVeth9 + " && " + address9 + " && " + linkLocal9,
       "127.0.1.1", "10.77.0.9", "02-00-00-00-00-09", "fe80::9%qmw0"},
      {"a tun device's where the first adapter has none",
       upTun + " && ip -n NS addr add fd78::2/64 dev qmt0 nodad && " + upVeth9 + " && " + address9,
       "127.0.1.1", "10.77.0.9", "02-00-00-00-00-09", "fd78::2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const TNetNamespace ns("host" + std::to_string(n),
                           std::string(c.Resolved) + " " + HostName() + "\n");
    const TNetNamespace peer("peer" + std::to_string(n++));
    ASSERT_TRUE(ns.Created && peer.Created) << "ip netns add failed";
    std::string links = c.Links;
    for (const auto& [from, to] : {std::pair{"PEER", peer.Name}, std::pair{"NS", ns.Name}}) {
      for (std::size_t at; (at = links.find(from)) != std::string::npos;) {
        links.replace(at, std::strlen(from), to);
      }
    }
    if (!links.empty()) {
      ASSERT_EQ(Shell("sh -c '" + links + "'"), 0) << links;
    }
    const std::vector<std::string> shown =
        Lines("ip netns exec " + ns.Name + " " + QUILLMERE_HOST_PROBE);
    EXPECT_EQ(shown, (std::vector<std::string>{c.LocalIP, c.Mac, c.IPv6})) << c.Name;
  }
}

}  // namespace
