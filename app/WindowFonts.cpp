// SPDX-License-Identifier: MIT
#include "WindowFonts.h"

#include <QFontMetricsF>

namespace quillmere {
namespace {

constexpr int FontPixels = 16;

}  // namespace

QFont ArialFont(bool bold) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(FontPixels);
  font.setBold(bold);
  return font;
}

QFont FixedsysFont() {
  QFont font(QStringLiteral("Fixedsys"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(FontPixels);
  font.setBold(false);  // not the bold of the group box around the fields
  // Fixedsys is 8 pixels a character; the monospace font standing in for it is narrowed to
  // that, or a MAC text would not fit its field.
  constexpr qreal FixedsysAdvance = 8.0;
  const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
  if (advance > FixedsysAdvance) font.setStretch(qRound(100 * FixedsysAdvance / advance));
  return font;
}

}  // namespace quillmere
