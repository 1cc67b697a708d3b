// SPDX-License-Identifier: MIT
#include "stamp/SessionSender.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "WallClock.h"
#include "stamp/StampPacket.h"
#include "stamp/StampTlv.h"

namespace quillmere::stamp {
namespace {

// Batches of replies taken per wake before the clock is looked at again.
constexpr int ReplyRounds = 2;
// Room for a reply's 44 octets and the TLVs this sender writes: the rest (padding) is not read.
constexpr std::size_t ReplySlot = PacketBase + ClassOfServiceBytes + HostCheckBytes;
constexpr int SendBurst = 8;
// Send stamps kept for the replies still to come, by sequence number.
constexpr std::size_t StampRing = 1u << 16;
// A send stamp later than this after the stamp in the packet belongs to another send.
constexpr std::int64_t StampSlackNs = 1'000'000'000;

struct TSentPacket {
  std::uint32_t Sequence = 0;
  std::int64_t UserNs = 0;    // the stamp in the packet
  std::int64_t KernelNs = 0;  // the kernel's, 0 none yet
};

class TSender {
 public:
  TSender(const TSendConfig& config, TStampSockets& sockets, int fd, const TPingHooks& hooks)
      : FConfig(config),
        FSockets(sockets),
        FFd(fd),
        FHooks(hooks),
        FTlvs(Tlvs(config)),
        FBook(config.Stateful, config.GraceNs, FTlvs.Dscp),
        FPacket(config.Size == 0 ? PacketBase + TlvBytes(FTlvs) : config.Size, 0),
        FReplies(TStampSockets::MaxTake * ReplySlot),
        FStamps(StampRing) {
    WriteSenderTlvs(FTlvs, FPacket.data(), FPacket.size());
    ReadClock();
  }

  static TSenderTlvs Tlvs(const TSendConfig& config) {
    TSenderTlvs asked;
    if (config.Marking.Tos >= 0) asked.Dscp = static_cast<std::uint8_t>(config.Marking.Tos >> 2);
    asked.HostTag = HostTagOfThisHost();
    return config.Size == 0 ? asked : FitTlvs(asked, std::max(config.Size, PacketBase));
  }

  void ReadClock() {
    const TClockState clock = ReadClockState();
    FTai = clock.TaiOffset;
    FSynced = clock.Synchronised;
    FErrorEstimate = ErrorEstimate(clock, FConfig.Format);
  }

  void SendOne(std::int64_t monoNs) {
    TSenderPacket p;
    p.Sequence = static_cast<std::uint32_t>(FSends);
    p.ErrorEstimate = FErrorEstimate;
    const std::int64_t t1 = FSockets.RealNs();
    p.Timestamp = ToStamp(FConfig.Format, t1, FTai);
    WritePacket(p, FPacket.data());
    const auto send = [this] {
      return FSockets.Send(FFd, FPacket.data(), FPacket.size(), FConfig.Dest, TSockAddress{}, -1);
    };
    int refused = send();
    // The ICMP error about an earlier packet fails the next send once (the socket keeps such
    // errors); this packet has not gone yet.
    if (refused == ECONNREFUSED || refused == EHOSTUNREACH || refused == ENETUNREACH)
      refused = send();
    // A packet that this host's queue dropped passes as sent where the socket keeps no errors;
    // it is sent, and lost on the way, as it always was.
    if (refused == ENOBUFS) refused = 0;
    if (refused != 0) {
      ++FCounts.SendErrors;
      return;
    }
    FBook.Sent(monoNs);
    FStamps[FSends % StampRing] = TSentPacket{p.Sequence, t1, 0};
    ++FSends;
  }

