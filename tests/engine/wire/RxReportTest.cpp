// SPDX-License-Identifier: MIT
#include "wire/RxReport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "wire/Datagram.h"

namespace quillmere {
namespace {

TRxReport Sample() {
  TRxReport r;
  r.Kind = TReportKind::StreamEnd;
  r.Epoch = 0xA1B2C3D4u;
  r.Number = 7;
  r.IntervalMs = 1001;
  r.Highest = 0x1'0000'0005ull;  // past a wrap of the 32-bit wire number
  r.Interval = {800, 10, 2, 1, 3};
  r.Total = {0x2'0000'0000ull, 40, 5, 1, 0xFFFF'FFFF'FFFF'FFFFull};
  r.Cookie = 0x0102'0304'0506'0708ull;
  r.Receiver = 0x1112'1314'1516'1718ull;
  return r;
}

std::vector<std::uint8_t> Bytes(const TRxReport& r) {
  const auto a = EncodeReport(r);
  return {a.begin(), a.end()};
}

TEST(RxReportTest, EncodesTheDocumentedLayoutAndReadsItBack) {
  const std::vector<std::uint8_t> b = Bytes(Sample());
  ASSERT_EQ(b.size(), ReportSize);
  const std::vector<std::uint8_t> head(b.begin(), b.begin() + 32);
  const std::vector<std::uint8_t> expected = {
      'Q',  'M',  'R',  'P',  0x02, 0x00, 0x00, 0x80,  // magic, version word
      0x02, 0x00, 0x00, 0x00,                          // kind, reserved
      0xD4, 0xC3, 0xB2, 0xA1,                          // epoch
      0x07, 0x00, 0x00, 0x00,                          // number
      0xE9, 0x03, 0x00, 0x00,                          // interval ms
      0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // highest
  };
  EXPECT_EQ(head, expected);
  EXPECT_EQ(LoadLE32(&b[32]), 800u);      // interval received
  EXPECT_EQ(LoadLE32(&b[72 + 4]), 2u);    // high half of the total received
  EXPECT_EQ(LoadLE32(&b[112 - 4]), ~0u);  // high half of the total queue drops
  EXPECT_EQ(LoadLE64(&b[112]), Sample().Cookie);
  EXPECT_EQ(LoadLE64(&b[120]), Sample().Receiver);  // the receiver's run, last
  EXPECT_EQ(DecodeReport(b), Sample());
  // Late arrivals may have filled what the interval counted as lost.
  TRxReport filled = Sample();
  filled.Total.Lost = 0;
  EXPECT_EQ(DecodeReport(Bytes(filled)), filled);
}

TEST(RxReportTest, NothingButAnUnalteredReportIsRead) {
  const std::vector<std::uint8_t> good = Bytes(Sample());
  const struct {
    const char* What;
    std::size_t At;  // byte to change, or the new length when Resize
    std::uint8_t Value;
    bool Resize;
  } cases[] = {
      {"empty", 0, 0, true},
      {"one byte short", ReportSize - 1, 0, true},
      {"one byte long", ReportSize + 1, 0, true},
      {"as long as the largest test datagram", DatagramBufferSize, 0, true},
      {"first magic byte", 0, 'q', false},
      {"last magic byte", 3, 'p', false},
      {"another version", 4, 0x03, false},
      {"version 1 (no cookie)", 4, 0x01, false},
      {"version word read as a length", 7, 0x00, false},
      {"kind 0", 8, 0x00, false},
      {"kind 3", 8, 0x03, false},
      {"kind's high byte", 9, 0x01, false},
      {"reserved", 10, 0x01, false},
      {"reserved high byte", 11, 0x80, false},
      {"report number 0", 16, 0x00, false},
      {"interval received above the total", 32 + 4, 0x03, false},
      {"interval duplicates above the total", 56, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> b = good;
    if (c.Resize) {
      b.resize(c.At);
    } else {
      b[c.At] = c.Value;
    }
    EXPECT_FALSE(DecodeReport(b)) << c.What;
  }
}

TEST(RxReportTest, NoTestDatagramIsTakenForAReportNorAReportForOne) {
  // A test datagram whose sequence happens to spell the magic, at every payload length.
  const std::uint32_t magic = LoadLE32(Bytes(Sample()).data());
  for (std::int32_t length = 8; length <= 1472; ++length) {
    std::vector<std::uint8_t> datagram(static_cast<std::size_t>(length), 0);
    WriteDatagramHeader(datagram.data(), magic, length);
    ASSERT_FALSE(DecodeReport(datagram)) << "payload of " << length;
  }
  // Read as a test datagram, a report's length field is negative: outside 8..1472.
  TRxReport first;
  first.Number = 1;
  const std::vector<std::uint8_t> report = Bytes(first);
  EXPECT_LT(static_cast<std::int32_t>(ReadLengthField(report.data())), 0);
}

TEST(RxReportTest, EveryAcceptedByteStringIsExactlyTheEncodingOfWhatWasRead) {
  // Hostile bytes behind a valid head: whatever is read must encode back to the same bytes, so
  // no field is ignored and no two byte strings mean the same report.
  std::mt19937_64 random(12);
  const std::vector<std::uint8_t> good = Bytes(Sample());
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> b = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      b[random() % b.size()] = static_cast<std::uint8_t>(random());
    }
    if (const std::optional<TRxReport> r = DecodeReport(b)) {
      ++accepted;
      const auto again = EncodeReport(*r);
      ASSERT_TRUE(std::equal(again.begin(), again.end(), b.begin())) << "case " << i;
    }
  }
  EXPECT_GT(accepted, 0);  // the check above did run on accepted bytes
}

}  // namespace
}  // namespace quillmere
