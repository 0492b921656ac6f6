/*
 * Implements rename-graphql-prefixes. The command gathers four nullable prefix flags and the
 * subgraph selection. The run checks them, sets the subgraph config's generator prefixes in memory
 * and has the metadata tool rewrite the metadata. The new config is written after the tool's
 * commit through its AfterCommit hook, or on its own when the tool commits nothing, so the
 * metadata and the config change together. The project lock is held from before the config is
 * read.
 */
#include "commands/codemod/rename_graphql_prefixes.h"

#include "commands/common/flags.h"
#include "commands/common/metadata_tool.h"
#include "pkg/configdoc/readers.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/staged.h"
#include "pkg/messages/messages.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/subgraph/subgraph.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/types/yaml.h"

namespace qox::commands::codemod {

using interror::E;

namespace {

// The flag values live as long as the command.
struct PrefixFlags {
  // Each flag keeps IsSet apart from Value, so an explicitly empty prefix differs from an absent
  // one.
  commands::NullableStringFlag GraphqlRootField, FromGraphqlRootField, GraphqlTypeName, FromGraphqlTypeName;
};

// IsSet and Value are carried over as they are, so the run can tell an absent flag from an empty
// one.
PrefixFlag Taken(const commands::NullableStringFlag& f) { return {f.IsSet, f.Value}; }

}  // namespace

std::unique_ptr<cli::Command> RenameGraphqlPrefixesCmd(qox::context::ExecutionContext& ec,
                                                       std::function<Err(const RenameGraphqlPrefixesOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<RenameGraphqlPrefixesOptions>();
  // The flags are owned by a shared_ptr that RunE captures, so the addresses given to Flags().Var
  // stay valid as long as the command.
  auto flags = std::make_shared<PrefixFlags>();
  cmd->Use = "rename-graphql-prefixes";
  cmd->GroupID = "metadata-refactor";
  cmd->Short = "Rename GraphQL root field and type name prefixes in metadata";
  cmd->Long =
      "Rename GraphQL root field and type name prefixes in metadata. The from prefix will be stripped if provided, "
      "and the new prefix will be added. If the new prefix is already present, it will not be reapplied.\n\n"
      "By default, subgraph.yaml is updated with the new prefixes.";
  cmd->Example = commands::GetExamples(
      {{"Add root field and type name prefixes to the subgraph set in the context",
        "qox codemod rename-graphql-prefixes --graphql-root-field 'app_' --graphql-type-name 'App_'"},
       {"Change the root field prefix for the specified subgraph without modifying subgraph.yaml",
        "qox codemod rename-graphql-prefixes --subgraph app/subgraph.yaml --graphql-root-field 'foo_' "
        "--from-graphql-root-field 'app_' --no-update-subgraph-config"}});
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->Flags().Var(&flags->GraphqlRootField, "graphql-root-field", "The new GraphQL root field prefix");
  cmd->Flags().Var(&flags->FromGraphqlRootField, "from-graphql-root-field", "The previous GraphQL root field prefix");
  cmd->Flags().Var(&flags->GraphqlTypeName, "graphql-type-name", "The new GraphQL type name prefix");
  cmd->Flags().Var(&flags->FromGraphqlTypeName, "from-graphql-type-name", "The previous GraphQL type name prefix");
  cmd->Flags().BoolVar(&opts->NoUpdateSubgraphConfig, "no-update-subgraph-config", false,
                       "Do not update the subgraph config with the new prefixes");
  cmd->RunE = [&ec, opts, flags, runF](cli::Command& c, const cli::Args&) -> Err {
    // The values are copied when the command runs, after the flags are parsed.
    opts->GraphqlRootField = Taken(flags->GraphqlRootField);
    opts->FromGraphqlRootField = Taken(flags->FromGraphqlRootField);
    opts->GraphqlTypeName = Taken(flags->GraphqlTypeName);
    opts->FromGraphqlTypeName = Taken(flags->FromGraphqlTypeName);
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runRenameGraphqlPrefixes(*opts);
  };
  return cmd;
}

Err runRenameGraphqlPrefixes(const RenameGraphqlPrefixesOptions& opts) {
  const std::string& op = opts.Run.Op;
  auto projectDir = opts.Lookups.GetProjectDir("");
  if (!projectDir) return E(op, projectDir.error());
  // The config is read, and its metadata and it rewritten, under the
  // project's lock: another run changing the project fails this one at once.
  if (Err err = fsutil::HoldProjectLock(*projectDir)) return E(op, err);
  auto configPath = opts.Lookups.GetSubgraphConfigPath(opts.Subgraph, opts.ContextName, opts.CI);
  // Errors in finding or reading the config are wrapped with the --subgraph value. A read with no
  // document and no error counts as not found.
  if (!configPath) return E(op, messages::SubgraphConfigErr(configPath.error(), opts.Subgraph));
  auto [doc, readErr] = configdoc::ReadSubgraph(*configPath);
  if (readErr || !doc) return E(op, messages::SubgraphConfigErr(readErr ? readErr : messages::ErrSubgraphConfigNotFound, opts.Subgraph));

  // A from-prefix alone is refused. For example, --from-graphql-root-field app_ without
  // --graphql-root-field fails here, after the config has been read.
  if (opts.FromGraphqlRootField.IsSet && !opts.GraphqlRootField.IsSet)
    return E(op, NewError("graphql-root-field must be set if from-graphql-root-field is set"));
  if (opts.FromGraphqlTypeName.IsSet && !opts.GraphqlTypeName.IsSet)
    return E(op, NewError("graphql-type-name must be set if from-graphql-type-name is set"));

  // A kind counts as requested when either of its two flags is set.
  const bool rootField = opts.GraphqlRootField.IsSet || opts.FromGraphqlRootField.IsSet;
  const bool typeName = opts.GraphqlTypeName.IsSet || opts.FromGraphqlTypeName.IsSet;
  {
    // Only whether each flag was set is logged, not its value.
    auto line = opts.Run.Logger->Debug();
    line.Str("project_dir", *projectDir).Str("subgraph", *configPath);
    if (rootField)
      line.Bool("from-graphql-root-field", opts.FromGraphqlRootField.IsSet)
          .Bool("graphql-root-field", opts.GraphqlRootField.IsSet);
    if (typeName)
      line.Bool("from-graphql-type-name", opts.FromGraphqlTypeName.IsSet)
          .Bool("graphql-type-name", opts.GraphqlTypeName.IsSet);
    line.Msg("calling pemrith cli");
  }

  // The new subgraph config is made and tried before the tool runs, so that
  // a config that cannot be written stops the run before any metadata
  // changes; it is written with the tool's files.
  std::string newConfig;
  bool leftAlone = false;  // a link leads the config out of the project
  if (!opts.NoUpdateSubgraphConfig) {
    auto& generator = doc->Val.Definition.Val.Generator.Val;
    // Only the requested kinds are changed; the other prefix stays as it is in the file.
    if (rootField) generator.GraphqlRootFieldPrefix = types::SrcInfoPtr(opts.GraphqlRootField.Value);
    if (typeName) generator.GraphqlTypeNamePrefix = types::SrcInfoPtr(opts.GraphqlTypeName.Value);
    auto text = types::MarshalYAML(doc->Val, 4);
    if (!text) return E(op, Errorf("unable to marshal subgraph config: %w", text.error()));
    newConfig = std::move(*text);
    // The trial writer is never committed. Staging into it checks that the config can be written
    // and reports a link leading out of the project.
    fsutil::StagedWriter trial(*projectDir);  // discarded at once
    if (Err err = trial.Stage(*configPath, newConfig)) return E(op, Errorf("unable to write subgraph config: %w", err));
    // A skipped config is remembered so that the hook leaves it alone.
    leftAlone = !trial.Skipped().empty();
    for (const auto& s : trial.Skipped())
      opts.Run.Logger->Warn().Msgf("Left %s alone: a symbolic link leads out of the project to %s", s.Path, s.LeadsTo);
  }

  // Once the tool's commit has begun, the config follows the metadata
  // whatever ends the run: the two are one change.
  pemrith::Call call = MetadataToolCall(opts.Run, *projectDir);
  // This starts true when the config is not to be updated, so neither the hook nor the fallback
  // write runs.
  bool configDone = opts.NoUpdateSubgraphConfig;
  if (!configDone) {
    // The hook captures this function's locals by reference. It runs inside the tool call below,
    // while they are alive.
    call.AfterCommit = [&]() -> Err {
      // The flag is set before the write, so a failing write is not attempted again by the
      // fallback below.
      configDone = true;
      opts.Run.Logger->Debug().Msg("Updating subgraph config with new prefixes");
      if (leftAlone) return nullptr;
      if (Err err = fsutil::RestoreFileAtomic(*configPath, newConfig)) {
        return Errorf("unable to write subgraph config: %w", err);
      }
      return nullptr;
    };
  }
  if (Err err = pemrith::RenameGraphqlPrefixes(call, {.SubgraphConfigPath = *configPath,
                                                      .FromGraphqlRootField = opts.FromGraphqlRootField.Value,
                                                      .GraphqlRootField = opts.GraphqlRootField.Value,
                                                      .FromGraphqlTypeName = opts.FromGraphqlTypeName.Value,
                                                      .GraphqlTypeName = opts.GraphqlTypeName.Value}))
    return E(op, err);

  // The tool changed no file: the config is written on its own.
  if (configDone) return nullptr;
  opts.Run.Logger->Debug().Msg("Updating subgraph config with new prefixes");
  // The fallback stages the config in a fresh writer and commits it. A staging error skips the
  // commit, and either error is returned wrapped.
  fsutil::StagedWriter config(*projectDir);
  Err err = config.Stage(*configPath, newConfig);
  if (!err) err = config.Commit();
  if (err) return E(op, Errorf("unable to write subgraph config: %w", err));
  return nullptr;
}

}  // namespace qox::commands::codemod
