// SPDX-License-Identifier: MIT
// The reflector's loop on scripted arrivals: what each reply says of the packet it answers.
#include "stamp/Reflector.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "Endpoint.h"
#include "WallClock.h"
#include "stamp/StampPacket.h"
#include "stamp/StampTlv.h"

namespace quillmere::stamp {
namespace {

struct TSent {
  std::vector<std::uint8_t> Bytes;
  int Tos;
};

class TScriptedArrivals final : public TStampSockets {
 public:
  std::deque<std::pair<std::vector<std::uint8_t>, TStampReceived>> Inbox;
  std::vector<TSent> Sent;

  int Open(const TSockAddress&, bool, bool, const TStampMarking&, std::string&) override {
    return 3;
  }
  int Receive(int, std::uint8_t* buffers, std::size_t slot, TStampReceived* got,
              int count) override {
    if (Inbox.empty() || count < 1) return 0;
    const auto& [bytes, facts] = Inbox.front();
    std::copy_n(bytes.begin(), std::min(slot, bytes.size()), buffers);
    got[0] = facts;
    Inbox.pop_front();
    return 1;
  }
  int Send(int, const std::uint8_t* data, std::size_t length, const TSockAddress&,
           const TSockAddress&, int tos) override {
    Sent.push_back({{data, data + length}, tos});
    return 0;
  }
  int TakeSendStamps(int, TSendStamp*, int) override { return 0; }
  int Wait(int, std::int64_t timeoutNs) override {
    if (!Inbox.empty()) return WaitDatagram;
    Mono += std::max<std::int64_t>(timeoutNs, 1);
    return 0;
  }
  void Close(int) override {}
  std::int64_t RealNs() override { return 1'798'848'000'000'000'000 + Mono; }
  std::int64_t MonoNs() override { return Mono; }

  // A sender's packet numbered sequence, stamped sequence * 1000, with tlvs, that arrived with
  // the TOS byte tos.
  void Arrive(std::uint32_t sequence, const TSenderTlvs& tlvs = {}, int tos = 0) {
    TSenderPacket p;
    p.Sequence = sequence;
    p.Timestamp = 1000 * std::uint64_t{sequence} + 7;
    std::vector<std::uint8_t> bytes(PacketBase + TlvBytes(tlvs), 0);
    WritePacket(p, bytes.data());
    WriteSenderTlvs(tlvs, bytes.data(), bytes.size());
    TStampReceived facts;
    facts.Length = bytes.size();
    facts.From = EndpointOf("192.0.2.7", 40000, {});
    facts.Ttl = 64;
    facts.Tos = tos;
    Inbox.emplace_back(bytes, facts);
  }

 private:
  std::int64_t Mono = 0;
};

std::vector<TReflectorPacket> Reflect(TScriptedArrivals& path, bool stateful) {
  TReflectConfig c;
  c.Local = EndpointOf("0.0.0.0", StampPort, {});
  c.Stateful = stateful;
  c.DurationNs = 100'000'000;
  std::string error =
      RunReflector(c, path, nullptr, [](const TReflectCounts&, std::int64_t, bool) {});
  EXPECT_EQ(error, "");
  std::vector<TReflectorPacket> replies;
  for (const TSent& s : path.Sent) {
    TReflectorPacket r;
    EXPECT_EQ(ReadPacket(s.Bytes.data(), s.Bytes.size(), r), TPacketFault::None);
    replies.push_back(r);
  }
  return replies;
}

TEST(ReflectorTest, EachReplyNamesThePacketItAnswersWhateverWasLostBefore) {
  // Packets 2 and 5 lost on the way to the reflector.
  const std::uint32_t arrived[] = {0, 1, 3, 4, 6};
  for (bool stateful : {false, true}) {
    TScriptedArrivals path;
    for (std::uint32_t s : arrived) path.Arrive(s);
    const std::vector<TReflectorPacket> replies = Reflect(path, stateful);
    ASSERT_EQ(replies.size(), std::size(arrived));
    for (std::size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].SenderSequence, arrived[i]) << stateful << i;
      EXPECT_EQ(replies[i].SenderTimestamp, 1000 * std::uint64_t{arrived[i]} + 7);
      // Stateful: its own count of what reached it; stateless: the sender's number.
      EXPECT_EQ(replies[i].Sequence, stateful ? i : arrived[i]) << stateful << i;
      EXPECT_EQ(replies[i].SenderTtl, 64);
    }
  }
}

TEST(ReflectorTest, ItAnswersTheTlvsItKnowsAndMarksTheReplyAsAsked) {
  constexpr std::uint8_t Ef = 46, Af11 = 10, Cs6 = 48;
  const std::uint32_t here = HostTagOfThisHost();
  TScriptedArrivals path;
  path.Arrive(0, {Ef, here}, Af11 << 2 | 1);  // remarked AF11 on the way, ECN 1
  path.Arrive(1, {Cs6, here ^ 1}, Cs6 << 2);  // network control; another host's tag
  path.Arrive(2, {Ef, 0}, -1);                // the arrival's TOS unknown
  path.Arrive(3);                             // no TLVs: an RFC 8762 sender
  Reflect(path, false);
  ASSERT_EQ(path.Sent.size(), 4u);
  const TSenderTlvs asked{Ef, here};
  const TTlvAnswers first =
      ReadAnswers(asked, path.Sent[0].Bytes.data(), path.Sent[0].Bytes.size());
  ASSERT_TRUE(first.ClassOfService);
  EXPECT_EQ(first.ClassOfService->Dscp1, Ef);
  EXPECT_EQ(first.ClassOfService->Dscp2, Af11);
  EXPECT_EQ(first.ClassOfService->Ecn, 1);
  EXPECT_EQ(first.ClassOfService->Rp, 0);
  EXPECT_TRUE(first.SameHost);
  EXPECT_EQ(path.Sent[0].Tos, Ef << 2);
  // CS6 is not given to a reply: RP 1, and the DSCP the packet came with.
  const TTlvAnswers second =
      ReadAnswers({Cs6, here ^ 1}, path.Sent[1].Bytes.data(), path.Sent[1].Bytes.size());
  ASSERT_TRUE(second.ClassOfService);
  EXPECT_EQ(second.ClassOfService->Rp, 1);
  EXPECT_EQ(path.Sent[1].Tos, Cs6 << 2);
  EXPECT_FALSE(second.SameHost);
  // Tag zeroed: the reply tells a stranger nothing of this host.
  EXPECT_EQ(std::count(path.Sent[1].Bytes.end() - 4, path.Sent[1].Bytes.end(), 0), 4);
  // Without the arrival's TOS the reflector cannot say: U stays set, the reply unmarked.
  EXPECT_FALSE(
      ReadAnswers({Ef, 0}, path.Sent[2].Bytes.data(), path.Sent[2].Bytes.size()).ClassOfService);
  EXPECT_EQ(path.Sent[2].Bytes[PacketBase], TlvUnrecognized);
  EXPECT_EQ(path.Sent[2].Tos, -1);
  EXPECT_EQ(path.Sent[3].Bytes.size(), PacketBase);
  EXPECT_EQ(path.Sent[3].Tos, -1);
}

}  // namespace
}  // namespace quillmere::stamp
