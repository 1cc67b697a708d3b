// SPDX-License-Identifier: MIT
// An output stream buffer that hands each whole line written to it to a callback, from the
// writing thread, without the newline: the worker run's standard output and error, sent on
// as messages of the control connection.
#pragma once

#include <functional>
#include <streambuf>
#include <string>

namespace quillmere::cli {

class TLineSink final : public std::streambuf {
 public:
  explicit TLineSink(std::function<void(std::string)> line) : FLine(std::move(line)) {}
  ~TLineSink() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  std::function<void(std::string)> FLine;
  std::string FPending;
};

}  // namespace quillmere::cli
