// What the commands of the `supergraph build` and `subgraph build` groups
// share: the project and self-hosted lookups of a run, printing a record as
// JSON or YAML, and the checks of a build details query.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/common/run_parts.h"
#include "pkg/context/ctxutils/lookups.h"
#include "pkg/errs/errs.h"

namespace qox::httpclient {
class HttpClient;
}
namespace qox::metadata {
struct V2Metadata;
}
namespace qox::supergraph {
struct BuildErrorRun;
}

namespace qox::commands::supergraph::build {


// Where a build command takes its project and data-plane kind from.
struct ProjectLookup {
  std::string Project;  // --project, as typed
  std::string ContextName;  // --context
  bool CI = false;      // --ci: the project context is not read
  bool SelfHosted = false;     // --self-hosted-data-plane
  bool SelfHostedSet = false;  // ... given on the command line

  // The project of the selected context (unless --ci); the flag when given,
  // else the selected context's selfHostedDataPlane.
  ctxutils::Lookups Lookups;

  Result<bool> IsSelfHosted() const {
    return Lookups.GetIsSelfHosted(SelfHosted, SelfHostedSet, "", ContextName, CI);
  }
};

// --project/-p, --context/-c and --ci (which exclude each other) and, when
// asked, --self-hosted-data-plane, bound to l.
void AddLookupFlags(cli::Command& cmd, ProjectLookup& l, bool selfHosted = false);

// Fills in the parts of the run of cmd and binds the lookups of l to it
// (SelfHostedSet is read from cmd's flags).
void BindRun(qox::context::ExecutionContext& ec, cli::Command& cmd, RunParts& run, ProjectLookup& l);

// The flags and the run of a build group's `get [<version>]` (Opts has
// Version, Lookup and Run): the lookup flags; the version argument, the
// parts of the run and the lookups taken in, then runF (else run) called.
template <class Opts>
void BindGetCmd(qox::context::ExecutionContext& ec, cli::Command& cmd, std::shared_ptr<Opts> opts,
                std::function<Err(const Opts&)> runF, Err (*run)(const Opts&)) {
  AddLookupFlags(cmd, opts->Lookup);
  cmd.RunE = [&ec, opts, runF, run](cli::Command& c, const cli::Args& args) -> Err {
    opts->Version = args.empty() ? "" : args[0];
    BindRun(ec, c, opts->Run, opts->Lookup);
    return runF ? runF(*opts) : run(*opts);
  };
}

// --project when not empty (unchanged, blanks included), else the selected
// context's project; ProjectNameMissingErr under op when there is none.
Result<std::string> ResolveProject(const ProjectLookup& l, const std::string& op);

// The json and yaml output formats of a get command: print(asJSON) run, its
// failure "Invalid <what> get response: %w" under run's op; nullopt for the
// other formats, which the command prints itself.
std::optional<Err> PrintGetRecord(const RunParts& run, const std::string& what,
                                  const std::function<Err(bool asJSON)>& print);

// The answer of a build details query: "Get <what> failed: %w" for a failed
// request (sanitized), "Could not find <what> information." when it found no
// build, "Invalid get <what> response." when more than one, each under op;
// nullptr for one.
Err CheckBuildDetails(const Err& err, std::size_t found, const std::string& what, const std::string& op);

// The observability host name that a self-hosted apply hands back as a
// control-plane key (standard padded base64); "Error decoding control plane
// key into observability hostname: %w" when it is not base64.
Result<std::string> DecodeControlPlaneKey(const std::string& key);

// What the cloud build commands (`subgraph build create`, `supergraph build
// create`) take besides their config: flags and the parts of the run.
struct CloudBuildOptions {
  std::string Project;                     // --project: the context's project when empty
  std::string Description;                 // --description: sent also when empty
  std::vector<std::string> EnvVars;        // --env key=val
  std::vector<std::string> EnvFiles;       // --env-file: the context's cloud env file when none
  std::string ContextName;                 // --context
  bool CI = false;                         // --ci: the project context is not read
  bool NoBuildConnectors = false;          // --no-build-connectors
  bool UpdateConnectorLinkSchema = false;  // --update-connector-link-schema
  std::string TargetEnvFile;               // --target-env-file
  bool SelfHosted = false;                 // --self-hosted-data-plane
  bool SelfHostedSet = false;              // ... given on the command line

  RunParts Run;
  std::shared_ptr<const gql::Client> ZyvClient;
  std::shared_ptr<const httpclient::HttpClient> HttpClient;  // the control plane's, for connector uploads
  // What a failed build's error mapping reports with.
  std::shared_ptr<const qox::supergraph::BuildErrorRun> BuildErrors;
  // The config of the flag, else of the selected context; the project, the
  // data plane, the cloud env files and the target env file.
  ctxutils::Lookups Lookups;
};

// Fills in the parts of the run of cmd, SelfHostedSet, the clients, the
// error mapping and the lookups.
void BindCloudBuildRun(qox::context::ExecutionContext& ec, cli::Command& cmd, CloudBuildOptions& opts);

// The project of a cloud build of the config at configPath and whether its
// data plane is self-hosted: ProjectNameMissingErr under the run's op when
// there is no project, the self-hosted lookup's failure under it.
struct CloudBuildTarget {
  std::string Project;
  bool SelfHosted = false;
};
Result<CloudBuildTarget> ResolveCloudBuildTarget(const CloudBuildOptions& opts, const std::string& configPath);

// --env-file, else the context's cloud env file; "Unable to parse env files:
// %w" under the run's op.
Result<std::vector<std::string>> CloudBuildEnvFiles(const CloudBuildOptions& opts, const std::string& configPath);

// The connector step's flags of the create commands, in this order:
// --no-build-connectors (with its help text), --update-connector-link-schema
// and --target-env-file.
void AddConnectorBuildFlags(cli::Command& cmd, bool* noBuild, bool* updateSchema, std::string* targetEnvFile,
                            const std::string& noBuildHelp);
// Refuses --no-build-connectors with --update-connector-link-schema or
// --target-env-file, and --self-hosted-data-plane with --no-build-connectors
// or --target-env-file. After every flag is registered.
void MarkConnectorBuildFlagsExclusive(cli::Command& cmd);

// The env file that a cloud build's connector step writes the connector
// URLs to: --target-env-file, else the context's cloud env file; "" when
// neither names one.
Result<std::string> ConnectorTargetEnvFile(const CloudBuildOptions& opts, const std::string& configPath);

// A failed build's error pointed at the failing ".vqd" value where the build
// service names one (with mapRun, else with logger and errOut alone), its
// hint printed on errOut.
Err MapBuildError(const qox::supergraph::BuildErrorRun* mapRun, const log::Logger& logger, std::ostream* errOut,
                  const Err& err, const metadata::V2Metadata& md);

// Logs each warning that has a text (unless logged is set: they were logged
// already), then prints the upgrade hints for them on errOut.
void ShowBuildWarnings(const log::Logger& logger, std::ostream& errOut, const std::vector<std::string>& warnings,
                       bool logged = false);

}  // namespace qox::commands::supergraph::build
