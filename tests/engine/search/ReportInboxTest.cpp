// SPDX-License-Identifier: MIT
#include "search/ReportInbox.h"

#include "Random.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace quillmere {
namespace {

// Checks which incoming reports the inbox hands on and how it counts those it refuses. The first
// two tests build a report, encode it and pass the bytes to Take with a source address and 100 as
// the count sent, then expect either the decoded report or nothing. One inbox serves a whole
// table, so the counters checked at the end are sums over its cases. The last test covers the
// random source for cookies.
sockaddr_in At(const char* address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

constexpr std::uint64_t TrialCookie = 0x1234'5678'9ABC'DEF0ull;

TEST(ReportInboxTest, TakesReportsOnlyFromTheAddressAndPortItSendsTo) {
  TRxReport sent;
  sent.Number = 3;
  sent.Total.Received = 42;
  sent.Cookie = TrialCookie;
  const auto report = EncodeReport(sent);
  // As long as a real report, so it is refused for its content and not for its length.
  const std::vector<std::uint8_t> noise(ReportSize, 0x5A);

  TReportInbox inbox(At("127.1.2.3", 1500), TrialCookie);
  // Address and port bytes stay those of the receiver, so only a comparison of the family can
  // refuse this one.
  sockaddr_in otherFamily = At("127.1.2.3", 1500);
  otherFamily.sin_family = AF_INET6;
  const struct {
    const char* What;
    sockaddr_in From;
    std::span<const std::uint8_t> Bytes;
    bool Taken;
  } cases[] = {
      {"the receiver's report", At("127.1.2.3", 1500), report, true},
      {"another host", At("127.1.2.4", 1500), report, false},
      {"another port of the receiver", At("127.1.2.3", 1501), report, false},
      {"another family", otherFamily, report, false},
      {"another host's noise", At("127.9.9.9", 40000), noise, false},
      {"the receiver's noise", At("127.1.2.3", 1500), noise, false},
  };
  for (const auto& c : cases) {
    const std::optional<TRxReport> r = inbox.Take(c.Bytes, c.From, 100);
    EXPECT_EQ(r.has_value(), c.Taken) << c.What;
    if (r) {
      EXPECT_EQ(*r, sent) << c.What;
    }
  }
  // Another host, port and family, and the other host's noise: that last one counts here and not
  // as malformed, so the source is checked before the bytes.
  EXPECT_EQ(inbox.Foreign(), 4u);
  EXPECT_EQ(inbox.Malformed(), 1u);
  EXPECT_EQ(inbox.Ignored(), 0u);
}

TEST(ReportInboxTest, TakesOnlyReportsOnItsOwnTrialWithinWhatWasNumbered) {
  const auto receiver = At("127.1.2.3", 1500);
  TRxReport good;
  good.Number = 1;
  good.Highest = 100;
  good.Total.Received = 100;
  good.Cookie = TrialCookie;
  // Changes a copy of the good report, so each case differs from an accepted one in a single
  // field.
  const auto with = [&](auto change) {
    TRxReport r = good;
    change(r);
    return r;
  };
  const struct {
    const char* What;
    TRxReport Report;
    bool Taken;
  } cases[] = {
      {"its own trial's, all arrived", good, true},
      {"its own trial's, some lost", with([](TRxReport& r) { r.Total.Received = 60; }), true},
      {"another trial's cookie", with([](TRxReport& r) { r.Cookie = TrialCookie + 1; }), false},
      {"no cookie", with([](TRxReport& r) { r.Cookie = 0; }), false},
      // A forged end of the stream: every number up to the wire's last.
      {"a number beyond those sent", with([](TRxReport& r) { r.Highest = 0xFFFFFFFFu; }), false},
      {"more received than sent", with([](TRxReport& r) { r.Total.Received = 101; }), false},
  };
  TReportInbox inbox(receiver, TrialCookie);
  for (const auto& c : cases) {
    EXPECT_EQ(inbox.Take(EncodeReport(c.Report), receiver, 100).has_value(), c.Taken) << c.What;
  }
  // Two wrong cookies, one number too high and one count of 101 against 100 sent. All four decode
  // and come from the right address, so no other counter moves.
  EXPECT_EQ(inbox.Ignored(), 4u);
  EXPECT_EQ(inbox.Foreign(), 0u);
}

TEST(ReportInboxTest, TrialCookiesComeFromTheRandomSource) {
  const std::uint64_t a = RandomNonZero();
  const std::uint64_t b = RandomNonZero();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);  // 2^-64 to fail by chance
}

}  // namespace
}  // namespace quillmere
