#include "commands/supergraph/build/common.h"

#include "commands/common/flags.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/messages/messages.h"
#include "pkg/supergraph/local_build.h"

namespace qox::commands::supergraph::build {

void AddLookupFlags(cli::Command& cmd, ProjectLookup& l, bool selfHosted) {
  commands::AddProjectFlag(cmd, &l.Project);
  commands::AddContextAndCIFlags(cmd, &l.Context, &l.CI);
  if (selfHosted) commands::AddSelfHostedDataPlaneFlag(cmd, &l.SelfHosted);
}

void BindRun(qox::context::ExecutionContext& ec, cli::Command& cmd, RunParts& run, ProjectLookup& l) {
  run = project::MakeRunParts(ec, cmd);
  l.SelfHostedSet = cmd.Flags().Changed("self-hosted-data-plane");
  l.ContextProject = [&ec, &l] { return ctxutils::GetProjectNameFromFlagOrContextYAML(ec, "", "", l.Context, l.CI); };
  l.IsSelfHosted = [&ec, &l] {
    return ctxutils::GetIsSelfHostedFromFlagOrContext(ec, l.SelfHosted, l.SelfHostedSet, "", l.Context, l.CI);
  };
}

Result<std::string> ResolveProject(const ProjectLookup& l, const std::string& op) {
  if (!l.Project.empty()) return l.Project;
  auto project = l.ContextProject();
  if (!project) return Fail(interror::E(op, messages::ProjectNameMissingErr()));
  return *project;
}

Result<std::string> DecodeControlPlaneKey(const std::string& key) {
  auto text = qox::supergraph::Base64Decode(key);
  if (!text) {
    // The decoder's own reason, without its generic prefix.
    Err reason = text.error().Unwrap() ? text.error().Unwrap() : text.error();
    return Fail(Errorf("Error decoding control plane key into observability hostname: %w", reason));
  }
  return *text;
}

}  // namespace qox::commands::supergraph::build
