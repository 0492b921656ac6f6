/*
 * Defines `connector build delete <id>`: the command takes exactly one argument and checks login.
 * runDelete parses the ID as a UUID before sending the delete request, so a malformed ID never
 * reaches the control plane.
 */
#include "commands/connector/build/delete.h"

#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/client.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/uuid/uuid.h"

namespace qox::commands::connector::build {

using interror::E;

std::unique_ptr<cli::Command> Delete(qox::context::ExecutionContext& ec,
                                     std::function<Err(const DeleteOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<DeleteOptions>();
  cmd->Use = "delete <connector-build-id>";
  cmd->Short = "Delete a ConnectorBuild from a Project";
  cmd->Example = commands::GetExamples({
      {"Delete a ConnectorBuild", "qox connector build delete 1d4f4831-54a2-4ded-b680-07d00510a522"},
  });
  cmd->Args = commands::ExactOneArg("connector-build-id");
  cmd->PreRunE = LoginCheck(ec, "PreRunE");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    // args[0] exists because ExactOneArg rejects any other count before RunE runs.
    opts->BuildID = args[0];
    opts->Run = MakeRunParts(ec, c);
    return runF ? runF(*opts) : runDelete(*opts);
  };
  return cmd;
}

Err runDelete(const DeleteOptions& opts) {
  SpinnerScope spin(opts.Run);
  auto id = uuid::UUID::Parse(opts.BuildID);
  if (!id) return E(opts.Run.Op, id.error());
  auto [resp, err] = gql::DeleteConnectorBuild(*opts.Run.Context, *opts.Run.Client, *id);
  // The parsed ID's string form goes into the messages, and the server's error is wrapped with %w
  // so it stays reachable.
  if (err) return E(opts.Run.Op, Errorf("Failed to delete ConnectorBuild with ID %q: %w", id->String(), err));
  opts.Run.Logger->Info().Msgf("ConnectorBuild with ID %q deleted successfully", id->String());
  return nullptr;
}

}  // namespace qox::commands::connector::build
