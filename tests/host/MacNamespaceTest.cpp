// The MAC lookup on real links: each case builds its own network namespaces (named qmh-<pid>-..)
// and runs the probe program inside them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Shell(const std::string& command) {
  return std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
}

// The first line that a command writes, without its line end.
std::string FirstLine(const std::string& command) {
  std::string line;
  if (FILE* out = popen(("timeout 20 " + command).c_str(), "r")) {
    char buffer[256] = {};
    if (std::fgets(buffer, sizeof buffer, out) != nullptr) line = buffer;
    pclose(out);
  }
  return line.substr(0, line.find('\n'));
}

// A network namespace of this test process, deleted again on every way out of the test.
class TNetNamespace {
 public:
  explicit TNetNamespace(const std::string& suffix)
      : Name("qmh-" + std::to_string(getpid()) + "-" + suffix),
        Created(Shell("ip netns add " + Name) == 0) {}
  ~TNetNamespace() {
    if (Created) Shell("ip netns delete " + Name);
  }
  TNetNamespace(const TNetNamespace&) = delete;
  TNetNamespace& operator=(const TNetNamespace&) = delete;

  const std::string Name;
  const bool Created;
};

TEST(MacNamespace, FirstUsableAdapterOfTheNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot make network namespaces, skipped";
  const struct {
    const char* Name;
    // The links to add, with NS for the namespace under test and PEER for a second one.
    std::string Links;
    const char* Expected;
  } cases[] = {
      {"loopback only", "", ""},
      {"one veth",
       "ip -n NS link add qmv0 address 02:1b:00:a0:ff:07 type veth peer name qmv1 netns PEER",
       "02-1B-00-A0-FF-07"},
      {"two adapters",
       "ip -n NS link add qmv0 index 30 address 02:00:00:00:00:30 type veth "
       "peer name qmv1 index 20 address 02:00:00:00:00:20",
       "02-00-00-00-00-20"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const TNetNamespace ns("mac" + std::to_string(n));
    const TNetNamespace peer("peer" + std::to_string(n++));
    ASSERT_TRUE(ns.Created && peer.Created) << "ip netns add failed";
    std::string links = c.Links;
    for (const auto& [from, to] : {std::pair{"PEER", peer.Name}, std::pair{"NS", ns.Name}}) {
      for (std::size_t at; (at = links.find(from)) != std::string::npos;) {
        links.replace(at, std::strlen(from), to);
      }
    }
    if (!links.empty()) {
      ASSERT_EQ(Shell(links), 0) << links;
    }
    EXPECT_EQ(FirstLine("ip netns exec " + ns.Name + " " + QUILLMERE_HOST_PROBE), c.Expected)
        << c.Name;
  }
}

}  // namespace
