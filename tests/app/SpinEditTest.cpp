// SPDX-License-Identifier: MIT
#include "SpinEdit.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <limits>

#include "Window.h"

namespace quillmere::test {
namespace {

TEST(ParseSpinText, Table) {
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
  const struct {
    const char* Text;
    std::optional<std::int32_t> Value;
  } cases[] = {
      {"0", 0},
      {"1518", 1518},
      {"+5", 5},
      {"-3", -3},
      {"007", 7},
      {"", {}},
      {"-", {}},
      {"+", {}},
      {"1.5", {}},
      {"1,5", {}},
      {" 5", {}},
      {"5 ", {}},
      {"12a", {}},
      {"--1", {}},
      {"2147483647", max},
      {"99999999999", max},
      {"-2147483648", min},
      {"-99999999999999999999", min},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSpinText(c.Text), c.Value) << c.Text;
}

// A field on its own, with the focus somewhere else to go to.
class SpinEditTest : public testing::Test {
 protected:
  SpinEditTest() : Rate(0, 10000, 10, 0, &Parent), Other(&Parent) {
    Other.move(0, 40);
    Parent.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Parent));
    Rate.setFocus();
  }

  QWidget Parent;
  TSpinEdit Rate;
  QLineEdit Other;
};

TEST_F(SpinEditTest, NotLimitedWhileTypingLimitedWhenTheFocusLeaves) {
  QSignalSpy changes(&Rate, &QLineEdit::textChanged);
  Rate.selectAll();
  QTest::keyClicks(&Rate, "99999");
  EXPECT_EQ(Rate.text(), "99999");
  EXPECT_EQ(Rate.Value(), 99999);
  EXPECT_EQ(changes.count(), 5);  // one per key
  Other.setFocus();
  EXPECT_EQ(Rate.text(), "10000");
  EXPECT_EQ(changes.count(), 6);  // the correction is a change too
  // Below the minimum, and a text that is no integer, which stays as it is.
  Rate.setFocus();
  Rate.setText("-5");
  Other.setFocus();
  EXPECT_EQ(Rate.text(), "0");
  Rate.setFocus();
  Rate.setText("1.5");
  Other.setFocus();
  EXPECT_EQ(Rate.text(), "1.5");
  EXPECT_EQ(Rate.Value(), 0);
}

TEST_F(SpinEditTest, EmptyReadsAsTheMinimum) {
  Rate.setText("120");
  Rate.selectAll();
  QTest::keyClick(&Rate, Qt::Key_Backspace);
  EXPECT_EQ(Rate.text(), "");
  EXPECT_EQ(Rate.Value(), 0);
  for (const char* text : {"-", "+", "1.5"}) {
    Rate.setText(text);
    EXPECT_EQ(Rate.Value(), 0) << text;
  }
}

TEST_F(SpinEditTest, TypingAcceptsDigitsSignsAndTheSeparatorOnly) {
  Rate.setText("");
  QTest::keyClicks(&Rate, "1a2 b-+x.3!");
  EXPECT_EQ(Rate.text(), "12-+.3");
  Rate.setText("15");
  QTest::keyClick(&Rate, Qt::Key_Return);
  QTest::keyClick(&Rate, Qt::Key_Enter);
  EXPECT_EQ(Rate.text(), "15");
  // Editing keys work as usual.
  Rate.end(false);
  QTest::keyClick(&Rate, Qt::Key_Backspace);
  QTest::keyClick(&Rate, Qt::Key_Home);
  QTest::keyClick(&Rate, Qt::Key_Delete);
  EXPECT_EQ(Rate.text(), "");
}

TEST_F(SpinEditTest, ArrowsAndUpDownKeysStepWithinTheBounds) {
  QSignalSpy changes(&Rate, &QLineEdit::textChanged);
  QTest::mouseClick(Rate.UpButton(), Qt::LeftButton);
  EXPECT_EQ(Rate.text(), "10");
  QTest::keyClick(&Rate, Qt::Key_Up);
  EXPECT_EQ(Rate.text(), "20");
  QTest::keyClick(&Rate, Qt::Key_Down);
  QTest::mouseClick(Rate.DownButton(), Qt::LeftButton);
  QTest::mouseClick(Rate.DownButton(), Qt::LeftButton);
  EXPECT_EQ(Rate.text(), "0");
  EXPECT_EQ(changes.count(), 4);  // the last step changed nothing
  Rate.setText("9995");
  QTest::keyClick(&Rate, Qt::Key_Up);
  EXPECT_EQ(Rate.text(), "10000");
  Rate.setText("99999");
  QTest::keyClick(&Rate, Qt::Key_Down);
  EXPECT_EQ(Rate.text(), "10000");
  Rate.setText("abc");  // no integer: steps from the minimum
  QTest::keyClick(&Rate, Qt::Key_Up);
  EXPECT_EQ(Rate.text(), "10");
  Rate.setText("2147483647");
  QTest::keyClick(&Rate, Qt::Key_Up);
  EXPECT_EQ(Rate.text(), "10000");
}

// The same behaviour in the window: PacketRate and the offered load.
TEST(SpinEditInWindow, PacketRateEmptiedOrTypedBeyondItsRange) {
  TWindow w;
  TSpinEdit* rate = w.Spin("PacketRate");
  QLabel* result = w.Label("LabelResult");
  rate->setFocus();
  rate->selectAll();
  QTest::keyClicks(rate, "10");
  EXPECT_EQ(result->text(), "0.1214 Mb/s");
  rate->selectAll();
  QTest::keyClick(rate, Qt::Key_Backspace);
  EXPECT_EQ(rate->Value(), 0);
  EXPECT_EQ(result->text(), "Maxiumn Tx Rate");
  QTest::keyClicks(rate, "99999");
  EXPECT_EQ(rate->text(), "99999");
  EXPECT_EQ(result->text(), "1214.3900 Mb/s");  // as typed, 64-bit product
  QTest::keyClick(rate, Qt::Key_Tab);
  EXPECT_EQ(rate->text(), "10000");
  EXPECT_EQ(result->text(), "121.4400 Mb/s");
  EXPECT_EQ(QApplication::focusWidget(), w.Find("Tx"));
}

TEST(SpinEditInWindow, RefreshTimeEmptiedReadsAsOne) {
  TWindow w;
  TSpinEdit* refresh = w.Spin("RefreshTime");
  refresh->setText("");
  EXPECT_EQ(refresh->Value(), 1);
  EXPECT_EQ(w.TmShow()->interval(), 1000);
}

}  // namespace
}  // namespace quillmere::test
