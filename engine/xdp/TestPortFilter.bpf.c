// SPDX-License-Identifier: MIT
// The XDP program of rx --xdp: UDP datagrams to the test port, of either family, go to the XDP
// socket of the queue they arrived on; everything else (ssh, reports, the agent, fragments,
// VLAN-tagged frames) passes to the stack untouched. Built with clang -target bpf.
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/ipv6.h>
#include <linux/udp.h>

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

// The sockets by receive queue; the loader fills in one per queue.
struct {
  __uint(type, BPF_MAP_TYPE_XSKMAP);
  __uint(max_entries, 256);
  __type(key, __u32);
  __type(value, __u32);
} xsks SEC(".maps");

// The test port in network order, set by the loader before the program is loaded.
volatile const __u16 test_port = 0;

static __always_inline struct udphdr* udp_of(void* data, void* end) {
  struct ethhdr* eth = data;
  if ((void*)(eth + 1) > end) return 0;
  if (eth->h_proto == bpf_htons(ETH_P_IP)) {
    struct iphdr* ip = (void*)(eth + 1);
    if ((void*)(ip + 1) > end || ip->protocol != IPPROTO_UDP || ip->ihl < 5) return 0;
    // A fragment's datagram is whole only after the stack reassembles it.
    if (ip->frag_off & bpf_htons(0x3fff)) return 0;
    return (void*)ip + ip->ihl * 4;
  }
  if (eth->h_proto == bpf_htons(ETH_P_IPV6)) {
    struct ipv6hdr* ip6 = (void*)(eth + 1);
    if ((void*)(ip6 + 1) > end || ip6->nexthdr != IPPROTO_UDP) return 0;
    return (void*)(ip6 + 1);
  }
  return 0;
}

SEC("xdp")
int test_port_to_socket(struct xdp_md* ctx) {
  void* data = (void*)(long)ctx->data;
  void* end = (void*)(long)ctx->data_end;
  struct udphdr* udp = udp_of(data, end);
  if (!udp || (void*)(udp + 1) > end || udp->dest != test_port) return XDP_PASS;
  // A queue without a socket passes its frames on to the stack.
  return bpf_redirect_map(&xsks, ctx->rx_queue_index, XDP_PASS);
}

char LICENSE[] SEC("license") = "MIT";