  // Takes what Wait said waits: the send stamps first, since the kernel queued each before its
  // packet could be answered.
  void Drain(int ready, std::int64_t monoNs) {
    constexpr int most = TStampSockets::MaxTake;
    for (int taken = most; (ready & TStampSockets::WaitStamp) != 0 && taken == most;) {
      TStampSockets::TSendStamp stamps[most];
      taken = FSockets.TakeSendStamps(FFd, stamps, most);
      for (int i = 0; i < taken; ++i) {
        if (stamps[i].Unreachable >= 0) {
          ++FCounts.Unreachable
                .Count[static_cast<std::size_t>(stamps[i].Unreachable) % UnreachableKinds];
          continue;
        }
        TSentPacket& s = FStamps[stamps[i].Number % StampRing];
        const std::int64_t ns = stamps[i].Ns;
        if (s.Sequence == stamps[i].Number && ns >= s.UserNs && ns - s.UserNs < StampSlackNs)
          s.KernelNs = ns;
      }
    }
    for (int round = 0, taken = most;
         (ready & TStampSockets::WaitDatagram) != 0 && taken == most && round < ReplyRounds;
         ++round) {
      taken = FSockets.Receive(FFd, FReplies.data(), ReplySlot, FGot, most);
      for (int i = 0; i < taken; ++i)
        Take(FGot[i], FReplies.data() + static_cast<std::size_t>(i) * ReplySlot, monoNs);
    }
  }

  TSessionBook& Book() { return FBook; }
  const TPingCounts& Counts() const { return FCounts; }

 private:
  void Take(const TStampReceived& got, const std::uint8_t* data, std::int64_t monoNs) {
    if (!(got.From == FConfig.Dest)) {
      ++FCounts.Foreign;
      return;
    }
    TReflectorPacket in;
    const std::size_t length = std::min(got.Length, ReplySlot);
    if (ReadPacket(data, length, in) != TPacketFault::None) {
      ++FCounts.Malformed;
      return;
    }
    const TStampFormat theirs = ReadErrorEstimate(in.ErrorEstimate).Format;
    TReply r;
    r.SenderSequence = in.SenderSequence;
    r.ReflectorSequence = in.Sequence;
    const TSentPacket& s = FStamps[in.SenderSequence % StampRing];
    const bool stamped = s.Sequence == in.SenderSequence && s.KernelNs != 0 &&
                         ToStamp(FConfig.Format, s.UserNs, FTai) == in.SenderTimestamp;
    r.T2 = FromStamp(theirs, in.ReceiveTimestamp, FTai);
    r.T3 = FromStamp(theirs, in.Timestamp, FTai);
    r.T4 = got.ArrivalNs != 0 ? got.ArrivalNs : FSockets.RealNs();
    // The kernel's send stamp, unless the reply came back before it: a copy of the packet made
    // on this host (nftables dup) left first, unstamped. The stamp in the packet precedes both.
    const auto rtt = [&r] { return (r.T4 - r.T1) - (r.T3 - r.T2); };
    r.T1 = stamped ? s.KernelNs : FromStamp(FConfig.Format, in.SenderTimestamp, FTai);
    const bool kernel = stamped && rtt() >= 0;
    if (!kernel) r.T1 = FromStamp(FConfig.Format, in.SenderTimestamp, FTai);
    // Stamps that put the reply before its packet come from no clock that ran.
    if (rtt() < 0) {
      ++FCounts.Malformed;
      return;
    }
    const TTlvAnswers answers = ReadAnswers(FTlvs, data, length);
    FSameHost = FSameHost || answers.SameHost;
    r.ClassOfService = answers.ClassOfService;
    r.ArrivalTos = got.Tos;
    r.ClocksCompare = FSameHost || ClocksCompare(FConfig, FSynced, in.ErrorEstimate);
    const TReplyKind kind = FBook.Reply(r, monoNs);
    if (kind == TReplyKind::Unknown) {
      ++FCounts.Foreign;
      return;
    }
    if (kernel) ++FCounts.KernelStamps;
    if (FHooks.OnReply) FHooks.OnReply(r, kind);
  }

