// SPDX-License-Identifier: MIT
#include "run/LineSink.h"

namespace quillmere::cli {

TLineSink::~TLineSink() {
  // A last line without its newline still goes out.
  if (!FPending.empty()) FLine(std::move(FPending));
}

TLineSink::int_type TLineSink::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

std::streamsize TLineSink::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) {
    if (s[i] != '\n') {
      FPending += s[i];
      continue;
    }
    FLine(std::move(FPending));
    FPending.clear();
  }
  return n;
}

}  // namespace quillmere::cli
