// SPDX-License-Identifier: MIT
// The path's choices as the loops' set-up makes them on the socket, on the fakes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "RxRun.h"
#include "SockError.h"
#include "rx/RxLoop.h"
#include "tx/TxLoop.h"

namespace quillmere {
namespace {

using test::MakeDatagram;
using test::TFakeClock;
using test::TFakeSockets;

// Runs the set-up of the sending and receiving loops against fake sockets and a fake clock, then
// reads back what the fakes recorded: options, connects, device binds, memberships and closes. The
// sending tests build their configuration here from a destination and path settings, call SetUp,
// and expect either a first datagram or a failure text with nothing sent. The receiving tests
// cover joining and leaving a group, and the figures kept on the header fields of arriving
// datagrams.
TTxConfig TxTo(std::string dest, TPathSettings path) {
  TTxConfig c{1472, 0, 1000, "", std::move(dest)};
  c.Path = std::move(path);
  return c;
}

bool Called(const TFakeSockets& sockets, const std::string& name) {
  const auto names = sockets.CallNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(PathSetUpTest, TxMarksTimesAndBindsItsSocketAsAsked) {
  using O = std::vector<std::pair<TSendOption, int>>;
  const struct {
    const char* what;
    std::string dest;
    TPathSettings path;
    // In the order the loop is expected to set them, since the comparison below is by position.
    O options;
    bool probed;  // a route check on a socket of its own
  } cases[] = {
      {"nothing asked: no call", "10.0.0.2", {}, {}, false},
      {"unicast",
       "10.0.0.2",
       {.Port = 5001, .Tos = 184, .Ttl = 9, .Interface = "qa0"},
       O{{TSendOption::Tos, 184}, {TSendOption::Ttl, 9}},
       false},
      {"a group: TTL 1 unless given, out of the interface",
       "239.1.2.3",
       {.Interface = "qa0"},
       O{{TSendOption::MulticastTtl, 1}, {TSendOption::MulticastInterface, 4}},
       true},
      {"a group with a TTL",
       "239.1.2.3",
       {.Ttl = 5},
       O{{TSendOption::Ttl, 5}, {TSendOption::MulticastTtl, 5}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeSockets sockets;
    // The 4 is the index by which the group cases expect the interface in MulticastInterface; the
    // flag says that it is up.
    sockets.SetInterface("qa0", {4, true});
    TFakeClock clock(1000);
    TPublishedFigures figures(0.0);
    TTxLoop loop(TxTo(c.dest, c.path), sockets, clock, figures);
    ASSERT_TRUE(loop.SetUp()) << GetSockError();
    // SetUp only prepares the socket; this pass sends the datagram that LastSend is asked for
    // below.
    loop.Pass();
    // The probe socket takes the same options again: the first ones are the sender's.
    const auto options = sockets.SendOptions();
    // The smaller of the two sizes keeps the range within what was recorded: with too few options
    // the comparison fails instead of reading past the end.
    EXPECT_EQ(O(options.begin(), options.begin() + std::min(options.size(), c.options.size())),
              c.options);
    // For a group with a TTL, two options on the probe and the same two on the sender make 4; for
    // unicast there are just the sender's 2.
    EXPECT_EQ(options.size(), c.options.size() * (c.probed ? 2 : 1));
    // The sender fixes its peer; a group's route is probed on a socket of its own first.
    const auto names = sockets.CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Connect"), c.probed ? 2 : 1);
    EXPECT_EQ(sockets.Devices().empty(), c.path.Interface.empty());
    ASSERT_TRUE(sockets.LastSend());
    // Rows that give no port are compared with the default of the path settings.
    EXPECT_EQ(sockets.LastSend()->To.Port(), c.path.Port);
  }
}

TEST(PathSetUpTest, TxSetUpFailsWithTheReasonAndSendsNothing) {
  const struct {
    const char* what;
    std::string dest;
    std::string interface;
    bool up;
    int connectError;
    std::string message;
  } cases[] = {
      {"no such interface", "10.0.0.2", "qa9", true, 0, "Interface Error: qa9: no such interface"},
      {"interface down", "10.0.0.2", "qa0", false, 0, "Interface Error: qa0 is down"},
      {"no route to the group", "239.1.2.3", "", true, ENETUNREACH,
       "Multicast Route Error: Network is unreachable (239.1.2.3:1500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeSockets sockets;
    // Only qa0 exists on the fake, so qa9 in the first row cannot be found, while the second row
    // finds its interface down.
    sockets.SetInterface("qa0", {4, c.up});
    sockets.FailConnect(c.connectError);
    TFakeClock clock(1000);
    TPublishedFigures figures(0.0);
    // No port is set here, so the 1500 in the expected route message is the default one.
    TTxLoop loop(TxTo(c.dest, {.Interface = c.interface}), sockets, clock, figures);
    EXPECT_FALSE(loop.SetUp());
    EXPECT_EQ(loop.Failure().Full(), c.message);
    EXPECT_EQ(sockets.SendCount(), 0u);
    const auto calls = sockets.CallNames();
    // Counted while the loop still exists, so a failed SetUp must itself have closed each socket
    // it opened, the route probe's included, without waiting for the destructor.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Socket"),
              std::count(calls.begin(), calls.end(), "Close"));
  }
}

TEST(PathSetUpTest, RxJoinsItsGroupOnItsInterfaceAndLeavesAtTheEnd) {
  TFakeSockets sockets;
  sockets.SetInterface("qa0", {4, true});
  TFakeClock clock(1000);
  TPublishedFigures figures(100.0);
  TPublishedRxFigures report;
  TRxConfig config{1000, ""};
  config.Path = {.Port = 5004, .Interface = "qa0", .Group = "239.1.2.3", .Source = "10.0.0.1"};
  {
    // The loop lives in an inner scope, so that its destructor has left the group and closed the
    // socket before the checks that follow.
    TRxLoop loop(config, sockets, clock, figures, report);
    ASSERT_TRUE(loop.SetUp()) << GetSockError();
    // The socket is bound to the group's own address, not to the wildcard address.
    EXPECT_EQ(AddressAndPort(sockets.Bound().at(0)), "239.1.2.3:5004");
    EXPECT_EQ(sockets.Memberships(), std::vector<std::string>{"join 239.1.2.3 from 10.0.0.1 on 4"});
  }
  EXPECT_EQ(sockets.Memberships().back(), "leave 239.1.2.3 from 10.0.0.1 on 4");
  // Close being the last call also shows that the group was left first, while the socket was still
  // open.
  EXPECT_EQ(sockets.CallNames().back(), "Close");

  TFakeSockets refusing;
  refusing.FailMembership(ENODEV);
  // This second fake was given no qa0, so the interface is cleared to leave the join as the step
  // that fails.
  config.Path.Interface.clear();
  TRxLoop loop(config, refusing, clock, figures, report);
  EXPECT_FALSE(loop.SetUp());
  EXPECT_EQ(loop.Failure().Full(), "Join Group Error: No such device (239.1.2.3)");
}

TEST(PathSetUpTest, RxCountsWhatEachSenderArrivedWithOnlyWhenAsked) {
  TRxConfig config{1000, ""};
  // Expecting a DSCP is enough to have both receive options set, the TTL as well as the TOS.
  config.Path.ExpectDscp = 46;
  test::TRxRun run(config);
  const auto& on = run.Sockets.ReceiveOptions();
  EXPECT_NE(std::find(on.begin(), on.end(), TReceiveOption::Tos), on.end());
  EXPECT_NE(std::find(on.begin(), on.end(), TReceiveOption::Ttl), on.end());
  TReceived facts = test::From("10.0.0.1", 40000);
  // The DSCP is the upper six bits of the TOS byte and ECN the lower two: 8 << 2 | 1 is 33, DSCP 8
  // with ECN 1. All four datagrams share one address and port, so they count for one sender.
  const struct {
    int tos, ttl;
  } arrivals[] = {{46 << 2, 63}, {46 << 2, 63}, {8 << 2 | 1, 62}, {46 << 2 | 2, 63}};
  std::uint32_t sequence = 0;
  for (const auto& a : arrivals) {
    facts.Tos = static_cast<std::int16_t>(a.tos);
    facts.Ttl = static_cast<std::int16_t>(a.ttl);
    run.Sockets.QueueDatagram(MakeDatagram(++sequence, 100), facts);
  }
  run.TakeWaiting();
  run.PassAt(1001);
  const TRxInterval r = run.Report.Report();
  ASSERT_EQ(r.Senders.size(), 1u);
  const TStreamCounts& c = r.Senders[0].Counts;
  // Only the third datagram, with DSCP 8, differs from the expected 46. The fourth has other ECN
  // bits but still DSCP 46, so it is not counted.
  EXPECT_EQ(c.Remarked, 1u);
  // One bit for each value seen, however often it came: three datagrams with 46 set a single bit.
  EXPECT_EQ(c.Fields.Dscp, (std::uint64_t{1} << 46) | (std::uint64_t{1} << 8));
  // ECN values 0, 1 and 2 arrived, which sets bits 0 to 2; 3 never did.
  EXPECT_EQ(c.Fields.Ecn, 0b111);
  EXPECT_EQ(c.Fields.Ttl[0], (std::uint64_t{1} << 63) | (std::uint64_t{1} << 62));
  const auto asked = run.Sockets.FactsAsked();
  EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](bool f) { return f; }));

  // Not asked for: neither option, and no figure.
  test::TRxRun plain;
  const auto& plainOn = plain.Sockets.ReceiveOptions();
  EXPECT_EQ(std::find(plainOn.begin(), plainOn.end(), TReceiveOption::Tos), plainOn.end());
  // The datagram still carries a TOS, and a TTL of 63 from the last arrival above, so the empty
  // fields below come from not asking and not from a lack of values.
  facts.Tos = 8 << 2;
  plain.Sockets.QueueDatagram(MakeDatagram(1, 100), facts);
  plain.TakeWaiting();
  plain.PassAt(1001);
  ASSERT_EQ(plain.Report.Report().Senders.size(), 1u);
  EXPECT_FALSE(plain.Report.Report().Senders[0].Counts.Fields.Any());
  // The default configuration names neither an interface nor a group, so neither call may appear.
  EXPECT_FALSE(Called(plain.Sockets, "BindToDevice"));
  EXPECT_FALSE(Called(plain.Sockets, "Join"));
}

}  // namespace
}  // namespace quillmere
