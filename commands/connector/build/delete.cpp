#include "commands/connector/build/delete.h"

#include "commands/common/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/spinner/turning.h"
#include "pkg/utils/flags.h"
#include "pkg/uuid/uuid.h"

namespace qox::commands::connector::build {

using interror::E;

std::unique_ptr<cli::Command> Delete(qox::context::ExecutionContext& ec,
                                     std::function<Err(const DeleteOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<DeleteOptions>();
  cmd->Use = "delete <connector-build-id>";
  cmd->Short = "Delete a ConnectorBuild from a Project";
  cmd->Example = utils::GetExamples({
      {"Delete a ConnectorBuild", "qox connector build delete 1d4f4831-54a2-4ded-b680-07d00510a522"},
  });
  cmd->Args = utils::ExactOneArg("connector-build-id");
  cmd->PreRunE = LoginCheck(ec, "PreRunE");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->BuildID = args[0];
    opts->Op = utils::GenOpName(c, "RunE");
    opts->Logger = &ec.Logger;
    opts->Spinner = ec.Spinner;
    opts->Context = &ec.Context;
    opts->Client = ec.ZyvClient;
    return runF ? runF(*opts) : runDelete(*opts);
  };
  return cmd;
}

Err runDelete(const DeleteOptions& opts) {
  spinner::Turning turning(opts.Spinner.get());
  auto id = uuid::UUID::Parse(opts.BuildID);
  if (!id) return E(opts.Op, id.error());
  auto [resp, err] = gql::DeleteConnectorBuild(*opts.Context, *opts.Client, *id);
  if (err) return E(opts.Op, Errorf("Failed to delete ConnectorBuild with ID %q: %w", id->String(), err));
  opts.Logger->Info().Msgf("ConnectorBuild with ID %q deleted successfully", id->String());
  return nullptr;
}

}  // namespace qox::commands::connector::build
