// SPDX-License-Identifier: MIT
#include "stamp/Reflector.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "WallClock.h"
#include "stamp/ReflectGuard.h"
#include "stamp/StampPacket.h"
#include "stamp/StampTlv.h"

namespace quillmere::stamp {
namespace {

// Datagrams taken per wake before the clock is looked at again.
constexpr int ReflectBurst = 64;

class TReflector {
 public:
  TReflector(const TReflectConfig& config, TStampSockets& sockets, int fd)
      : FConfig(config),
        FSockets(sockets),
        FFd(fd),
        FGuard(config.MaxRate, ReadLocalNets()),
        FBuffer(MaxPacketSize + 1),
        FHostTag(HostTagOfThisHost()) {
    ReadClock();
  }

  void ReadClock() {
    const TClockState clock = ReadClockState();
    FTai = clock.TaiOffset;
    FErrorEstimate = ErrorEstimate(clock, FConfig.Format);
  }

  // Answers what waits, up to ReflectBurst datagrams.
  void Drain(TReflectCounts& counts) {
    for (int i = 0; i < ReflectBurst; ++i) {
      TStampReceived got;
      if (FSockets.Receive(FFd, FBuffer.data(), FBuffer.size(), &got, 1) == 0) return;
      Answer(got, counts);
    }
  }

 private:
  void Answer(const TStampReceived& got, TReflectCounts& counts) {
    TSenderPacket in;
    // A datagram longer than the buffer was cut, and its length is too long for IPv4 as well.
    if (ReadPacket(FBuffer.data(), std::min(got.Length, FBuffer.size()), in) !=
        TPacketFault::None) {
      ++counts.Malformed;
      return;
    }
    std::uint32_t number = in.Sequence;
    const TRefusal refusal = FGuard.Admit(got, FSockets.MonoNs(), FConfig.Stateful, number);
    if (refusal != TRefusal::None) {
      ++counts.Refused;
      if (refusal == TRefusal::Rate) ++counts.RateLimited;
      return;
    }
    TReflectorPacket out;
    out.Sequence = number;
    out.ErrorEstimate = FErrorEstimate;
    out.Ssid = in.Ssid;
    const std::int64_t t2 = got.ArrivalNs != 0 ? got.ArrivalNs : FSockets.RealNs();
    out.ReceiveTimestamp = ToStamp(FConfig.Format, t2, FTai);
    out.SenderSequence = in.Sequence;
    out.SenderTimestamp = in.Timestamp;
    out.SenderErrorEstimate = in.ErrorEstimate;
    out.SenderTtl = static_cast<std::uint8_t>(got.Ttl < 0 ? 0 : got.Ttl);
    // What follows the 44 octets goes back as it came, the TLVs known here answered: the reply
    // has the size of the packet.
    const int tos = AnswerTlvs(FBuffer.data(), got.Length, TArrival{got.Tos, FHostTag});
    out.Timestamp = ToStamp(FConfig.Format, FSockets.RealNs(), FTai);
    WritePacket(out, FBuffer.data());
    if (FSockets.Send(FFd, FBuffer.data(), got.Length, got.From, got.To, tos) == 0)
      ++counts.Reflected;
    else
      ++counts.SendErrors;
  }

  const TReflectConfig& FConfig;
  TStampSockets& FSockets;
  int FFd;
  TReflectGuard FGuard;
  std::vector<std::uint8_t> FBuffer;
  std::uint32_t FHostTag;
  std::int32_t FTai = 0;
  std::uint16_t FErrorEstimate = 0;
};

}  // namespace

std::string RunReflector(const TReflectConfig& config, TStampSockets& sockets,
                         const std::atomic<bool>* stop, const TReflectInterval& onInterval) {
  std::string error;
  const int fd = sockets.Open(config.Local, false, config.DualStack, TStampMarking{}, error);
  if (fd < 0) return error;
  TReflector reflector(config, sockets, fd);
  const std::int64_t start = sockets.MonoNs();
  const std::int64_t end =
      config.DurationNs ? start + *config.DurationNs : std::numeric_limits<std::int64_t>::max();
  std::int64_t intervalEnd = start + config.RefreshNs;
  TReflectCounts counts;
  for (;;) {
    const std::int64_t now = sockets.MonoNs();
    if ((stop != nullptr && stop->load()) || now >= end) break;
    if (now >= intervalEnd) {
      onInterval(counts, intervalEnd - start, false);
      counts = TReflectCounts{};
      intervalEnd += config.RefreshNs;
      reflector.ReadClock();
      continue;
    }
    // Short waits, so that a stop is seen within 50 ms.
    if ((sockets.Wait(fd, std::min({intervalEnd, end, now + 50'000'000}) - now) &
         TStampSockets::WaitDatagram) != 0)
      reflector.Drain(counts);
  }
  onInterval(counts, std::min(sockets.MonoNs(), end) - start, true);
  sockets.Close(fd);
  return {};
}

}  // namespace quillmere::stamp
