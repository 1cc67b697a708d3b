// SPDX-License-Identifier: MIT
#include "stamp/StampTlv.h"

#include <algorithm>

#include "stamp/StampPacket.h"

namespace quillmere::stamp {
namespace {

constexpr std::uint8_t HostCheckMark[4] = {'Q', 'M', 'H', 'T'};
// Class selectors 6 and 7: network control.
constexpr std::uint8_t Cs6 = 48, Cs7 = 56;

std::uint16_t Get16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

void Put16(std::uint8_t* at, std::size_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

std::uint32_t Get32(const std::uint8_t* at) {
  return std::uint32_t{Get16(at)} << 16 | Get16(at + 2);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  Put16(at, value >> 16);
  Put16(at + 2, value & 0xFFFFu);
}

std::uint8_t* Head(std::uint8_t* at, std::uint8_t type, std::size_t valueBytes) {
  at[0] = TlvUnrecognized;
  at[1] = type;
  Put16(at + 2, valueBytes);
  return at + TlvHead;
}

// Calls visit(flags, type, value, valueBytes) for each TLV after the 44 octets, up to the first
// that does not fit in length.
template <class TByte, class TVisit>
void Walk(TByte* packet, std::size_t length, TVisit visit) {
  for (std::size_t at = PacketBase; at + TlvHead <= length;) {
    const std::size_t valueBytes = Get16(packet + at + 2);
    if (valueBytes > length - at - TlvHead) return;
    visit(packet[at], packet[at + 1], packet + at + TlvHead, valueBytes);
    at += TlvHead + valueBytes;
  }
}

TClassOfService ReadClass(const std::uint8_t* value) {
  const std::uint16_t bits = Get16(value);
  return {static_cast<std::uint8_t>(bits >> 10), static_cast<std::uint8_t>(bits >> 4 & 0x3F),
          static_cast<std::uint8_t>(bits >> 2 & 3), static_cast<std::uint8_t>(bits & 3)};
}

void WriteClass(std::uint8_t* value, const TClassOfService& c) {
  Put16(value, static_cast<std::size_t>(c.Dscp1 << 10 | c.Dscp2 << 4 | c.Ecn << 2 | c.Rp));
  Put16(value + 2, 0);
}

bool IsHostCheck(const std::uint8_t* value, std::size_t valueBytes) {
  return valueBytes == HostCheckBytes - TlvHead && std::equal(value, value + 4, HostCheckMark);
}

}  // namespace

std::size_t TlvBytes(const TSenderTlvs& tlvs) {
  return (tlvs.Dscp ? ClassOfServiceBytes : 0) + (tlvs.HostTag != 0 ? HostCheckBytes : 0);
}

TSenderTlvs FitTlvs(TSenderTlvs asked, std::size_t length) {
  if (PacketBase + TlvBytes(asked) > length) asked.HostTag = 0;
  if (PacketBase + TlvBytes(asked) > length) asked.Dscp.reset();
  return asked;
}

void WriteSenderTlvs(const TSenderTlvs& tlvs, std::uint8_t* packet, std::size_t length) {
  std::uint8_t* at = packet + PacketBase;
  if (tlvs.Dscp) {
    WriteClass(Head(at, ClassOfServiceTlv, 4), {static_cast<std::uint8_t>(*tlvs.Dscp & 0x3F)});
    at += ClassOfServiceBytes;
  }
  if (tlvs.HostTag != 0) {
    std::uint8_t* value = Head(at, HostCheckTlv, 8);
    std::copy(HostCheckMark, HostCheckMark + 4, value);
    Put32(value + 4, tlvs.HostTag);
    at += HostCheckBytes;
  }
  const auto rest = static_cast<std::size_t>(packet + length - at);
  if (rest >= TlvHead) {
    std::fill(Head(at, ExtraPaddingTlv, rest - TlvHead), packet + length, std::uint8_t{0});
  }
}

int AnswerTlvs(std::uint8_t* packet, std::size_t length, const TArrival& arrival) {
  int tos = -1;
  Walk(packet, length,
       [&](std::uint8_t& flags, std::uint8_t type, std::uint8_t* value, std::size_t valueBytes) {
         if (flags != TlvUnrecognized) return;
         if (type == ExtraPaddingTlv) {
           flags = 0;
         } else if (type == ClassOfServiceTlv && valueBytes == 4 && arrival.Tos >= 0) {
           TClassOfService c = ReadClass(value);
           c.Dscp2 = static_cast<std::uint8_t>(arrival.Tos >> 2 & 0x3F);
           c.Ecn = static_cast<std::uint8_t>(arrival.Tos & 3);
           c.Rp = c.Dscp1 == Cs6 || c.Dscp1 == Cs7 ? 1 : 0;
           tos = (c.Rp == 0 ? c.Dscp1 : c.Dscp2) << 2;
           WriteClass(value, c);
           flags = 0;
         } else if (type == HostCheckTlv && IsHostCheck(value, valueBytes)) {
           if (arrival.HostTag == 0 || Get32(value + 4) != arrival.HostTag) Put32(value + 4, 0);
           flags = 0;
         }
       });
  return tos;
}

TTlvAnswers ReadAnswers(const TSenderTlvs& asked, const std::uint8_t* reply, std::size_t length) {
  TTlvAnswers answers;
  Walk(reply, length,
       [&](std::uint8_t flags, std::uint8_t type, const std::uint8_t* value,
           std::size_t valueBytes) {
         if (flags != 0) return;
         if (type == ClassOfServiceTlv && valueBytes == 4 && asked.Dscp && !answers.ClassOfService)
           answers.ClassOfService = ReadClass(value);
         else if (type == HostCheckTlv && IsHostCheck(value, valueBytes) && asked.HostTag != 0)
           answers.SameHost = answers.SameHost || Get32(value + 4) == asked.HostTag;
       });
  return answers;
}

}  // namespace quillmere::stamp
