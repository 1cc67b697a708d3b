// SPDX-License-Identifier: MIT
// The window's two fonts, 16 pixels high: "Arial" (Debian's Liberation Sans, metric-compatible)
// and the host's monospace font standing in for "Fixedsys". The History window uses them too.
#pragma once

#include <QFont>

namespace quillmere {

QFont ArialFont(bool bold);
// Regular, narrowed to Fixedsys's 8 pixels a character where the host's font is wider.
QFont FixedsysFont();

}  // namespace quillmere
