// SPDX-License-Identifier: MIT
// STAMP packets from anyone: both packet readers and the TLV readers (a reflector's answers in
// place, a sender's reading of a reply's) on any bytes, then the bytes as a reflector's replies
// (44 octets each) to the session book of a sender that sends between them.
#include <vector>

#include "FuzzInput.h"
#include "stamp/SessionBook.h"
#include "stamp/StampPacket.h"
#include "stamp/StampTime.h"
#include "stamp/StampTlv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::stamp;
  TSenderPacket sender;
  TReflectorPacket reflector;
  (void)ReadPacket(data, size, sender);
  (void)ReadPacket(data, size, reflector);
  if (size >= PacketBase) {
    std::vector<std::uint8_t> copy(data, data + size);
    (void)AnswerTlvs(copy.data(), copy.size(), {size > 64 ? int{data[64]} : -1, 7});
    (void)ReadAnswers({46, 7}, data, size);
  }
  quillmere::fuzz::TFuzzInput in(data, size);
  const std::uint8_t setup = in.Byte();
  TSessionBook book(setup & 1, 1'000'000'000,
                    setup & 4 ? std::optional<std::uint8_t>(46) : std::nullopt);
  std::int64_t now = 1'000'000'000;
  while (!in.Empty()) {
    const std::uint8_t sends = in.Byte();
    now += 1'000'000 * std::int64_t{in.Byte()};
    for (int i = 0; i < sends % 8; ++i) (void)book.Sent(now);
    const std::vector<std::uint8_t> packet = in.Bytes(PacketBase);
    if (ReadPacket(packet.data(), packet.size(), reflector) == TPacketFault::None) {
      // As the Session-Sender reads them: ours of the send and receipt, the reflector's any.
      TReply reply;
      reply.SenderSequence = reflector.SenderSequence;
      reply.ReflectorSequence = reflector.Sequence;
      reply.T1 =
          1'700'000'000'000'000'000 + 1'000'000 * std::int64_t{reflector.SenderSequence % 5000};
      reply.T2 = FromStamp(TStampFormat::Ntp, reflector.ReceiveTimestamp, 37);
      reply.T3 = FromStamp(TStampFormat::Ntp, reflector.Timestamp, 37);
      reply.T4 = reply.T1 + 1000 * std::int64_t{reflector.SenderErrorEstimate};
      reply.ClocksCompare = setup & 2;
      if (setup & 4) reply.ClassOfService = TClassOfService{46, reflector.SenderTtl, 0, 0};
      reply.ArrivalTos = setup & 8 ? reflector.SenderTtl : -1;
      (void)book.Reply(reply, now);
    }
    if (sends & 0x80) (void)book.TakeInterval(now, sends & 0x40);
  }
  (void)book.TakeInterval(now, true);
  (void)book.Total();
  return 0;
}
