// The Mac button inside this program's own network namespace (WindowTestMain.cpp).
#include <cstdlib>
#include <string>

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

void ClickMac(TWindow& w) {
  w.Edit("Mac")->setText("00-11-22-33-44-55");
  w.Label("Status")->setText("an earlier text");
  QTest::mouseClick(w.Button("BtnMac"), Qt::LeftButton);
}

TEST(MainMac, OnlyLoopbackGivesGetMacError) {
  TWindow w;
  ClickMac(w);
  EXPECT_EQ(w.StatusText(), "Get MAC Error");
  EXPECT_EQ(w.Edit("Mac")->text(), "");
}

TEST(MainMac, AdapterAddressFillsMac) {
  TVethPair veth("02:1b:00:a0:ff:07");
  ASSERT_TRUE(veth.Made) << "could not make a veth pair in the test's namespace";
  TWindow w;
  ClickMac(w);
  EXPECT_EQ(w.Edit("Mac")->text(), "02-1B-00-A0-FF-07");
  EXPECT_EQ(w.StatusText(), "");
}

}  // namespace
}  // namespace quillmere::test
