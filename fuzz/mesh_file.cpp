// SPDX-License-Identifier: MIT
// The mesh file as agent --mesh reads it, and the plans of its first hosts: whatever the file
// says, every run goes from the host's own address toward a host of the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mesh/MeshFile.h"
#include "mesh/MeshPlan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::cli;
  using namespace quillmere::cli::mesh;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TMeshRead read = ReadMesh(text, {"/etc/quillmere", "/etc/quillmere/agent.key"});
  if (!read.Mesh) return 0;
  const TMesh& mesh = *read.Mesh;
  // A few hosts' plans: each costs a pass over every group.
  for (std::size_t h = 0; h < mesh.Hosts.size() && h < 4; ++h) {
    const THost& self = mesh.Hosts[h];
    const TPlanRead plan = PlanFor(mesh, {self.Address}, 1);
    if (!plan.Plan) continue;
    for (const TPairTest* p : plan.Plan->Pairs()) {
      bool known = false;
      for (const THost& other : mesh.Hosts) known |= other.Address == p->Peer.Address;
      const TOptions& o = p->Options;
      const std::string& dest = o.Command == TCommand::Ping ? o.Stamp.Dest : o.Settings.DestAddr;
      if (!known || p->Peer.Address == self.Address || dest != p->Peer.Address ||
          o.Settings.LocalAddr != self.Address)
        __builtin_trap();
    }
  }
  return 0;
}
