// SPDX-License-Identifier: MIT
// The Mac button and the LabelIP double-click inside this program's own network and mount
// namespaces (WindowTestMain.cpp).
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "PrivateNetwork.h"
#include "Window.h"

namespace quillmere::test {
namespace {

bool Ip(const std::string& args) { return std::system(("ip " + args).c_str()) == 0; }

// A veth pair of the namespace, both ends with the given address; removed with the object.
class TVethPair {
 public:
  explicit TVethPair(const char* mac) {
    Made = Ip("link add qmapp0 type veth peer name qmapp1") &&
           Ip(std::string("link set qmapp0 address ") + mac) &&
           Ip(std::string("link set qmapp1 address ") + mac);
  }
  ~TVethPair() { Ip("link del qmapp0 2>/dev/null"); }
  bool Made = false;
};

// A down ifb device at index 3 before an up veth end at index 9 with 10.77.0.9 (its peer down).
class TDownDeviceFirst {
 public:
  TDownDeviceFirst() {
    Made = Ip("link add qmifb0 index 3 address 02:00:00:00:00:03 type ifb") &&
           Ip("link add qmapp0 index 9 address 02:00:00:00:00:09 type veth peer name qmapp1 "
              "index 10 address 02:00:00:00:00:10") &&
           Ip("addr add 10.77.0.9/24 dev qmapp0") && Ip("link set qmapp0 up");
  }
  ~TDownDeviceFirst() {
    Ip("link del qmapp0 2>/dev/null");
    Ip("link del qmifb0 2>/dev/null");
  }
  bool Made = false;
};

// A VPN's tun device, up with 10.78.0.2: no hardware address.
class TTunDevice {
 public:
  TTunDevice() {
    Made = Ip("tuntap add dev qmtun0 mode tun") && Ip("link set qmtun0 up") &&
           Ip("addr add 10.78.0.2/24 dev qmtun0");
  }
  ~TTunDevice() { Ip("link del qmtun0 2>/dev/null"); }
  bool Made = false;
};

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The host's own name mapped to 127.0.1.1, as Debian's /etc/hosts does.
std::string LoopbackHosts() { return "127.0.1.1 " + HostName() + "\n"; }

// Whether the system's resolver finds the host name without the hosts file (an NSS module
// such as myhostname): then no hosts file can make it unknown.
bool NameResolvesAnyway() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const bool resolves = getaddrinfo(HostName().c_str(), nullptr, &hints, &found) == 0;
  if (found != nullptr) freeaddrinfo(found);
  return resolves;
}

void ClickMac(TWindow& w) {
  w.Edit("Mac")->setText("00-11-22-33-44-55");
  w.Label("Status")->setText("an earlier text");
  QTest::mouseClick(w.Button("BtnMac"), Qt::LeftButton);
}

QString DoubleClickLabelIP(TWindow& w) {
  w.Edit("LocalIP")->setText("as typed");
  QTest::mouseDClick(w.Label("LabelIP"), Qt::LeftButton);
  return w.Edit("LocalIP")->text();
}

TEST(MainHost, OnlyLoopbackGivesGetMacError) {
  TWindow w;
  ClickMac(w);
  EXPECT_EQ(w.StatusText(), "Get MAC Error");
  EXPECT_EQ(w.Edit("Mac")->text(), "");
}

TEST(MainHost, AdapterAddressFillsMac) {
  TVethPair veth("02:1b:00:a0:ff:07");
  ASSERT_TRUE(veth.Made) << "could not make a veth pair in the test's namespace";
  TWindow w;
  ClickMac(w);
  EXPECT_EQ(w.Edit("Mac")->text(), "02-1B-00-A0-FF-07");
  EXPECT_EQ(w.StatusText(), "");
}

TEST(MainHost, TheAdapterThatCarriesTrafficBeforeADownDevice) {
  const TPrivateHosts hosts(LoopbackHosts());
  ASSERT_TRUE(hosts.Made) << "could not mount a hosts file of the test's own";
  const TDownDeviceFirst links;
  ASSERT_TRUE(links.Made) << "could not make the links in the test's namespace";
  TWindow w;
  ClickMac(w);
  EXPECT_EQ(w.Edit("Mac")->text(), "02-00-00-00-00-09");
  EXPECT_EQ(DoubleClickLabelIP(w), "10.77.0.9");
  EXPECT_EQ(w.StatusText(), "");
}

TEST(MainHost, TheHostsFilesAddressFillsLocalIPAndClearsTheStatus) {
  const TPrivateHosts hosts("10.77.3.4 " + HostName() + "\n");
  ASSERT_TRUE(hosts.Made) << "could not mount a hosts file of the test's own";
  TWindow w;
  w.Label("Status")->setText("an earlier text");
  EXPECT_EQ(DoubleClickLabelIP(w), "10.77.3.4");
  EXPECT_EQ(w.StatusText(), "");
}

TEST(MainHost, AnUnknownHostNameGivesGetIPErrorAndKeepsTheField) {
  const TPrivateHosts hosts("127.0.0.1 localhost\n");
  ASSERT_TRUE(hosts.Made) << "could not mount a hosts file of the test's own";
  if (NameResolvesAnyway()) GTEST_SKIP() << "the resolver knows the host name without a file";
  TWindow w;
  EXPECT_EQ(DoubleClickLabelIP(w), "as typed");
  EXPECT_EQ(w.StatusText(), "Get IP Error");
}

TEST(MainHost, ATunDevicesAddressWhereItIsTheOnlyOtherLink) {
  const TPrivateHosts hosts(LoopbackHosts());
  ASSERT_TRUE(hosts.Made) << "could not mount a hosts file of the test's own";
  const TTunDevice tun;
  ASSERT_TRUE(tun.Made) << "could not make a tun device in the test's namespace";
  TWindow w;
  EXPECT_EQ(DoubleClickLabelIP(w), "10.78.0.2");
  EXPECT_EQ(w.StatusText(), "");
  // It has no hardware address: no MAC to show.
  ClickMac(w);
  EXPECT_EQ(w.StatusText(), "Get MAC Error");
}

TEST(MainHost, LoopbackLocalIPWhereTheHostHasNothingElse) {
  const TPrivateHosts hosts(LoopbackHosts());
  ASSERT_TRUE(hosts.Made) << "could not mount a hosts file of the test's own";
  TWindow w;
  EXPECT_EQ(DoubleClickLabelIP(w), "127.0.1.1");
  EXPECT_EQ(w.StatusText(), "");
}

}  // namespace
}  // namespace quillmere::test
