// SPDX-License-Identifier: MIT
// TMainForm's controls as designed: positions at 96 dpi, settings, fonts, colours, tab order.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include "HistoryFeed.h"
#include "Main.h"
#include "Settings.h"
#include "WindowFonts.h"

namespace quillmere {
namespace {

constexpr int ClientWidth = 592;
constexpr int ClientHeight = 423;
constexpr int GroupLanHeight = 321;
constexpr int StatusHeight = 25;
// The window's own hint; only PacketRate shows it, as its tooltip.
constexpr const char* WindowHint = "0 for Maxiumn Tx Rate";

const QColor Navy(0, 0, 128);
const QColor Blue(0, 0, 255);
const QColor Teal(0, 128, 128);
const QColor Olive(128, 128, 0);
const QColor Green(0, 128, 0);
const QColor Fuchsia(255, 0, 255);
const QColor Red(255, 0, 0);

// The colour of a control's own text while it is usable; a disabled one keeps the system grey.
void Style(QWidget* widget, const QFont& font, const QColor& colour) {
  widget->setFont(font);
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
      palette.setColor(group, role, colour);
  }
  widget->setPalette(palette);
}

template <typename T>
T* Place(T* widget, const char* name, int left, int top, int width = 0, int height = 0) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->move(left, top);
  if (width > 0) {
    widget->resize(width, height);
  } else {
    widget->adjustSize();
  }
  return widget;
}

}  // namespace

