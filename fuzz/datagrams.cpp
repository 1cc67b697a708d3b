// SPDX-License-Identifier: MIT
// Datagrams from any source into the receive worker: the sender table, each stream's numbering,
// the stamps, cookies and end marks, the reports they earn, and the intervals they close.
//
// Input: a settings byte (reports, IP fields, an expected DSCP, synchronised clocks), then
// datagrams, each as a source byte (address, port, family, TOS), a length word, a clock step in
// ms and the payload.
#include <arpa/inet.h>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "FuzzInput.h"
#include "rx/RxLoop.h"

namespace {

using namespace quillmere;

TSockAddress SourceOf(std::uint8_t source) {
  const std::uint16_t port = htons(static_cast<std::uint16_t>(40000 + (source & 7)));
  if (source & 8) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = port;
    a.sin6_addr.s6_addr[0] = 0xfd;
    a.sin6_addr.s6_addr[15] = static_cast<std::uint8_t>(source >> 4 & 3);
    return a;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = port;
  a.sin_addr.s_addr = htonl(0x0A000000u | (source >> 4 & 3));
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TFuzzInput in(data, size);
  const std::uint8_t setup = in.Byte();
  TTestSettings settings;
  settings.Transmit = false;
  settings.Report = setup & 1;
  settings.Path.IpFields = setup & 2;
  if (setup & 4) settings.Path.ExpectDscp = 46;
  TRxConfig config = RxConfigOf(settings);
  config.RefreshMs = 1000;
  config.ClocksSynced = setup & 8;
  test::TFakeSockets sockets;
  sockets.RecordSends(false);
  test::TFakeClock clock(0xFFFFF000u);  // wraps within the run
  clock.SetWall(1'700'000'000'000'000'000ull);
  TPublishedFigures out(100.0);
  TPublishedRxFigures report;
  TRxLoop loop(config, sockets, clock, out, report);
  if (!loop.SetUp()) return 0;
  while (!in.Empty()) {
    const std::uint8_t source = in.Byte();
    const std::uint16_t length = in.Word();
    const std::uint8_t step = in.Byte();
    TReceived facts;
    facts.From = SourceOf(source);
    facts.Tos = static_cast<std::int16_t>(source & 0xC0);
    facts.Ttl = 64;
    std::vector<std::uint8_t> payload = in.Bytes(length % 1600);
    facts.Length = payload.size() + (source & 0x40 ? 100 : 0);  // some arrive truncated
    sockets.QueueDatagram(std::move(payload), facts);
    clock.Advance(step * 8u);
    loop.Pass();
  }
  loop.Finish();
  (void)report.Summary();
  return 0;
}
