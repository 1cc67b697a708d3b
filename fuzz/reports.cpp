// SPDX-License-Identifier: MIT
// The receiver's report to a sender: any bytes into the decoder, and what it accepts encodes
// back to the same bytes; then the same bytes as a script for the report book that decides
// which sender may be sent a report.
#include <arpa/inet.h>

#include <cstring>

#include "FuzzInput.h"
#include "rx/ReportBook.h"
#include "wire/RxReport.h"

namespace {

using namespace quillmere;

TSockAddress SenderOf(std::uint8_t who) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(5000 + (who & 15)));
  a.sin_addr.s_addr = htonl(0x0A000001u + (who >> 4));
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const std::optional<TRxReport> report = DecodeReport({data, size})) {
    const auto again = EncodeReport(*report);
    if (size != again.size() || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
  }
  fuzz::TFuzzInput in(data, size);
  TReportBook book;
  std::uint32_t now = 0xFFFFFF00u;
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    const TSockAddress who = SenderOf(in.Byte());
    now += in.Byte();
    switch (op % 6) {
      case 0:
        book.Heard(who, in.Long(), in.Word(), now);
        break;
      case 1:
        (void)book.Next(who);
        break;
      case 2:
        (void)book.Quiet(now);
        break;
      case 3:
        book.Forget(SenderKey(who));
        break;
      case 4:
        book.IntervalEnd();
        break;
      default:
        (void)book.CookieOf(who);
        (void)book.Knows(who);
        break;
    }
  }
  return 0;
}
