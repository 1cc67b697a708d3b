// SPDX-License-Identifier: MIT
#include "NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillmere {
namespace {

// Enough digits that the first dropped digit of any double is exact: a double's distance from
// a decimal half at the kept position is never below 1e-40 of its magnitude here.
constexpr int ExactDigits = 40;

struct TDecimal {
  std::string Digits;  // significant digits kept, no leading zeros; empty when zero
  int Exponent = 0;    // value = 0.Digits... * 10^(Exponent + 1), i.e. Digits[0] is 10^Exponent
};

// The digits come from to_chars, never from the C library's printf: that one writes the
// separator of the C locale, which the window's toolkit sets from the environment ("1,2144").
TDecimal RoundDecimal(double magnitude, int precision, int decimals) {
  char text[ExactDigits + 16];
  const auto written = std::to_chars(text, text + sizeof text, magnitude,
                                     std::chars_format::scientific, ExactDigits);
  const std::string_view form(text, static_cast<std::size_t>(written.ptr - text));
  const std::size_t e = form.find('e');
  std::string all;
  for (const char c : form.substr(0, e))
    if (c != '.') all += c;
  TDecimal result;
  std::string_view exponent = form.substr(e + 1);
  if (exponent.starts_with('+')) exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), result.Exponent);
  const int keep = std::min({precision, result.Exponent + 1 + decimals, ExactDigits});
  if (keep < 0 || magnitude == 0.0) return {};
  const bool up = all[keep] >= '5';
  result.Digits = all.substr(0, keep);
  if (up) {
    int i = keep - 1;
    for (; i >= 0 && result.Digits[i] == '9'; --i) result.Digits[i] = '0';
    if (i >= 0) {
      ++result.Digits[i];
    } else {
      result.Digits.insert(result.Digits.begin(), '1');
      ++result.Exponent;
    }
  }
  while (!result.Digits.empty() && result.Digits.back() == '0') result.Digits.pop_back();
  if (result.Digits.empty()) return {};
  return result;
}

char DigitAt(const TDecimal& d, int power) {
  const int index = d.Exponent - power;
  return index >= 0 && index < static_cast<int>(d.Digits.size()) ? d.Digits[index] : '0';
}

std::string Scientific(const TDecimal& d, std::string_view separator) {
  std::string text(1, d.Digits[0]);
  if (d.Digits.size() > 1) {
    text += separator;
    text += d.Digits.substr(1);
  }
  return text + "E" + std::to_string(d.Exponent);
}

}  // namespace

std::string FormatFixed(double value, int precision, int decimals, std::string_view separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  const TDecimal d = RoundDecimal(std::fabs(value), precision, decimals);
  std::string text = !d.Digits.empty() && value < 0 ? "-" : "";
  if (d.Exponent + 1 > precision) return text + Scientific(d, separator);
  if (d.Digits.empty() || d.Exponent < 0) {
    text += '0';
  } else {
    for (int power = d.Exponent; power >= 0; --power) text += DigitAt(d, power);
  }
  if (decimals > 0) text += separator;
  for (int power = -1; power >= -decimals; --power) text += DigitAt(d, power);
  return text;
}

}  // namespace quillmere
