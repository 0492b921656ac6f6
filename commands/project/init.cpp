/*
 * Implements `project init`. runInit reads the supergraph config and confirms it unless prompts
 * are off. It finds the project root and, for non-CI runs, takes the project lock and checks that
 * the context has no project or cloud env file yet. It then either looks up the --with-project
 * project, or reads the subgraph names and creates a project plus any missing subgraphs. After
 * that it writes the cloud env file from a source env file, records the project, the env file and
 * the self-hosted flag in the context, and prints the result with a hint.
 */
#include "commands/project/init.h"

#include <map>
#include <ostream>

#include "commands/common/flags.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/project/init.h"
#include "pkg/projectdir/context.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/types/value.h"

namespace qox::commands::project {

namespace initpkg = ::qox::project;

namespace {

// Shown when the context already holds a project or a cloud env file, pointing to a fresh context
// or a separate project creation.
constexpr const char* kNewContextHint =
    "Create a new context: qox context create-context <context-name> OR use: qox project create";

// The variables the cloud env file gets, and whether there is a source for it.
struct CloudEnv {
  // Write stays false when neither --from-env-file nor the context names a source env file; then
  // no env file is written and no cloudEnvFile key is set.
  bool Write = false;
  std::map<std::string, std::string> Vars;
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdInit(qox::context::ExecutionContext& ec,
                                         std::function<Err(const InitOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<InitOptions>();
  cmd->Use = "init [project-name]";
  cmd->Short =
      "Configure the local directory to use a Trelvo QOX project, creating a QOX project and subgraphs as necessary";
  cmd->Example = commands::GetExamples({
      {"Initialize a new Trelvo QOX project (with an auto-generated name) with subgraphs based on your local directory",
       "qox project init"},
      {"Configure the local directory to use an existing Trelvo QOX project creating subgraphs on the QOX project as "
       "necessary",
       "qox project init --with-project myproject"},
  });
  cmd->Args = commands::MaximumNArgs(1, "project-name");
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  (void)commands::AddSupergraphFlag(*cmd, &opts->Supergraph);
  cmd->Flags().StringVar(&opts->WithProject, "with-project", "",
                         "Use an existing project instead of creating a new one");
  // The name is joined onto the project root rather than the working directory.
  cmd->Flags().StringVar(&opts->EnvFileName, "env-file-name", ".env.cloud",
                         "Env file to be created and added to context as cloudEnvFile");
  cmd->Flags().StringVar(&opts->FromEnvFile, "from-env-file", "", "Env file to initialize the cloudEnvFile from");
  cmd->Flags().Var(&opts->DataPlaneID, "data-plane-id", "The QOX instance where the Project should be hosted");
  cmd->Flags().StringVar(&opts->Plan, "plan", "", "QOX Project plan");
  cmd->MarkFlagsMutuallyExclusive({"data-plane-id", "plan"});
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args.empty() ? "" : args[0];
    // Changed is true only when --context was typed, so the closing hint repeats --context only
    // then, even if the typed value equals the default.
    opts->ContextGiven = c.Flags().Changed("context");
    opts->NoPrompt = ec.Settings.NoPrompt;
    opts->Run = MakeRunParts(ec, c);
    // The lambda captures ec by reference; ec must outlive every call to Getwd.
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runInit(*opts);
  };
  return cmd;
}

Err runInit(const InitOptions& opts) {
  const RunParts& run = opts.Run;
  const log::Logger& logger = *run.Logger;
  auto fail = [&](const Err& err) { return interror::E(run.Op, err); };

  auto read = opts.Lookups.GetSupergraphConfig(opts.Supergraph, opts.ContextName, opts.CI);
  // A failure to read the supergraph config is wrapped by SuperGraphConfigErr with an empty second
  // argument and returned under the run's op.
  if (!read) return fail(messages::SuperGraphConfigErr(read.error(), ""));
  configdoc::SupergraphDoc supergraph = std::move(*read);
  const std::string supergraphPath = supergraph.FilePath.value_or("");

  if (!opts.NoPrompt) {
    // proceed is an error or a yes/no answer: an error fails the run, and a no returns success
    // with nothing changed. opts.Supergraph.empty() tells the prompt that the config came from the
    // context rather than from the flag.
    auto proceed = cmdprompter::ConfirmSupergraphConfig(supergraphPath, "cloud", opts.Supergraph.empty(), logger);
    if (!proceed) return fail(proceed.error());
    if (!*proceed) return {};
  }

  SpinnerScope spin(run);

  // The project root is searched for from the supergraph file's directory; an absent FilePath
  // searches from an empty directory name.
  auto [root, rootErr] = projectdir::FindFullyQualifiedProjectDir(projectdir::Dir(supergraphPath));
  if (rootErr) return fail(rootErr);
  // The context is read, and written once the project exists, under the
  // project's lock: another run changing the project fails this one at once,
  // before anything is asked of the control plane, and no run sets the
  // context between this one's check and its write. A CI run writes no
  // context: it takes the lock once it knows it writes an env file, also
  // before any request.
  if (!opts.CI) {
    if (Err err = fsutil::HoldProjectLock(root)) return fail(err);
    auto store = projectdir::GetProjectContext(root, opts.Getwd);
    if (!store) return fail(Errorf("Unable to read context: %w", store.error()));
    // The store is switched to --context before the checks, so the keys checked are those of the
    // context that will be written later.
    if (Err err = store->OverrideCurrentContext(opts.ContextName)) {
      return fail(Errorf("Unable to use context %q: %w", opts.ContextName, err));
    }
    // Either key already present stops the run before any request, with the hint on stderr.
    if (auto project = store->Get(projectdir::kKeyProject)) {
      spin.Stop();
      hints::WriteHint(*run.ErrOut, kNewContextHint);
      return fail(Errorf("Project already set as %q in the context", *project));
    }
    if (auto cloudEnv = store->Get(projectdir::kKeyCloudEnvFile)) {
      spin.Stop();
      hints::WriteHint(*run.ErrOut, kNewContextHint);
      return fail(Errorf("CloudEnvFile already set as %q in the context.", *cloudEnv));
    }
  }

  const std::string cloudEnvPath = fsutil::JoinClean(root, opts.EnvFileName);
  // An existing cloud env file stops the run rather than being overwritten, and this check runs
  // before any project is created.
  if (initpkg::EnvFileExists(cloudEnvPath)) {
    return fail(Errorf("env file with name %q already exists. Specify an env file name to be created with the \"--%s\" flag",
                       opts.EnvFileName, "env-file-name"));
  }

  // The source env file and what of it goes to the cloud env file.
  auto prepareEnv = [&]() -> Result<CloudEnv> {
    // --from-env-file wins; otherwise the first local env file of the context is used; when there
    // is none, an empty CloudEnv means nothing is written.
    std::string source = opts.FromEnvFile;
    if (source.empty()) {
      auto files = opts.Lookups.GetEnvFiles({}, ctxutils::LocalEnvFile, opts.ContextName, opts.CI, "");
      if (!files) return Fail(files.error());
      if (!files->empty()) source = files->front();
    }
    if (source.empty()) return CloudEnv{};
    if (Err err = fsutil::HoldProjectLock(root)) return Fail(err);
    auto wd = opts.Getwd();
    if (!wd) return Fail(wd.error());
    // The variables are parsed from the source relative to the working directory and filtered
    // against the supergraph config.
    auto vars = initpkg::GetParsedAndFilteredCloudEnvVars(*wd, source, opts.ContextName, opts.CI, supergraph, logger);
    if (!vars) return Fail(vars.error());
    return CloudEnv{.Write = true, .Vars = std::move(*vars)};
  };

  std::string projectName;
  std::optional<std::vector<std::string>> subgraphs;
  Result<CloudEnv> cloudEnv;
  // With --with-project no subgraphs are created and subgraphs stays empty, so the output lists
  // none. The env is prepared only after the project is found.
  if (!opts.WithProject.empty()) {
    auto [resp, err] = gql::DescribeProject(*run.Context, *run.Client, opts.WithProject);
    if (err) return fail(messages::SanitizeApiErr(err, opts.WithProject));
    // Zero or several matches are both reported as not found.
    if (resp.GetQox_projects().size() != 1) {
      return fail(Errorf("Project %q not found on Trelvo QOX", opts.WithProject));
    }
    // The name is taken from the response rather than from the flag.
    projectName = resp.GetQox_projects().front().GetName();
    cloudEnv = prepareEnv();
    if (!cloudEnv) return fail(cloudEnv.error());
  } else {
    // Everything local is read before the project exists, so that a bad file
    // leaves no project behind that the next run would not know.
    auto names = initpkg::GetSubgraphNames(supergraph, logger);
    if (!names) return fail(names.error());
    cloudEnv = prepareEnv();
    if (!cloudEnv) return fail(cloudEnv.error());

    gql::Maybe<uuid::UUID> qoxID;
    // As in `project create`, the data-plane id is sent only when the flag was set.
    if (opts.DataPlaneID.Value) qoxID = gql::Some(uuid::UUID(opts.DataPlaneID.Value->bytes));
    auto [resp, err] = gql::CreateProject(*run.Context, *run.Client, qoxID, gql::SomeOrNone(opts.Plan),
                                          gql::SomeOrNone(opts.Name));
    if (err) return fail(messages::SanitizeApiErr(err, ""));
    auto [created, missing] = resp.GetQoxCreateProjectV2().Expect("Invalid Project creation response");
    if (missing) return fail(missing);
    projectName = created.GetName();
    logger.Info().Msgf("Project %q created on Trelvo QOX successfully", projectName);

    // Each subgraph name is checked with its own request: an existing subgraph is only logged at
    // debug level, and a missing one is created.
    for (const std::string& name : *names) {
      auto [found, findErr] = gql::DescribeSubgraph(*run.Context, *run.Client, projectName, name);
      if (findErr) {
        // The sanitized API message is embedded quoted, not wrapped, so the original error is not
        // kept in the chain.
        return fail(Errorf("error fetching Subgraph %s for Project %s: %q", name, projectName,
                           messages::SanitizeApiErr(findErr, projectName).Message()));
      }
      if (!found.GetQox_subgraph().empty()) {
        logger.Debug().Msgf("Using existing Subgraph %q on Project %q", name, projectName);
        continue;
      }
      auto [made, makeErr] = gql::CreateSubgraph(*run.Context, *run.Client, name, projectName, {});
      if (makeErr) return fail(messages::SanitizeApiErr(makeErr, projectName));
      logger.Info().Msgf("Subgraph %q created on Project %q successfully", name, projectName);
    }
    // Only the create path fills subgraphs, so only it shows them in the output.
    subgraphs = std::move(*names);
  }

  run.AddPayload("project_name", projectName);

  // The env file is written before the context is updated, so the cloudEnvFile key names a file
  // that already exists.
  if (cloudEnv->Write) {
    std::vector<env::EnvUpdate> updates;
    // Vars is a std::map, so the updates are applied in key order.
    for (const auto& [name, value] : cloudEnv->Vars) updates.push_back(env::EnvUpdate::Set(name, value));
    if (Err err = env::UpdateEnvFile(cloudEnvPath, updates)) return fail(err);
    logger.Info().Msgf("env file %q created successfully", opts.EnvFileName);
  }

  if (!opts.CI) {
    // Each call writes one key into the --context context of the project at root.
    auto set = [&](const char* key, const types::Value& value) {
      return projectdir::SetInProjectContext(root, opts.ContextName, key, opts.Getwd, value);
    };
    if (Err err = set(projectdir::kKeyProject, types::Value(projectName))) return fail(err);
    logger.Info().Msgf("Project %q set in context", projectName);
    if (cloudEnv->Write) {
      // The context stores the full joined path, while the log line shows only the name as typed.
      if (Err err = set(projectdir::kKeyCloudEnvFile, types::Value(cloudEnvPath))) return fail(err);
      logger.Info().Msgf("CloudEnvFile set as %q in context", opts.EnvFileName);
    }
    // The project kind is queried after the project and env-file keys are written; a failure here
    // returns an error with those keys already set.
    auto [kind, kindErr] = gql::QoxProjectKind(*run.Context, *run.Client, projectName);
    if (kindErr) return fail(messages::SanitizeApiErr(kindErr, projectName));
    const auto& projects = kind.GetQox_projects();
    if (projects.size() != 1) {
      return fail(Errorf("Failed to fetch project details: Expected 1 project with name %q but received %d",
                         projectName, projects.size()));
    }
    // The self-hosted key is set only when the kind matches the self-hosted enum; for other kinds
    // the key is left untouched.
    if (projects.front().GetPrivate_qox().GetQox_kind().String() == gql::Qox_qox_enumSelfHosted.String()) {
      if (Err err = set(projectdir::kKeySelfHostedDataPlane, types::Value(true))) return fail(err);
    }
  }

  spin.Stop();
  // Subgraphs is empty on the --with-project path, so JSON and YAML output reflect that no
  // subgraphs were created.
  const initpkg::InitOutput output{.Project = projectName, .Subgraphs = subgraphs};
  const output::Kind format = run.OutFormat.AnyCase();
  if (format == output::Kind::Json || format == output::Kind::Yaml) {
    auto text = format == output::Kind::Json ? initpkg::InitOutputJSON(output) : initpkg::InitOutputYAML(output);
    if (!text) return fail(Errorf("Invalid project init response: %w", text.error()));
    *run.Out << *text << "\n";
  } else {
    if (format != output::Kind::Table) logger.Error().Msg("Invalid output format, defaulting to table");
    // An empty subgraph list is passed when none were created.
    initpkg::RenderInitProjectTable(*run.Out, projectName, subgraphs.value_or(std::vector<std::string>{}));
  }
  run.Out->flush();

  std::string hint = "Create a SupergraphBuild on the QOX project: qox supergraph build create";
  // --context is added to the hint only when it was typed, so the suggested command targets the
  // same context.
  if (opts.ContextGiven) hint = hints::AddFlagsToHint(hint, {{"context", opts.ContextName}});
  hints::WriteHint(*run.ErrOut, hint);
  return {};
}

}  // namespace qox::commands::project
