#include "search/ReportInbox.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace quillmere {
namespace {

sockaddr_in At(const char* address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

TEST(ReportInboxTest, TakesReportsOnlyFromTheAddressAndPortItSendsTo) {
  TRxReport sent;
  sent.Number = 3;
  sent.Total.Received = 42;
  const auto report = EncodeReport(sent);
  const std::vector<std::uint8_t> noise(ReportSize, 0x5A);

  TReportInbox inbox(At("127.1.2.3", 1500));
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
    const std::optional<TRxReport> r = inbox.Take(c.Bytes, c.From);
    EXPECT_EQ(r.has_value(), c.Taken) << c.What;
    if (r) {
      EXPECT_EQ(*r, sent) << c.What;
    }
  }
  EXPECT_EQ(inbox.Foreign(), 4u);
  EXPECT_EQ(inbox.Malformed(), 1u);
}

}  // namespace
}  // namespace quillmere
