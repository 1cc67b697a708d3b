// SPDX-License-Identifier: MIT
// The window as designed: geometry, resizing, fonts, colours, tooltips, tab order, first state.
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>

#include "Window.h"

namespace quillmere::test {
namespace {

struct TBox {
  const char* Name;
  int Left, Top, Width, Height;  // width 0: sized to the text
};

const TBox Boxes[] = {
    {"GroupLan", 0, 0, 592, 321},      {"TxRx", 2, 21, 71, 298},
    {"Label1", 95, 40, 0, 0},          {"PacketSize", 216, 35, 70, 24},
    {"Label7", 305, 39, 0, 0},         {"Label2", 95, 86, 0, 0},
    {"PacketRate", 216, 82, 70, 24},   {"Label8", 305, 87, 0, 0},
    {"LabelResult", 408, 56, 140, 19}, {"Label5", 95, 133, 0, 0},
    {"RefreshTime", 216, 130, 70, 24}, {"Label6", 305, 137, 0, 0},
    {"LabelIP", 95, 179, 0, 0},        {"LocalIP", 216, 177, 148, 23},
    {"Label4", 95, 226, 0, 0},         {"DestIP", 216, 225, 148, 23},
    {"BtnMac", 95, 272, 75, 25},       {"Mac", 216, 272, 148, 23},
    {"BtnStart", 160, 345, 75, 25},    {"BtnStop", 336, 344, 75, 25},
    {"Status", 0, 398, 592, 25},
};

void ExpectBoxes(TWindow& w, int groupWidth, int statusTop) {
  for (const TBox& box : Boxes) {
    QWidget* widget = w.Find(box.Name);
    ASSERT_NE(widget, nullptr);
    QRect expected(box.Left, box.Top, box.Width, box.Height);
    if (box.Width == 0) expected.setSize(widget->sizeHint());
    if (QLatin1String(box.Name) == "GroupLan") expected.setWidth(groupWidth);
    if (QLatin1String(box.Name) == "Status") expected = QRect(0, statusTop, groupWidth, 25);
    EXPECT_EQ(widget->geometry(), expected) << box.Name;
  }
}

TEST(MainLayout, ControlsSitWhereDesigned) {
  TWindow w;
  EXPECT_EQ(w.Form.size(), QSize(592, 423));
  ExpectBoxes(w, 592, 398);
  const QRect screen = w.Form.screen()->availableGeometry();
  EXPECT_LE((w.Form.geometry().center() - screen.center()).manhattanLength(), 2);
  // Labels sized to their text show all of it.
  for (const char* name : {"Label1", "Label4", "LabelIP", "Label8"}) {
    QLabel* label = w.Label(name);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
  }
  // The status line's neighbours sit at the panel's edges.
  QLabel* status = w.Label("Status");
  EXPECT_LE(w.Label("LabelType")->geometry().left(), 3);
  EXPECT_GE(w.Label("LabelTime")->geometry().right(), status->width() - 4);
}

TEST(MainLayout, ResizingWidensGroupLanAndStatusOnly) {
  TWindow w;
  w.Form.resize(800, 500);
  ExpectBoxes(w, 800, 475);
  QLabel* status = w.Label("Status");
  EXPECT_GE(w.Label("LabelTime")->geometry().right(), status->width() - 4);
  w.Form.resize(592, 423);
  ExpectBoxes(w, 592, 398);
}

// Every character takes the same advance, whichever font the host stands in for Fixedsys: a
// font's own fixed-pitch flag is no guide (fontconfig gives Noto Sans Mono none).
void ExpectMonospacedAsDrawn(const QFont& font, const char* name) {
  const QFontMetricsF metrics(font);
  const qreal advance = metrics.horizontalAdvance(QStringLiteral("MMMMMMMMMM"));
  for (const char* text : {"iiiiiiiiii", "0000000000", "..........", "----------", "WWWWWWWWWW"})
    EXPECT_NEAR(metrics.horizontalAdvance(QString::fromLatin1(text)), advance, 0.5)
        << name << " " << text << " in " << QFontInfo(font).family().toStdString();
}

TEST(MainLayout, FontsAndColours) {
  TWindow w;
  const QColor navy(0, 0, 128), blue(0, 0, 255), teal(0, 128, 128), olive(128, 128, 0),
      green(0, 128, 0), fuchsia(255, 0, 255), red(255, 0, 0), black(0, 0, 0);
  const struct {
    const char* Name;
    bool Fixed, Bold;
    QColor Colour;
    QPalette::ColorRole Role;
  } cases[] = {
      {"GroupLan", false, true, navy, QPalette::WindowText},
      {"Label1", false, true, navy, QPalette::WindowText},
      {"Label8", false, true, navy, QPalette::WindowText},
      {"LabelIP", false, true, navy, QPalette::WindowText},
      {"LabelResult", false, true, blue, QPalette::WindowText},
      {"Tx", false, true, teal, QPalette::WindowText},
      {"Rx", false, true, teal, QPalette::WindowText},
      {"PacketSize", true, false, black, QPalette::Text},
      {"RefreshTime", true, false, black, QPalette::Text},
      {"LocalIP", true, false, black, QPalette::Text},
      {"Mac", true, false, black, QPalette::Text},
      {"BtnMac", false, true, olive, QPalette::ButtonText},
      {"BtnStart", false, true, green, QPalette::ButtonText},
      {"BtnStop", false, true, green, QPalette::ButtonText},
      {"Status", false, true, fuchsia, QPalette::WindowText},
      {"LabelType", false, true, red, QPalette::WindowText},
      {"LabelTime", false, true, navy, QPalette::WindowText},
  };
  for (const auto& c : cases) {
    QWidget* widget = w.Find(c.Name);
    ASSERT_NE(widget, nullptr);
    const QFontInfo font(widget->font());
    EXPECT_EQ(font.pixelSize(), 16) << c.Name;
    EXPECT_EQ(font.bold(), c.Bold) << c.Name;
    if (c.Fixed) {
      ExpectMonospacedAsDrawn(widget->font(), c.Name);
    } else {
      EXPECT_EQ(font.family(), "Liberation Sans") << c.Name;
    }
    EXPECT_EQ(widget->palette().color(QPalette::Active, c.Role), c.Colour) << c.Name;
  }
  // The fields' font is as narrow as Fixedsys: the longest texts fit their fields.
  const struct {
    const char* Name;
    const char* Text;
  } longest[] = {
      {"Mac", "02-1B-00-A0-FF-07"}, {"LocalIP", "255.255.255.255"}, {"PacketRate", "10000"}};
  for (const auto& l : longest) {
    QLineEdit* field = w.Edit(l.Name);
    field->setText(l.Text);
    EXPECT_NEAR(field->fontMetrics().horizontalAdvance('0'), 8, 0.5) << l.Name;
    EXPECT_LE(field->fontMetrics().horizontalAdvance(l.Text), field->width() - 12) << l.Name;
  }
  EXPECT_FALSE(w.Form.font().bold());
  EXPECT_EQ(QFontInfo(w.Form.font()).family(), "Liberation Sans");
}

// The tooltip that the mouse resting on the widget's centre shows; empty when none is shown.
QString ToolTipAt(QWidget* widget) {
  const QPoint centre = widget->rect().center();
  QHelpEvent help(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
  QApplication::sendEvent(widget, &help);
  return help.isAccepted() ? QToolTip::text() : QString();
}

TEST(MainLayout, OnlyLabelIPAndPacketRateShowTooltips) {
  TWindow w;
  TSpinEdit* rate = w.Spin("PacketRate");
  EXPECT_EQ(ToolTipAt(rate), "0 for Maxiumn Tx Rate");
  EXPECT_EQ(ToolTipAt(rate->UpButton()), "0 for Maxiumn Tx Rate");
  EXPECT_EQ(ToolTipAt(rate->DownButton()), "0 for Maxiumn Tx Rate");
  EXPECT_EQ(ToolTipAt(w.Label("LabelIP")), "Double Click to Get IP");
  for (const char* name : {"PacketSize", "Label2", "BtnStart", "Status", "GroupLan", "Mac"})
    EXPECT_EQ(ToolTipAt(w.Find(name)), "") << name;
  EXPECT_EQ(ToolTipAt(&w.Form), "");
}

TEST(MainLayout, TabOrder) {
  TWindow w;
  QStringList order;
  QWidget* widget = w.Find("PacketSize");
  do {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->window() == &w.Form &&
        !widget->objectName().isEmpty())
      order << widget->objectName();
    widget = widget->nextInFocusChain();
  } while (widget != w.Find("PacketSize"));
  EXPECT_EQ(order.join(' '),
            "PacketSize PacketRate Tx Rx LocalIP DestIP BtnMac Mac RefreshTime "
            "BtnStart BtnStop");
}

TEST(MainLayout, FirstState) {
  TWindow w;
  w.ExpectState(false);
  EXPECT_EQ(w.Find<TRadioGroup>("TxRx")->ItemIndex(), 0);
  EXPECT_TRUE(w.Find<QRadioButton>("Tx")->isChecked());
  EXPECT_EQ(w.Label("LabelType")->text(), "Tx");
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:00");
  EXPECT_EQ(w.Label("LabelResult")->text(), "Maxiumn Tx Rate");
  EXPECT_EQ(w.StatusText(), "");
  EXPECT_EQ(w.Spin("PacketSize")->text(), "1518");
  EXPECT_EQ(w.Spin("PacketRate")->text(), "0");
  EXPECT_EQ(w.Spin("RefreshTime")->text(), "1");
  for (const char* name : {"LocalIP", "DestIP", "Mac"}) EXPECT_EQ(w.Edit(name)->text(), "");
  EXPECT_EQ(w.Find<QGroupBox>("GroupLan")->title(), "Config");
  EXPECT_EQ(w.Find<QGroupBox>("TxRx")->title(), "");
  EXPECT_EQ(w.TmShow()->interval(), 1000);
  EXPECT_FALSE(w.Form.windowIcon().isNull());
  EXPECT_EQ(w.Form.windowIcon().pixmap(32, 32).size(), QSize(32, 32));
  // This test program carries no version block: the caption ends in the blank.
  EXPECT_EQ(w.Form.windowTitle(), "Quillmere Version ");
  EXPECT_EQ(w.Form.GetElapsedSeconds(), 0);
  EXPECT_EQ(w.Form.GetTxThread(), nullptr);
  EXPECT_EQ(w.Form.GetRxThread(), nullptr);
}

}  // namespace
}  // namespace quillmere::test
