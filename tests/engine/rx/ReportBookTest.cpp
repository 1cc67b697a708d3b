// SPDX-License-Identifier: MIT
#include "rx/ReportBook.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillmere {
namespace {

// The tests' senders share the loopback address and differ in port alone, so the port is what
// tells them apart.
sockaddr_in Port(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::vector<std::uint16_t> Ports(const std::vector<TSockAddress>& addresses) {
  std::vector<std::uint16_t> ports;
  for (const TSockAddress& a : addresses) ports.push_back(a.Port());
  return ports;
}

TEST(ReportBookTest, EachSenderHasItsOwnReportNumbers) {
  TReportBook book;
  book.Heard(Port(40000), 1, 1472, 0);
  book.Heard(Port(40001), 1, 1472, 0);
  // One payload of 1472 bytes pays for both reports here, as a report is at most 144 bytes.
  EXPECT_EQ(book.Next(Port(40000)), 1u);
  EXPECT_EQ(book.Next(Port(40000)), 2u);
  EXPECT_EQ(book.Next(Port(40001)), 1u);
}

TEST(ReportBookTest, AQuietSenderIsReportedOncePerQuietSpell) {
  // The clock wraps 256 ms after this, so start + 1000 further down is 744.
  const std::uint32_t start = 0xFFFFFF00u;  // across the clock's wrap
  TReportBook book;
  book.Heard(Port(40000), 1, 1472, start);
  book.Heard(Port(40001), 1, 1472, start + 100);
  // One millisecond short of the limit is not yet quiet; the limit itself is.
  EXPECT_TRUE(book.Quiet(start + ReportQuietMs - 1).empty());
  EXPECT_EQ(Ports(book.Quiet(start + ReportQuietMs)), std::vector<std::uint16_t>{40000});
  EXPECT_TRUE(book.Quiet(start + ReportQuietMs + 50).empty());  // once only
  EXPECT_EQ(Ports(book.Quiet(start + ReportQuietMs + 100)), std::vector<std::uint16_t>{40001});
  // It speaks again, and falls quiet again.
  book.Heard(Port(40000), 1, 1472, start + 1000);
  EXPECT_EQ(Ports(book.Quiet(start + 1000 + ReportQuietMs)), std::vector<std::uint16_t>{40000});
}

TEST(ReportBookTest, AForgottenSenderIsNeitherKnownNorReported) {
  TReportBook book;
  book.Heard(Port(40000), 1, 1472, 0);
  book.Heard(Port(40001), 1, 1472, 0);
  book.Forget(SenderKey(Port(40000)));
  // An unknown key must change nothing: the sender on 40001 is still reported and counted below.
  book.Forget(SenderKey(Port(40009)));  // never known
  EXPECT_FALSE(book.Knows(Port(40000)));
  // Numbers begin at 1, so 0 means that there is no report to send.
  EXPECT_EQ(book.Next(Port(40000)), 0u);
  EXPECT_EQ(Ports(book.Quiet(5000)), std::vector<std::uint16_t>{40001});
  EXPECT_EQ(book.Size(), 1u);
}

TEST(ReportBookTest, NoSenderIsSentMoreBytesThanItSent) {
  TReportBook book;
  // Payloads of 18 bytes (64-byte frames): eight pay for one report.
  static_assert(ReportSize > 7 * 18 && ReportSize <= 8 * 18);
  // Seven payloads earn 126 bytes, less than a report; the eighth makes 144, which is enough.
  for (int i = 0; i < 7; ++i) book.Heard(Port(40000), 1, 18, 0);
  EXPECT_EQ(book.Next(Port(40000)), 0u);
  book.Heard(Port(40000), 1, 18, 0);
  EXPECT_EQ(book.Next(Port(40000)), 1u);
  // The report spent the credit: at most 17 of the 144 bytes are left.
  EXPECT_EQ(book.Next(Port(40000)), 0u);
  // Both refusals count, yet neither uses up a number: the next report granted is 2.
  EXPECT_EQ(book.Withheld(), 2u);
  // What an interval earned pays into the next, and lapses after it.
  for (int i = 0; i < 8; ++i) book.Heard(Port(40000), 1, 18, 0);
  book.IntervalEnd();
  EXPECT_EQ(book.Next(Port(40000)), 2u);
  for (int i = 0; i < 8; ++i) book.Heard(Port(40000), 1, 18, 0);
  book.IntervalEnd();
  book.IntervalEnd();
  EXPECT_EQ(book.Next(Port(40000)), 0u);
}

TEST(ReportBookTest, AReportCarriesTheStreamsIntervalBesideItsTotals) {
  TSenderStream stream;
  for (std::uint32_t n : {1u, 2u, 3u, 5u, 6u}) stream.Arrive(n);  // 4 skipped
  // Closes the first interval, with 5 received and 4 missing, so that the next one counts only the
  // four arrivals below.
  stream.TakeInterval();
  for (std::uint32_t n : {4u, 6u, 7u, 8u}) stream.Arrive(n);  // 4 late, 6 again
  const TStreamCounts second = stream.TakeInterval();

  // The stream gives the totals and the highest number; the 1 and 3 passed in come back as the
  // last figure of Interval and of Total.
  const TRxReport r = MakeReport(TReportKind::Interval, 2, 1001, stream, second, 1, 3, 77);
  EXPECT_EQ(r.Kind, TReportKind::Interval);
  EXPECT_EQ(r.Number, 2u);
  EXPECT_EQ(r.IntervalMs, 1001u);
  EXPECT_EQ(r.Highest, 8u);
  EXPECT_EQ(r.Interval, (TReportCounts{3, 0, 1, 1, 1}));  // received 4, 7, 8
  // Five from the first interval and three from the second; the repeated 6 is not among them.
  EXPECT_EQ(r.Total, (TReportCounts{8, 0, 1, 1, 3}));     // the late 4 filled the gap
  EXPECT_EQ(r.Cookie, 77u);
  EXPECT_EQ(DecodeReport(EncodeReport(r)), r);
}

}  // namespace
}  // namespace quillmere