void TMainForm::CreateControls() {
  setWindowTitle(QStringLiteral("Quillmere"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/quillmere.png")));
  setFont(ArialFont(false));  // in the system's window-text colour
  CreateGroupLan();
  BtnStart = Place(new QPushButton(QStringLiteral("Start"), this), "BtnStart", 160, 345, 75, 25);
  BtnStop = Place(new QPushButton(QStringLiteral("Stop"), this), "BtnStop", 336, 344, 75, 25);
  BtnStop->setEnabled(false);
  for (QPushButton* button : {BtnStart, BtnStop}) Style(button, ArialFont(true), Green);
  CreateStatus();
  TmShow = new QTimer(this);
  TmShow->setObjectName(QStringLiteral("TmShow"));
  TmShow->setInterval(1000);
  // A coarse timer may tick up to 5 % early or late: a first tick before the worker's first
  // interval has ended, and ticks that repeat or skip an interval.
  TmShow->setTimerType(Qt::PreciseTimer);
  HistoryFeed = new THistoryFeed(this);

  QWidget* const tabOrder[] = {PacketSize,  PacketRate, TxRx->Item(0), TxRx->Item(1),
                               LocalIP,     DestIP,     BtnMac,        Mac,
                               RefreshTime, BtnStart,   BtnStop};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

  resize(ClientWidth, ClientHeight);
  if (const QScreen* screen = this->screen())
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void TMainForm::CreateGroupLan() {
  GroupLan = Place(new QGroupBox(QStringLiteral("Config"), this), "GroupLan", 0, 0, ClientWidth,
                   GroupLanHeight);
  Style(GroupLan, ArialFont(true), Navy);

  TxRx = Place(new TRadioGroup({QStringLiteral("Tx"), QStringLiteral("Rx")}, GroupLan), "TxRx", 2,
               21, 71, 298);
  TxRx->SetItemIndex(0);
  Style(TxRx, ArialFont(true), Teal);

  const struct {
    const char* Name;
    const char* Text;
    int Left, Top;
  } labels[] = {
      {"Label1", "Packet Size", 95, 40},     {"Label7", "Bytes", 305, 39},
      {"Label2", "Packet Rate", 95, 86},     {"Label8", "Packet/Sec", 305, 87},
      {"Label5", "Refresh Time", 95, 133},   {"Label6", "Sec", 305, 137},
      {"Label4", "Destination IP", 95, 226},
  };
  for (const auto& l : labels) {
    auto* label = new QLabel(QString::fromLatin1(l.Text), GroupLan);
    Style(label, ArialFont(true), Navy);
    Place(label, l.Name, l.Left, l.Top);
  }
  LabelIP = new TDblClickLabel(QStringLiteral("Local IP"), GroupLan);
  Style(LabelIP, ArialFont(true), Navy);
  Place(LabelIP, "LabelIP", 95, 179);
  LabelIP->setToolTip(QStringLiteral("Double Click to Get IP"));

  LabelResult = Place(new QLabel(QStringLiteral("Maxiumn Tx Rate"), GroupLan), "LabelResult", 408,
                      56, 140, 19);
  LabelResult->setAlignment(Qt::AlignCenter);
  Style(LabelResult, ArialFont(true), Blue);

  PacketSize = Place(new TSpinEdit(MinFrameSize, MaxFrameSize, 10, MaxFrameSize, GroupLan),
                     "PacketSize", 216, 35, 70, 24);
  PacketRate = Place(new TSpinEdit(MinPacketRate, MaxPacketRate, 10, 0, GroupLan), "PacketRate",
                     216, 82, 70, 24);
  PacketRate->setToolTip(QString::fromLatin1(WindowHint));
  RefreshTime = Place(new TSpinEdit(MinRefreshTime, MaxRefreshTime, 1, 1, GroupLan), "RefreshTime",
                      216, 130, 70, 24);
  LocalIP = Place(new QLineEdit(GroupLan), "LocalIP", 216, 177, 148, 23);
  DestIP = Place(new QLineEdit(GroupLan), "DestIP", 216, 225, 148, 23);
  Mac = Place(new QLineEdit(GroupLan), "Mac", 216, 272, 148, 23);
  for (QWidget* field :
       std::initializer_list<QWidget*>{PacketSize, PacketRate, RefreshTime, LocalIP, DestIP, Mac})
    Style(field, FixedsysFont(), Qt::black);

  BtnMac = Place(new QPushButton(QStringLiteral("Mac"), GroupLan), "BtnMac", 95, 272, 75, 25);
  Style(BtnMac, ArialFont(true), Olive);
}

void TMainForm::CreateStatus() {
  Status = Place(new TDblClickLabel(this), "Status", 0, ClientHeight - StatusHeight, ClientWidth,
                 StatusHeight);
  Status->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Status->setAlignment(Qt::AlignCenter);
  Style(Status, ArialFont(true), Fuchsia);
  LabelType = new QLabel(QStringLiteral("Tx"), Status);
  LabelType->setObjectName(QStringLiteral("LabelType"));
  Style(LabelType, ArialFont(true), Red);
  LabelTime = new QLabel(QStringLiteral("00:00"), Status);
  LabelTime->setObjectName(QStringLiteral("LabelTime"));
  Style(LabelTime, ArialFont(true), Navy);
  auto* edges = new QHBoxLayout(Status);
  edges->setContentsMargins(2, 0, 2, 0);
  edges->addWidget(LabelType);
  edges->addStretch();
  edges->addWidget(LabelTime);
}

void TMainForm::ConnectHandlers() {
  connect(TxRx, &TRadioGroup::Click, this, &TMainForm::TxRxClick);
  connect(PacketSize, &QLineEdit::textChanged, this, &TMainForm::PacketChange);
  connect(PacketRate, &QLineEdit::textChanged, this, &TMainForm::PacketChange);
  connect(RefreshTime, &QLineEdit::textChanged, this, &TMainForm::RefreshTimeChange);
  connect(LabelIP, &TDblClickLabel::DblClick, this, &TMainForm::LabelIPDblClick);
  connect(BtnMac, &QPushButton::clicked, this, &TMainForm::BtnMacClick);
  connect(BtnStart, &QPushButton::clicked, this, &TMainForm::BtnStartClick);
  connect(BtnStop, &QPushButton::clicked, this, &TMainForm::BtnStopClick);
  connect(TmShow, &QTimer::timeout, this, &TMainForm::TmShowTimer);
  connect(Status, &TDblClickLabel::DblClick, this, &TMainForm::StatusDblClick);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this), &QShortcut::activated, this,
          &TMainForm::ShowHistory);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  // GroupLan spans the top and Status the bottom, both over the whole width; the rest stays.
  GroupLan->resize(width(), GroupLanHeight);
  Status->setGeometry(0, height() - StatusHeight, width(), StatusHeight);
  QWidget::resizeEvent(event);
}

}  // namespace quillmere
