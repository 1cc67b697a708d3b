// SPDX-License-Identifier: MIT
// The handlers that need no worker: mode, interval, address checks, locale (the lookups are
// MainHostTest's, on adapters and a hosts file of known contents).
#include <QLocale>
#include <clocale>
#include <limits>

#include "Window.h"

namespace quillmere::test {
namespace {

TEST(MainControl, LabelTypeFollowsTheModeAtOnce) {
  TWindow w;
  w.SelectMode("Rx");
  EXPECT_EQ(w.Find<TRadioGroup>("TxRx")->ItemIndex(), 1);
  EXPECT_EQ(w.Label("LabelType")->text(), "Rx");
  w.SelectMode("Tx");
  EXPECT_EQ(w.Label("LabelType")->text(), "Tx");
  // The keyboard changes the selection too.
  w.Find<QRadioButton>("Tx")->setFocus();
  QTest::keyClick(w.Find<QRadioButton>("Tx"), Qt::Key_Down);
  EXPECT_EQ(w.Label("LabelType")->text(), "Rx");
}

TEST(MainControl, IntervalFollowsRefreshTime) {
  TWindow w;
  TSpinEdit* refresh = w.Spin("RefreshTime");
  refresh->setFocus();
  refresh->selectAll();
  QTest::keyClicks(refresh, "7");
  EXPECT_EQ(w.TmShow()->interval(), 7000);
  QTest::keyClick(refresh, Qt::Key_Backspace);  // empty reads as 1
  EXPECT_EQ(w.TmShow()->interval(), 1000);
  // Typed beyond the range it counts as typed, as far as a timer can take it...
  QTest::keyClicks(refresh, "99999999");
  EXPECT_EQ(w.TmShow()->interval(), std::numeric_limits<int>::max());
  // ...until the focus leaves and the field corrects it.
  w.Edit("LocalIP")->setFocus();
  EXPECT_EQ(refresh->text(), "60");
  EXPECT_EQ(w.TmShow()->interval(), 60000);
  refresh->setText("-5");
  EXPECT_EQ(w.TmShow()->interval(), 0);
  refresh->setText("12");
  w.TmShow()->setInterval(1);
  w.Form.FormActivate();
  EXPECT_EQ(w.TmShow()->interval(), 12000);
  EXPECT_FALSE(w.TmShow()->isActive());
}

TEST(MainControl, ActivationSetsTheInterval) {
  TMainForm form;
  form.findChild<TSpinEdit*>("RefreshTime")->setText("3");
  QTimer* timer = form.findChild<QTimer*>("TmShow");
  timer->setInterval(1);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(timer->interval(), 3000);
}

TEST(MainControl, BadAddressKeepsTheWindowIdle) {
  const struct {
    const char* Mode;
    const char* Local;
    const char* Dest;
    const char* Status;
  } cases[] = {
      {"Tx", "1.2.3", "127.0.0.1", "Local IP Address Error"},
      {"Tx", "127.0.0.1", "127.0.0.1.", "Destination IP Address Error"},
      {"Rx", "", "256.1.1.1", "Destination IP Address Error"},
      {"Rx", " 127.0.0.1", "", "Local IP Address Error"},
      {"Tx", "x", "y", "Local IP Address Error"},
      {"Rx", "1..2.3", "+1.2.3.4", "Local IP Address Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + " local '" + c.Local + "' dest '" + c.Dest + "'");
    TWindow w;
    w.SelectMode(c.Mode);
    w.Edit("LocalIP")->setText(c.Local);
    w.Edit("DestIP")->setText(c.Dest);
    w.Label("Status")->setText("an earlier text");
    w.Label("LabelTime")->setText("12:34");
    w.Form.BtnStartClick();
    w.ExpectState(false);
    EXPECT_EQ(w.StatusText(), c.Status);
    EXPECT_EQ(w.Label("LabelTime")->text(), "12:34");
    EXPECT_EQ(w.Form.GetTxThread(), nullptr);
    EXPECT_EQ(w.Form.GetRxThread(), nullptr);
    // The settings are usable again.
    EXPECT_TRUE(w.Edit("LocalIP")->isEnabled());
  }
}

TEST(MainControl, StopRunsWhetherOrNotTheButtonIsEnabled) {
  TWindow w;
  ASSERT_FALSE(w.Button("BtnStop")->isEnabled());
  w.Label("Status")->setText("an earlier text");
  w.Label("LabelTime")->setText("01:15");
  w.Form.BtnStopClick();
  w.ExpectState(false);
  EXPECT_EQ(w.StatusText(), "");
  EXPECT_EQ(w.Label("LabelTime")->text(), "01:15");
}

// The window's check is the engine's (tested there in full): the examples of its table.
TEST(MainControl, IsValidIPTable) {
  TWindow w;
  for (const char* text : {"", "1.2.3.4", "01.002.3.4", "0.0.0.0", "255.255.255.255"})
    EXPECT_TRUE(w.Form.IsValidIP(text)) << text;
  for (const char* text : {"1.2.3", "1.2.3.4.5", "1.2.3.4.", "1..2.3", " 1.2.3.4", "+1.2.3.4",
                           "256.1.1.1", "99999999999.1.1.1", "1.2.3.4\n"})
    EXPECT_FALSE(w.Form.IsValidIP(text)) << text;
}

TEST(MainControl, OfferedLoadFollowsBothFields) {
  TWindow w;
  TSpinEdit* size = w.Spin("PacketSize");
  TSpinEdit* rate = w.Spin("PacketRate");
  QLabel* result = w.Label("LabelResult");
  rate->setText("10000");
  EXPECT_EQ(result->text(), "121.4400 Mb/s");
  size->setText("54");
  rate->setText("10");
  EXPECT_EQ(result->text(), "0.0043 Mb/s");
  size->setText("1000");
  rate->setText("1000");
  EXPECT_EQ(result->text(), "8.0000 Mb/s");
  rate->setText("0");
  EXPECT_EQ(result->text(), "Maxiumn Tx Rate");
}

TEST(MainControl, CommaLocaleOnLocaleChange) {
  TWindow w;
  w.Form.setLocale(QLocale(QLocale::German, QLocale::Germany));
  w.Spin("PacketRate")->setText("10");
  EXPECT_EQ(w.Label("LabelResult")->text(), "0,1214 Mb/s");
  // The comma is then typed into a field, not refused.
  TSpinEdit* size = w.Spin("PacketSize");
  size->setFocus();
  size->end(false);
  QTest::keyClick(size, Qt::Key_Comma);
  EXPECT_EQ(size->text(), "1518,");
  w.Form.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  w.Spin("PacketRate")->setText("1000");
  EXPECT_EQ(w.Label("LabelResult")->text(), "0.4320 Mb/s");  // "1518," reads as 54
}

// Run by CTest a second time under a real de_DE.UTF-8 (in-de-locale.sh): the separator is read
// at start, and the comma of the C library's locale, which Qt sets from the environment, stays
// out of the digits.
TEST(MainControl, SeparatorOfTheLocaleAtStart) {
  if (QLocale::system().decimalPoint() != ",")
    GTEST_SKIP() << "the system locale has no comma (CTest runs this under de_DE)";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the C library's locale has no comma";
  TWindow w;
  w.Spin("PacketRate")->setText("10");
  EXPECT_EQ(w.Label("LabelResult")->text(), "0,1214 Mb/s");
  w.Spin("PacketRate")->setText("10000");
  EXPECT_EQ(w.Label("LabelResult")->text(), "121,4400 Mb/s");
}

}  // namespace
}  // namespace quillmere::test