  const TSendConfig& FConfig;
  TStampSockets& FSockets;
  int FFd;
  const TPingHooks& FHooks;
  TSenderTlvs FTlvs;  // what each packet asks
  TSessionBook FBook;
  std::vector<std::uint8_t> FPacket, FReplies;
  TStampReceived FGot[TStampSockets::MaxTake];
  std::vector<TSentPacket> FStamps;
  std::uint64_t FSends = 0;
  TPingCounts FCounts;
  std::int32_t FTai = 0;
  bool FSynced = false;
  bool FSameHost = false;  // the reflector said it runs on this host
  std::uint16_t FErrorEstimate = 0;
};

}  // namespace

bool ClocksCompare(const TSendConfig& config, bool senderSynced, std::uint16_t reflectorError) {
  if (config.ClocksSynced) return true;
  TSockAddress dest = config.Dest;
  dest.Unmap();
  if (dest.IsV6() ? IN6_IS_ADDR_LOOPBACK(&dest.V6().sin6_addr)
                  : ntohl(dest.V4().sin_addr.s_addr) >> 24 == 127)
    return true;
  return senderSynced && ReadErrorEstimate(reflectorError).Synchronised;
}

std::size_t LeastSize(const TStampMarking& marking) {
  return PacketBase + (marking.Tos >= 0 ? ClassOfServiceBytes : 0);
}

TPingResult RunSessionSender(const TSendConfig& config, TStampSockets& sockets,
                             const std::atomic<bool>* stop, const TPingHooks& hooks) {
  TPingResult result;
  const int fd = sockets.Open(config.Local, true, false, config.Marking, result.Error);
  if (fd < 0) return result;
  TSender sender(config, sockets, fd, hooks);
  const std::int64_t start = sockets.MonoNs();
  const std::int64_t sendEnd =
      config.DurationNs ? start + *config.DurationNs : std::numeric_limits<std::int64_t>::max();
  const double period = 1e9 / static_cast<double>(std::max<std::int64_t>(config.Rate, 1));
  std::uint64_t scheduled = 0;  // packets due so far, from the start
  std::int64_t nextSend = start, intervalEnd = start + config.RefreshNs;
  // Once sending ends (the duration, or a stop): when it did, and the end of the wait for the
  // last replies.
  std::optional<std::int64_t> lastEnd, graceEnd;
  for (;;) {
    std::int64_t now = sockets.MonoNs();
    if (!graceEnd && ((stop != nullptr && stop->load()) || now >= sendEnd)) {
      lastEnd = std::min(now, sendEnd);
      graceEnd = *lastEnd + config.GraceNs;
    }
    // Each interval that ended before the sending did; the one that the sending's end closes
    // waits for the last replies.
    if (now >= intervalEnd && (!lastEnd || intervalEnd < *lastEnd)) {
      hooks.OnInterval(sender.Book().TakeInterval(intervalEnd, false), intervalEnd - start, false);
      intervalEnd += config.RefreshNs;
      sender.ReadClock();
      continue;
    }
    if (graceEnd && (now >= *graceEnd || sender.Book().Unanswered() == 0)) break;
    // What is due goes out before the replies are read, a few at a time when late.
    for (int i = 0; !graceEnd && now >= nextSend && i < SendBurst; ++i) {
      sender.SendOne(now);
      ++scheduled;
      nextSend = start + static_cast<std::int64_t>(static_cast<double>(scheduled) * period);
      // After a stall the schedule goes on from now, never in a burst that catches up.
      if (now - nextSend > 100'000'000) {
        scheduled = static_cast<std::uint64_t>(static_cast<double>(now - start) / period);
        nextSend = now;
      }
    }
    now = sockets.MonoNs();
    const std::int64_t until =
        graceEnd ? *graceEnd : std::min({nextSend, intervalEnd, sendEnd, now + 50'000'000});
    const int ready = sockets.Wait(fd, std::min(until, now + 50'000'000) - now);
    sender.Drain(ready, sockets.MonoNs());
  }
  sender.Drain(sockets.Wait(fd, 0), sockets.MonoNs());
  hooks.OnInterval(sender.Book().TakeInterval(sockets.MonoNs(), true), *lastEnd - start, true);
  sockets.Close(fd);
  result.Total = sender.Book().Total();
  result.Counts = sender.Counts();
  return result;
}

}  // namespace quillmere::stamp
