/*
 * Adds a connector from the connector hub. NewCmdInit binds the flags to one shared InitOptions,
 * checks the arguments, and in RunE fills in the run parts, clients, working directory and lookups
 * before calling runInit. runInit validates the port and loads the project directory and subgraph
 * config unless --dir is given. In interactive mode it asks for whatever is missing: the hub
 * connector (from listAvailableHubConnectors), the name, the port and the package's env vars. It
 * then makes the compose path absolute, picks the target env file, passes everything to pkg::Init
 * and prints hints.
 */
#include "commands/connector/init.h"

#include <algorithm>
#include <random>
#include <set>

#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "commands/common/run_parts.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/connector/init.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/gql/client.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/hints/hints.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/messages/messages.h"
#include "pkg/settings/settings.h"
#include "pkg/spinner/spinner.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::commands::connector {

namespace pkg = ::qox::connector;
using interror::E;

namespace {

// The ids the hub list shows first, in this order; the rest come after them.
const std::vector<std::string> kHubPriority = {"trelvo/postgres", "trelvo/nodejs", "trelvo/mongodb", "trelvo/graphql",
                                               "trelvo/openapi",  "trelvo/python", "trelvo"};

// The first matching prefix wins. "trelvo/postgres-x" gives 0, "trelvo/foo" falls to the catch-all
// "trelvo" at 6, and "acme/x" gives 7, after all of them.
size_t HubPriority(const std::string& id) {
  for (size_t i = 0; i < kHubPriority.size(); ++i)
    if (id.starts_with(kHubPriority[i])) return i;
  return kHubPriority.size();
}

// A port from 4000 to 9999 inclusive, offered as the prompt's default.
std::string RandomPort() {
  std::random_device rd;
  std::uniform_int_distribution<int> dist(0, 5999);
  return std::to_string(4000 + dist(rd));
}

// The answers for the package's env vars, asked one by one; none for the
// variables init sets itself.
Result<std::map<std::string, std::string>> getConnectorEnvVars(const InitOptions& opts, const pkg::HubConnector& hub,
                                                               const std::string& port) {
  // The package is downloaded to read its metadata, and each failing step gets its own message.
  auto package = pkg::FetchHubPackage(hub, *opts.HTTPClient, *opts.Run.Logger, *opts.Run.Context,
                                       {.Fetch = "error fetching connector definition: %w",
                                        .Read = "error fetching connector definition: %w",
                                        .Metadata = "error getting connector metadata: %w"});
  if (!package) return Fail(package.error());
  const auto& metadata = package->Metadata;
  std::map<std::string, std::string> answers;
  // The intro line is printed only when the package declares variables.
  if (!metadata.SupportedEnvironmentVariables.empty()) {
    *opts.Run.ErrOut << "Provide the env vars for the connector. Press enter to use the default value or if no default "
                    "is available, then nil value\n";
  }
  // Only the port is known here, so the other inputs are passed empty. Names in the result are
  // skipped rather than asked.
  const auto reserved = pkg::reservedEnvVars("", "", port, "", metadata);
  for (const auto& v : metadata.SupportedEnvironmentVariables) {
    const auto& def = v.Val;
    if (reserved.contains(def.Name)) continue;
    auto answer = cmdprompter::GetInputPromptWithDefault(Sprintf("%s (%s)", def.Name, def.Description),
                                                         def.DefaultValue.value_or(""));
    if (!answer) return Fail(answer.error());
    // An empty answer adds no entry to the map.
    if (!answer->empty()) answers[def.Name] = *answer;
  }
  return answers;
}

}  // namespace

Result<std::vector<std::string>> listAvailableHubConnectors(const runctx::Context& ctx, const gql::Client& client) {
  auto [resp, err] = gql::GetAllAvailableConnectors(ctx, client);
  if (err) return Fail(Errorf("error fetching connector list: %w", messages::SanitizeApiErr(err, "")));
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // The registry lists versions, so one namespace/name can appear many times; only its first
  // occurrence is kept.
  for (const auto& c : resp.GetConnector_hub_registry_connector_version()) {
    std::string id = Sprintf("%s/%s", c.Namespace, c.Name);
    if (seen.insert(id).second) ids.push_back(id);
  }
  // Ordered by HubPriority, then by name. acme/a, trelvo/nodejs and trelvo/postgres come out as
  // trelvo/postgres, trelvo/nodejs, acme/a.
  std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    size_t pa = HubPriority(a), pb = HubPriority(b);
    return pa != pb ? pa < pb : a < b;
  });
  return ids;
}

