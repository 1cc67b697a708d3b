// SPDX-License-Identifier: MIT
#include "mesh/MeshAgent.h"

#include <arpa/inet.h>
#include <prometheus/registry.h>

#include <memory>

#include "mesh/MeshRunner.h"
#include "metrics/MeshMetrics.h"
#include "metrics/MetricsServer.h"
#include "stamp/ReflectGuard.h"

namespace quillmere::cli::mesh {
namespace {

// This host's IPv4 addresses, by which it finds itself in the mesh.
std::vector<std::string> LocalAddresses() {
  std::vector<std::string> addresses;
  for (const stamp::TLocalNet& net : stamp::ReadLocalNets()) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &net.Address, text, sizeof text);
    addresses.emplace_back(text);
  }
  return addresses;
}

// While it lives, a hangup reads the mesh file again instead of ending the process.
struct THangupsWanted {
  THangups* Hangups;
  explicit THangupsWanted(THangups* h) : Hangups(h) {
    if (Hangups) Hangups->Wanted = true;
  }
  ~THangupsWanted() {
    if (Hangups) Hangups->Wanted = false;
  }
};

}  // namespace

int ServeWithMesh(const agent::TAgentConfig& config, const TMeshOptions& options,
                  const TRunner& runner, std::ostream& log, const TRunEnv& env) {
  TAgentLog agentLog(log);
  const TMeshSource source{options.File, options.OwnKey, LocalAddresses};
  TPlanRead plan = LoadPlan(source);
  if (!plan.Plan) {
    agentLog.Mesh(options.File + ": " + plan.Error);
    return 1;
  }
  std::unique_ptr<TMetricsPage> page;
  if (options.Metrics) {
    std::string error;
    page = TMetricsPage::Serve(*options.Metrics, options.Version, error);
    if (!page) {
      agentLog.Mesh(error);
      return 1;
    }
  }
  // Without /metrics the series are kept all the same, where nobody reads them.
  prometheus::Registry unserved;
  TMeshMetrics metrics(page ? page->Registry() : unserved);
  if (page) page->Publish();

  agent::TAgentConfig agent = config;
  agent.Gate = std::make_shared<agent::TSessionGate>(config.Limits.MaxSessions);
  const THangupsWanted hangups(env.Hangups);
  agentLog.Mesh(options.File + ": " + PlanText(*plan.Plan));
  const TMeshRunner mesh(source, std::move(*plan.Plan),
                         {runner, env, agent.Gate, &metrics, &agentLog});
  return agent::Serve(agent, runner, agentLog.Server(), env);
}

}  // namespace quillmere::cli::mesh
