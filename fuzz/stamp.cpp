// SPDX-License-Identifier: MIT
// STAMP packets from anyone: both packet readers on any bytes, then the bytes as a reflector's
// replies (44 octets each) to the session book of a sender that sends between them.
#include "FuzzInput.h"
#include "stamp/SessionBook.h"
#include "stamp/StampPacket.h"
#include "stamp/StampTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::stamp;
  TSenderPacket sender;
  TReflectorPacket reflector;
  (void)ReadPacket(data, size, sender);
  (void)ReadPacket(data, size, reflector);
  quillmere::fuzz::TFuzzInput in(data, size);
  const std::uint8_t setup = in.Byte();
  TSessionBook book(setup & 1);
  while (!in.Empty()) {
    const std::uint8_t sends = in.Byte();
    for (int i = 0; i < sends % 8; ++i) (void)book.Sent();
    const std::vector<std::uint8_t> packet = in.Bytes(PacketBase);
    if (ReadPacket(packet.data(), packet.size(), reflector) == TPacketFault::None) {
      TReply reply;
      reply.SenderSequence = reflector.SenderSequence;
      reply.ReflectorSequence = reflector.Sequence;
      // As the Session-Sender reads them: ours of the send and receipt, the reflector's any.
      reply.T1 =
          1'700'000'000'000'000'000 + 1'000'000 * std::int64_t{reflector.SenderSequence % 5000};
      reply.T2 = FromStamp(TStampFormat::Ntp, reflector.ReceiveTimestamp, 37);
      reply.T3 = FromStamp(TStampFormat::Ntp, reflector.Timestamp, 37);
      reply.T4 = reply.T1 + 1000 * std::int64_t{reflector.SenderErrorEstimate};
      reply.ClocksCompare = setup & 2;
      (void)book.Reply(reply);
    }
    if (sends & 0x80) (void)book.TakeInterval(sends & 0x40);
  }
  (void)book.TakeInterval(true);
  (void)book.Total();
  return 0;
}
