// SPDX-License-Identifier: MIT
// The TLVs of RFC 8972 after the 44 octets of a STAMP packet: the ones this Session-Sender asks
// (the Class of Service TLV, and a check whether the reflector shares this host's clocks) and
// this Session-Reflector's answers to them.
//
// A TLV is a flags octet (U 0x80, M 0x40, I 0x20), a type, a 16-bit length of the value and the
// value. A sender sets U on each; a reflector that knows the type clears it, so that one that
// comes back with U still set was not understood (an RFC 8762 reflector returns what follows the
// 44 octets as it came, or zeroes). The room after the asked TLVs is one Extra Padding TLV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillmere::stamp {

inline constexpr std::uint8_t TlvUnrecognized = 0x80;
inline constexpr std::uint8_t ExtraPaddingTlv = 1, ClassOfServiceTlv = 4;
// Of the Private Use types (252-254): the sender's host tag (engine/WallClock.h) after a mark
// that tells this tool's TLV from another's of the same type.
inline constexpr std::uint8_t HostCheckTlv = 252;
inline constexpr std::size_t TlvHead = 4;
inline constexpr std::size_t ClassOfServiceBytes = TlvHead + 4, HostCheckBytes = TlvHead + 8;

struct TSenderTlvs {
  std::optional<std::uint8_t> Dscp;  // the Class of Service TLV: replies asked to carry this DSCP
  std::uint32_t HostTag = 0;         // the host check with this host's tag; 0: none
};

// The octets after the 44 that the TLVs take.
std::size_t TlvBytes(const TSenderTlvs& tlvs);

// What of the asked TLVs a packet of length octets holds: the Class of Service TLV before the
// host check, each only where it fits.
TSenderTlvs FitTlvs(TSenderTlvs asked, std::size_t length);

// Writes tlvs (which must fit) after the 44 octets of a packet of length octets, then an Extra
// Padding TLV over the rest where 4 octets or more remain (fewer stay zero).
void WriteSenderTlvs(const TSenderTlvs& tlvs, std::uint8_t* packet, std::size_t length);

// RFC 8972 4.4: DSCP1 asked by the sender; DSCP2 and ECN as the packet reached the reflector;
// RP 0 when the reply carries DSCP1, 1 when the reflector's policy kept the received DSCP.
struct TClassOfService {
  std::uint8_t Dscp1 = 0, Dscp2 = 0, Ecn = 0, Rp = 0;
};

// What a reflector knows of a packet's arrival, for its answers.
struct TArrival {
  int Tos = -1;               // the TOS byte (traffic class) as it arrived; -1 unknown
  std::uint32_t HostTag = 0;  // this host's
};

// Answers in place the TLVs of a received packet, in the copy that becomes its reply. Each TLV
// of a type known here, written as a sender writes it (U set, M and I clear, its length), gets
// U cleared and its answer: the Class of Service TLV DSCP2, ECN and RP (not where the arrival's
// TOS is unknown: U stays set, the reflector cannot tell); the host check keeps the tag only
// where it is this host's, zero otherwise, so that a reply gives away nothing of the host.
// Any other TLV stays as it came; the walk ends at one that overruns the packet. Returns the
// TOS byte the reply is to carry (the Class of Service TLV's DSCP, ECN 0), or -1: the socket's.
// Replies are never marked CS6 or CS7, the classes of network control (RFC 4594): a sender that
// asks for them gets RP 1 and the DSCP its packet came with.
int AnswerTlvs(std::uint8_t* packet, std::size_t length, const TArrival& arrival);

// A reply's answers to what its packet asked, read from its first length octets.
struct TTlvAnswers {
  std::optional<TClassOfService> ClassOfService;  // none: not asked, or not understood
  bool SameHost = false;  // the reflector runs on the host whose tag was asked about
};
TTlvAnswers ReadAnswers(const TSenderTlvs& asked, const std::uint8_t* reply, std::size_t length);

}  // namespace quillmere::stamp