std::unique_ptr<cli::Command> NewCmdInit(qox::context::ExecutionContext& ec,
                                         std::function<Err(const InitOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<InitOptions>();
  cmd->Use = Sprintf("init [%s] --%s <connector-type>", "connector-name", "hub-connector");
  cmd->Short = "Add a new Connector";
  cmd->Example = commands::GetExamples({
      {"Initialize a Connector interactively in a step by step manner", "qox connector init -i"},
      {"Initialize a Postgres Connector \"mydb\" in the Subgraph \"app\"",
       "qox connector init mydb --subgraph ./app/subgraph.yaml --hub-connector trelvo/postgres"},
      {"Initialize a Postgres Connector \"mydb\" inside the directory ./connector",
       "qox connector init mydb --dir ./connector --hub-connector trelvo/postgres"},
      {"Initialize a NodeJS Connector \"mylambda\" in the Subgraph \"app\" on port 8765",
       "qox connector init mylambda --subgraph ./app/subgraph.yaml  --hub-connector trelvo/nodejs --configure-port 8765 "},
  });
  cmd->Flags().StringVar(&opts->Subgraph, "subgraph", "", "Subgraph to initialize the Connector in");
  cmd->Flags().StringVar(&opts->Dir, "dir", "", "Directory to initialize the Connector");
  (void)cmd->MarkFlagDirname("dir");
  cmd->Flags().StringVar(&opts->HubConnector, "hub-connector", "",
                         "Name and version of Connector in Trelvo Connector Hub. ref: " + settings::ConnectorHubURL());
  cmd->Flags().StringVar(&opts->ConfigurePort, "configure-port", "",
                         "Initialize the connector with an already configured port");
  cmd->Flags().StringVar(&opts->AddToComposeFile, "add-to-compose-file", "",
                         "The compose file to include the generated connector compose file");
  (void)cmd->MarkFlagDirname("add-to-compose-file");
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->Flags().StringVar(&opts->TargetEnvFile, "target-env-file", "", "Path to the environment file");
  cmd->Flags().BoolVar(&opts->NoLink, "no-link", false, "Do not create a ConnectorLink");
  cmd->Flags().BoolVarP(&opts->Interactive, "interactive", "i", false, "Interactive mode");
  cmd->MarkFlagsMutuallyExclusive({"subgraph", "dir"});
  // Interactive mode accepts any arguments, and runInit then asks for a name unless exactly one is
  // given. Otherwise --hub-connector requires exactly one name, and without that flag the call
  // fails.
  cmd->Args = [opts](cli::Command& c, const cli::Args& args) -> Err {
    if (opts->Interactive) return nullptr;
    if (!opts->HubConnector.empty()) return commands::ExactOneArg("connector-name")(c, args);
    return Errorf("Either use -%s flag or provide --%s flag; usage: \"qox connector init -i\" OR \"qox connector init "
                  "<connector-name> --hub-connector <connector-type>\"",
                  "i", "hub-connector");
  };
  cmd->PreRunE = LoginCheck(ec, "PreRunE");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Args = args;
    // Only flags set on the command line are repeated in the final introspect hint.
    opts->SubgraphSet = c.Flags().Changed("subgraph");
    opts->ContextSet = c.Flags().Changed("context");
    opts->Run = MakeRunParts(ec, c);
    opts->Client = ec.Clients.ZyvClient;
    opts->HTTPClient = ec.Clients.NoAuthHTTPClient;
    // ec is captured by reference, so the working directory is read at the moment the run asks for
    // it.
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runInit(*opts);
  };
  return cmd;
}

