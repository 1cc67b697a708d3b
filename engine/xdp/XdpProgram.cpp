// SPDX-License-Identifier: MIT
#include "xdp/XdpProgram.h"

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <linux/if_link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xdp/TestPortFilterObject.h"

namespace quillmere {
namespace {

std::string Reason(int error) { return std::strerror(error < 0 ? -error : error); }

// libbpf's own lines on stderr would come between the run's; its errors come back as errno.
int Quiet(libbpf_print_level, const char*, va_list) { return 0; }

}  // namespace

std::unique_ptr<TXdpProgram> TXdpProgram::Attach(int interface, const std::string& name,
                                                 std::uint16_t port, bool native,
                                                 std::string* why) {
  libbpf_set_print(Quiet);
  std::unique_ptr<TXdpProgram> p(new TXdpProgram);
  LIBBPF_OPTS(bpf_object_open_opts, open, .object_name = "quillmere");
  p->FObject = bpf_object__open_mem(TestPortFilterObject, TestPortFilterObjectSize, &open);
  if (p->FObject == nullptr) {
    *why = "the XDP program does not open: " + Reason(errno);
    return nullptr;
  }
  const std::uint16_t wire = htons(port);
  bpf_map* constants = bpf_object__find_map_by_name(p->FObject, ".rodata");
  if (constants == nullptr || bpf_map__set_initial_value(constants, &wire, sizeof wire) != 0) {
    *why = "the XDP program has no port to set";
    return nullptr;
  }
  if (const int e = bpf_object__load(p->FObject); e != 0) {
    *why = "the XDP program does not load: " + Reason(e);
    return nullptr;
  }
  bpf_program* program = bpf_object__find_program_by_name(p->FObject, "test_port_to_socket");
  p->FMap = bpf_map__fd(bpf_object__find_map_by_name(p->FObject, "xsks"));
  if (program == nullptr || p->FMap < 0) {
    *why = "the XDP program lacks its parts";
    return nullptr;
  }
  int error = 0;
  for (const std::uint32_t mode : {XDP_FLAGS_DRV_MODE, XDP_FLAGS_SKB_MODE}) {
    if (mode == XDP_FLAGS_SKB_MODE && native) break;
    LIBBPF_OPTS(bpf_link_create_opts, link, .flags = mode);
    p->FLink = bpf_link_create(bpf_program__fd(program), interface, BPF_XDP, &link);
    if (p->FLink >= 0) {
      p->FNative = mode == XDP_FLAGS_DRV_MODE;
      return p;
    }
    error = errno;
    if (error == EBUSY || error == EEXIST) break;  // no other mode will do
  }
  *why = error == EBUSY || error == EEXIST
             ? name + " has an XDP program already (another rx --xdp, or one of its own)"
             : "the XDP program does not attach to " + name + ": " + Reason(error);
  return nullptr;
}

TXdpProgram::~TXdpProgram() {
  if (FLink >= 0) close(FLink);
  if (FObject != nullptr) bpf_object__close(FObject);
}

}  // namespace quillmere
