// SPDX-License-Identifier: MIT
// The receiver's XDP program (TestPortFilter.bpf.c, built into the binary), loaded with libbpf
// and attached to one interface by a BPF link: the link goes with the last descriptor of this
// process, so nothing stays attached after any exit, kill -9 included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct bpf_object;

namespace quillmere {

class TXdpProgram {
 public:
  // Loads the program for UDP port `port` and attaches it to the interface with this index:
  // in the driver (native) where it can run there, else on the generic path; with `native`
  // only in the driver. Null and why not in *why.
  static std::unique_ptr<TXdpProgram> Attach(int interface, const std::string& name,
                                             std::uint16_t port, bool native, std::string* why);
  ~TXdpProgram();
  TXdpProgram(const TXdpProgram&) = delete;
  TXdpProgram& operator=(const TXdpProgram&) = delete;

  int SocketMap() const noexcept { return FMap; }  // queue index -> XDP socket
  bool Native() const noexcept { return FNative; }

 private:
  TXdpProgram() = default;

  bpf_object* FObject = nullptr;
  int FMap = -1;
  int FLink = -1;
  bool FNative = false;
};

}  // namespace quillmere