Err runInit(const InitOptions& opts) {
  auto fail = [&](const Err& err) { return E(opts.Run.Op, err); };
  // The port is checked before anything is read or fetched.
  if (!opts.ConfigurePort.empty()) {
    if (Err err = pkg::ValidatePort(opts.ConfigurePort)) return fail(err);
  }

  std::string projectDir;
  std::optional<configdoc::SubgraphDoc> subgraph;
  // Without --dir, the command must run inside a project and the subgraph config must load. With
  // --dir neither is looked up, and subgraph stays empty.
  if (opts.Dir.empty()) {
    auto dir = opts.Lookups.GetProjectDir("");
    if (!dir) {
      return fail(Errorf("No project directory found. Set the current directory to a project directory or alternatively "
                         "specify the \"--%s\" flag to initialize a connector outside of a project.",
                         "dir"));
    }
    projectDir = *dir;
    configdoc::SubgraphDoc doc;
    if (Err err = ctxutils::TakeDoc(opts.Lookups.GetSubgraphConfig(opts.Subgraph, opts.ContextName, opts.CI), doc,
                                    NewError("no subgraph config"))) {
      return fail(messages::SubgraphConfigErr(err, opts.Subgraph));
    }
    subgraph = std::move(doc);
  }

  // Outside interactive mode, the Args check guarantees one name; in interactive mode, any other
  // count leads to the prompt below.
  std::string name = opts.Args.size() == 1 ? opts.Args[0] : "";
  std::string hubText = opts.HubConnector;
  std::string port = opts.ConfigurePort;
  std::string composeFile = opts.AddToComposeFile;
  std::optional<std::map<std::string, std::string>> answers;
  if (opts.Interactive) {
    // The hub list is fetched only when --hub-connector is not given.
    if (hubText.empty()) {
      auto ids = listAvailableHubConnectors(*opts.Run.Context, *opts.Client);
      if (!ids) return fail(Errorf("unable to fetch connector list: %w", ids.error()));
      auto picked = cmdprompter::GetSelectPrompt("Hub Connector", *ids);
      if (!picked) return fail(picked.error());
      hubText = *picked;
    }
    auto hub = pkg::GetParsedHubConnector(*opts.Run.Context, hubText, *opts.Client);
    if (!hub) return fail(hub.error());
    if (opts.Args.size() != 1) {
      // The default name is "my" plus the hub name with '-' replaced by '_', so "foo-bar" suggests
      // "myfoo_bar".
      std::string suggested = "my" + hub->Name;
      std::replace(suggested.begin(), suggested.end(), '-', '_');
      auto answer = cmdprompter::GetInputPromptWithDefault("Connector Name", suggested);
      if (!answer) return fail(answer.error());
      name = *answer;
    }
    if (port.empty()) {
      auto answer = cmdprompter::GetInputPromptWithDefault("Connector Port", RandomPort());
      if (!answer) return fail(answer.error());
      port = *answer;
    }
    auto envVars = getConnectorEnvVars(opts, *hub, port);
    if (!envVars) return fail(envVars.error());
    answers = std::move(*envVars);
    // In interactive mode the compose file defaults to the project's compose.yaml. With --dir it
    // defaults to compose.yaml in the working directory, made absolute below.
    if (composeFile.empty()) composeFile = opts.Dir.empty() ? fsutil::JoinClean(projectDir, "compose.yaml") : "compose.yaml";
  }

  // The spinner starts only after every prompt has been answered.
  SpinnerScope spin(opts.Run);

  // Checked here so that a name typed at the prompt is validated too.
  if (Err err = commands::ValidateName(name)) return fail(err);

  // A path not starting with '/' is joined to the working directory.
  if (!composeFile.empty() && composeFile.front() != '/') {
    auto wd = opts.Getwd();
    if (!wd) return fail(Errorf("Unable to calculate absolute path to %q: %w", composeFile, wd.error()));
    composeFile = fsutil::JoinClean(*wd, composeFile);
  }

  std::string targetEnvFile = opts.TargetEnvFile;
  // Without --target-env-file, the first of the context's local env files is used; if none is
  // found, the check below fails.
  if (targetEnvFile.empty()) {
    auto files = opts.Lookups.GetEnvFiles({}, ctxutils::LocalEnvFile, opts.ContextName, opts.CI, "");
    if (!files) return fail(files.error());
    if (!files->empty()) targetEnvFile = files->front();
  }
  if (targetEnvFile.empty()) return fail(NewError("target env file not specified"));

  // AddPayload may be unset, in which case the hub connector is not recorded.
  if (opts.Run.AddPayload) opts.Run.AddPayload("hub-connector", hubText);

  // PreferConfigEnvFile is true only when the env file was not named by flag. EnvVars stays unset
  // outside interactive mode.
  auto result = pkg::Init(pkg::InitOpts{
      .Name = name,
      .Dir = opts.Dir,
      .Subgraph = subgraph,
      .HubConnector = hubText,
      .AddToComposeFile = composeFile,
      .Context = *opts.Run.Context,
      .Client = opts.Client,
      .HTTPClient = opts.HTTPClient,
      .Logger = *opts.Run.Logger,
      .PreferConfigEnvFile = opts.TargetEnvFile.empty(),
      .Port = port,
      .TargetEnvFile = targetEnvFile,
      .NoLink = opts.NoLink,
      .EnvVars = answers,
  });
  if (!result) return fail(Errorf("Failed: %w", result.error()));
  // Stopped before any log line or hint is written.
  spin.Stop();

  if (!opts.Dir.empty()) {
    opts.Run.Logger->Info().Msgf("Connector %q initialized in directory %q successfully", name, opts.Dir);
  } else {
    // subgraph is always set here, since without --dir it was loaded above.
    opts.Run.Logger->Info().Msgf("Connector %q initialized in Subgraph %q successfully", name,
                             subgraph->Val.Definition.Val.Name.Val);
  }
  std::ostream& hints = *opts.Run.ErrOut;
  // The native tooling hint is given only when the package names no documentation page.
  if (result->HasNativeToolchain && result->DocumentationPage.empty()) {
    qox::hints::WriteHint(hints, "This Connector supports native runtime tooling. Check the connector information at " +
                                settings::ConnectorHubURL() + " for details on running the Connector.");
  }
  if (!result->DocumentationPage.empty()) {
    qox::hints::WriteHint(hints, Sprintf("Check the connector information at %s for details on running the Connector.",
                                         result->DocumentationPage));
  }
  // With --dir or --no-link, the hint points at the config file path. Otherwise it names the
  // connector and repeats the --subgraph and --context flags that were given.
  if (!opts.Dir.empty() || opts.NoLink) {
    qox::hints::WriteHint(hints, Sprintf("Introspect data source: qox connector introspect --connector %s",
                                    fsutil::RelativeToWorkingDir(result->ConnectorConfigFile)));
  } else {
    std::map<std::string, std::string> flags;
    if (opts.SubgraphSet) flags["subgraph"] = opts.Subgraph;
    if (opts.ContextSet) flags["context"] = opts.ContextName;
    qox::hints::WriteHint(hints, qox::hints::AddFlagsToHint("Introspect data source: qox connector introspect " + name, flags));
  }
  return nullptr;
}

}  // namespace qox::commands::connector
