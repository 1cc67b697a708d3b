// SPDX-License-Identifier: MIT
// A frame that an XDP socket hands the receiver: any bytes into the reader, which must stay
// within them; what it reads as a datagram, laid out again as a frame of ours, reads back the
// same.
#include <cstring>

#include "xdp/EthernetFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  TFrameDatagram d;
  if (!ReadFrameDatagram(data, size, d)) return 0;
  if (d.Payload < data || d.Payload + d.Length > data + size) __builtin_trap();
  TFrameAddresses a;
  a.Source = d.From;
  a.Dest = d.From;
  a.Dest.SetPort(d.DestPort);
  a.Tos = static_cast<std::uint8_t>(d.Tos);
  a.Ttl = static_cast<std::uint8_t>(d.Ttl);
  const TFrameTemplate frame(a, d.Payload, d.Length);
  TFrameDatagram again;
  if (!ReadFrameDatagram(frame.Bytes().data(), frame.Bytes().size(), again) ||
      again.Length != d.Length || std::memcmp(again.Payload, d.Payload, d.Length) != 0 ||
      !(again.From == d.From) || again.DestPort != d.DestPort || again.Tos != d.Tos ||
      again.Ttl != d.Ttl)
    __builtin_trap();
  return 0;
}
