// One test run's settings as a front end gathers them, and their one check.
#pragma once

#include <cstdint>
#include <string>

namespace quillmere {

inline constexpr std::int32_t MinFrameSize = 54;
inline constexpr std::int32_t MaxFrameSize = 1518;
inline constexpr std::int32_t MinPacketRate = 0;
inline constexpr std::int32_t MaxPacketRate = 10000;
// The command line's transmitter goes beyond the window's range.
inline constexpr std::int32_t MaxCliPacketRate = 100000000;
inline constexpr std::int32_t MaxStreams = 64;
inline constexpr std::int32_t MinRefreshTime = 1;
inline constexpr std::int32_t MaxRefreshTime = 60;
inline constexpr std::int32_t MinBatch = 1;
inline constexpr std::int32_t MaxBatch = 1024;  // the kernel's limit of sendmmsg and recvmmsg

// What a worker does while nothing is due or waiting: spin (the window), sleep, or (a
// receiver) keep taking while datagrams keep coming and sleep after a quiet spell.
enum class TIdle { Spin, Sleep, Hybrid };

struct TTestSettings {
  bool Transmit = true;
  std::int32_t FrameSize = MaxFrameSize;
  std::int32_t PacketRate = 0;
  std::int32_t RefreshTime = 1;
  std::string LocalAddr = {};  // empty: any local address
  std::string DestAddr = {};   // empty: the limited broadcast address (transmit only)
  // The faster paths of the command line; the window keeps these defaults.
  std::int32_t Batch = 1;  // datagrams (rx with Gro: coalesced buffers) per system call
  bool Gro = false;        // receiver: takes coalesced buffers (UDP_GRO)
  TIdle Idle = TIdle::Spin;
  bool Report = false;         // receiver: reports to each sender what arrived (rx --report)
  bool ReusePort = false;      // receiver: shares the port with the run's other receive threads
  std::int32_t Cpu = -1;       // the worker's thread runs on this CPU only; -1: where it may
  bool Gso = false;            // transmitter: one buffer per call, cut by the kernel (UDP_SEGMENT)
  bool GsoWhereTaken = false;  // transmitter: Gso where the kernel takes it, else Batch calls
  bool Timestamps = false;     // transmitter: send times in payload bytes 8..15
  bool SendErrors = false;     // transmitter: reads the ICMP errors that come back (IP_RECVERR)
};

// The first problem found, as a one-line text, or empty when a run may start. The local
// address is checked before the destination (in both modes), then the ranges.
// maxRate: the front end's highest packet rate.
std::string CheckTestSettings(const TTestSettings& settings, std::int32_t maxRate = MaxPacketRate);

}  // namespace quillmere
