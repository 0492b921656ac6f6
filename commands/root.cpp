/*
 * Builds the qox command tree and runs one command line. NewRootCommand attaches the command
 * groups, help groups and persistent flags, plus hooks shared by all commands: before a run they
 * record the usage event and check required flags, and after it they may show an update notice. It
 * also parses the persistent flags early, so ec.Settings holds them before Execute calls ec.Setup.
 * Execute then offers unknown commands to plugins and runs the tree. It records the redacted error
 * and the duration on the telemetry event before sending it.
 */
#include "commands/root.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "commands/auth/auth.h"
#include "commands/codemod/codemod.h"
#include "commands/command/command.h"
#include "commands/common/flags.h"
#include "commands/connector/connector.h"
#include "commands/connectorlink/connectorlink.h"
#include "commands/console/console.h"
#include "commands/context/context.h"
#include "commands/docs/docs.h"
#include "commands/doctor/doctor.h"
#include "commands/internal/internal.h"
#include "commands/model/model.h"
#include "commands/plugins/plugins.h"
#include "commands/project/project.h"
#include "commands/relationship/relationship.h"
#include "commands/run/run.h"
#include "commands/subgraph/subgraph.h"
#include "commands/supergraph/supergraph.h"
#include "commands/update_cli/update_cli.h"
#include "commands/version/version.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/config/store.h"
#include "pkg/error/error.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/process/process.h"
#include "pkg/spinner/spinner.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/update/update.h"

namespace qox::commands {

using interror::E;

const char* const kBanner =
    "       \n"
    "\n"
    "    ______       ______     ___      ___\n"
    "   / ____ \\     / ____ \\    \\  \\    /  /\n"
    "  / /    \\ \\   / /    \\ \\    \\  \\  /  /\n"
    " | |      | | | |      | |    \\  \\/  /\n"
    " | |   __ | | | |      | |    /  /\\  \\\n"
    "  \\ \\  \\ \\/ /  \\ \\____/ /    /  /  \\  \\\n"
    "   \\_\\__\\_\\/    \\______/    /__/    \\__\\\n"
    "         \\_\\\n"
    "\n";

// Only names of flags marked Changed are kept, never values, sorted and deduplicated. So `qox
// project subgraph get --project p --out json` becomes "qox project subgraph get --out --project"
// whatever order they were typed in.
void setupTelemetry(qox::context::ExecutionContext& ec, cli::Command& cmd) {
  std::string text = cmd.CommandPath();
  std::vector<std::string> names;
  for (cli::Flag* f : cmd.Flags().All()) {
    if (f->Changed) names.push_back(f->Name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& n : names) text += " --" + n;
  ec.Run.TelemetryEvent->SetCommand(text);
}

void addClientInfoToTelemetry(qox::context::ExecutionContext& ec) {
  const char* name = std::getenv("TRELVO_QOX_CLIENT_NAME");
  // A missing or empty variable adds no payload.
  if (name && *name) ec.Run.TelemetryEvent->AddPayload("client_name", name);
}

bool isCompletionCommand(const cli::Command& cmd) {
  // Starts at the parent, so the completion command itself does not count. `qox completion bash`
  // matches because "completion" sits directly under the root, the one command without a parent.
  for (const cli::Command* p = cmd.Parent(); p; p = p->Parent()) {
    bool named = p->Name() == "completion" || p->Name() == "__complete" || p->HasAlias("completion") ||
                 p->HasAlias("__complete");
    if (named && p->Parent() && !p->Parent()->HasParent()) return true;
  }
  return false;
}

void setRequiredFlags(cli::Command& cmd) {
  for (cli::Command* child : cmd.Commands()) {
    for (cli::Flag* f : child->LocalFlags().All()) {
      // Only local flags of commands below cmd get the suffix, not cmd's own; a second call would
      // append it again.
      if (f->Required) f->Usage += " (required)";
    }
    setRequiredFlags(*child);
  }
}

void parsePersistentFlags(qox::context::ExecutionContext& ec, cli::Command& root,
                          const std::vector<std::string>& args) {
  cli::FlagSet early("early");
  early.AddFlagSet(root.PersistentFlags());
  // Drops the program name. Unknown flags are allowed because subcommand flags are not in this
  // set. A parse failure is only logged at debug, since the command's own parse runs again later.
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (Err e = early.Parse(words, {.AllowUnknownFlags = true})) {
    ec.Logger.Debug().Err(e).Msg("Failed to parse flags");
  }
}

namespace {

// --out: a text flag in help and completion, read into the run's output format.
class OutFormatValue final : public cli::Value {
 public:
  explicit OutFormatValue(output::Format* p) : p_(p) {}
  // Never fails: any text goes to Format::Parse, and an unrecognised value such as xml is reported
  // later, by the command that prints.
  Err Set(std::string_view text) override {
    *p_ = output::Format::Parse(text);
    return {};
  }
  std::string String() const override { return p_->Typed(); }
  // Reported as string so help and completion treat --out as free text.
  std::string Type() const override { return "string"; }

 private:
  output::Format* p_;
};

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand(qox::context::ExecutionContext& ec, const std::vector<std::string>& args) {
  auto root = std::make_unique<cli::Command>();
  root->Use = "qox";
  root->Short = "QOX Command Line Interface";
  root->Long = kBanner;
  root->SilenceUsage = true;
  root->SilenceErrors = true;
  root->TraverseRunHooks = true;
  root->SetOut(&ec.IO.Stdout);
  root->SetErr(&ec.IO.Stderr);

  // Completion runs skip both telemetry and the required-flag check.
  root->PersistentPreRunE = [&ec](cli::Command& cmd, const cli::Args&) -> Err {
    if (isCompletionCommand(cmd)) return {};
    setupTelemetry(ec, cmd);
    if (Err e = commands::ValidateRequiredFlags(cmd)) return E(commands::GenOpName(cmd, "PersistentPreRunE"), e);
    return {};
  };
  root->PersistentPostRunE = [&ec](cli::Command& cmd, const cli::Args&) -> Err {
    // Completion runs and update-cli get no notice.
    if (isCompletionCommand(cmd) || cmd.Use == "update-cli") return {};
    // No global config means no notice; a config without the setting counts as true.
    bool notify = ec.Settings.GlobalConfig && ec.Settings.GlobalConfig->ShowUpdateNotification.value_or(true);
    if (notify && update::ShouldRunCheck(ec.Paths.LastUpdateCheckFile)) {
      // A failed notice never fails the command; it is logged as a warning unless the CLI version
      // is "dev".
      if (Err e = update_cli::RunUpdateNotice(ec)) {
        if (ec.Version.CLI != "dev") {
          ec.Logger.Warn().Err(e).Msg("Auto-update failed, run 'qox update-cli' to update manually");
        }
      }
    }
    return {};
  };
  root->RunE = [&ec](cli::Command& cmd, const cli::Args&) -> Err {
    // --version is a local flag of the root, so it applies only to bare `qox`; without it help is
    // printed.
    if (cmd.Flags().GetBool("version").value_or(false)) {
      return qox::version::PrintVersion(ec.Version, ec.Settings.OutPutFormat, ec.IO.Stdout);
    }
    cmd.Help();
    return {};
  };

  root->AddCommand(version::NewCmdVersion(ec));
  root->AddCommand(auth::NewCmdAuth(ec));
  root->AddCommand(update_cli::NewCmdUpdateCLI(ec));
  root->AddCommand(supergraph::NewCmdSupergraph(ec));
  root->AddCommand(connector::NewCmdConnector(ec));
  root->AddCommand(plugins::NewCmdPlugins(ec));
  root->AddCommand(context::NewCmdContext(ec));
  root->AddCommand(subgraph::NewCmdSubgraph(ec));
  root->AddCommand(project::NewCmdProject(ec));
  root->AddCommand(model::NewCmdModel(ec));
  root->AddCommand(connectorlink::NewCmdConnectorLink(ec));
  root->AddCommand(command::NewCmdCommand(ec));
  root->AddCommand(relationship::NewCmdRelationship(ec));
  root->AddCommand(codemod::NewCmdCodemod(ec));
  root->AddCommand(console::NewCmdConsole(ec));
  root->AddCommand(internal::NewCmdInternal(ec));
  root->AddCommand(run::NewCmdRun(ec));
  root->AddCommand(doctor::NewCmdDoctor(ec));

  root->AddGroup({"qox", "QOX operations"});
  root->AddGroup({"metadata", "Metadata operations"});
  root->AddGroup({"auth", "Authentication operations"});
  root->AddGroup({"utils", "Utility operations"});
  root->AddGroup({"other", "Other operations"});

  auto& pf = root->PersistentFlags();
  // Reset to the default before --out is bound to it.
  ec.Settings.OutPutFormat = output::Format();
  pf.VarP(std::make_shared<OutFormatValue>(&ec.Settings.OutPutFormat), "out", "",
          "Output format. Can be table, json or yaml.");
  pf.StringVar(&ec.Settings.LogLevel, "log-level", "INFO", "Log level. Can be DEBUG, WARN, INFO, ERROR, or FATAL.");
  pf.Int("timeout", 100, Sprintf("Request timeout in seconds [env: %s_TIMEOUT]", "TRELVO_QOX"));
  ec.Settings.ConfigStore->BindFlag("timeout", pf.Lookup("timeout"));
  pf.BoolVar(&ec.Settings.NoPrompt, "no-prompt", false, "Do not prompt for required but missing flags");

  // docs receives a clone of the tree as it stands here, with every command group and persistent
  // flag already added.
  root->AddCommand(docs::NewCmdDocs(ec, root->Clone()));
  root->SetHelpCommandGroupID("other");
  root->SetCompletionCommandGroupID("other");
  setRequiredFlags(*root);
  // Comes after all persistent flags exist and before --version, a root-only flag, is added.
  parsePersistentFlags(ec, *root, args);
  root->Flags().BoolP("version", "v", false, "Prints the CLI version");
  return root;
}

cli::Command* NewDefaultTrelvoCommandWithArgs(cli::Command* root, plugins::PluginHandler* handler,
                                              const std::vector<std::string>& args,
                                              qox::context::ExecutionContext& ec) {
  // Nothing to dispatch without a handler or with only the program name; the root is returned
  // unchanged in every case.
  if (!handler || args.size() < 2) return root;
  std::vector<std::string> words(args.begin() + 1, args.end());
  auto [found, err] = root->Find(words);
  (void)found;
  // A command line that resolves needs no plugin.
  if (!err) return root;
  if (Err e = plugins::HandlePluginCommand(*handler, words, ec)) {
    // A plugin failure is printed redacted and ends the process with status 1.
    ec.IO.Stderr << cmdprompter::Plain(redact::RedactError(e).Text()) << "\n";
    process::Exit(1);
  }
  return root;
}

Err Execute(qox::context::ExecutionContext& ec, const std::vector<std::string>& args) {
  const std::string op = "commands.Execute";
  (void)ec.Init();
  auto root = NewRootCommand(ec, args);
  if (Err e = ec.Setup()) return E(op, e);

  plugins::DefaultPluginHandler handler({"trelvo"}, ec.Context);
  NewDefaultTrelvoCommandWithArgs(root.get(), &handler, args, ec);

  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  auto [found, findErr] = root->Find(words);
  // Sets a first command text in case the run fails before the pre-run hook sets it again; a line
  // that does not resolve falls back to the root.
  setupTelemetry(ec, findErr || !found ? *root : *found);

  root->SetArgs(words);
  Err err = root->Execute();
  if (err) {
    // The record's form is JSON text, where a secret would no longer be
    // found: its message is redacted raw, before it is encoded.
    if (const auto* rec = As<interror::Error>(err)) {
      ec.Run.TelemetryEvent->SetError(true, rec->Redacted());
    } else {
      ec.Run.TelemetryEvent->SetError(true, redact::RedactError(err));
    }
  }
  addClientInfoToTelemetry(ec);
  auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - ec.Run.CmdStartTime);
  ec.Run.TelemetryEvent->AddPayload("time-taken", took.count());
  // The event is sent for every outcome, before the error is checked.
  ec.Run.TelemetryEvent->Beam();
  // An error can leave the spinner running; it is stopped so it does not outlive the command.
  if (ec.Spinner && ec.Spinner->Active()) ec.Spinner->Stop();
  if (!err) return {};
  // Only an interror::Error gets the debug record with its ops chain, kind and location.
  if (const auto* rec = dynamic_cast<const interror::Error*>(err.get())) {
    std::vector<std::string> ops = interror::Ops(err);
    ec.Logger.Debug()
        .Err(err)
        .Strs("ops", ops)
        .Uint("kind", static_cast<unsigned>(interror::GetKind(err)))
        .Str("location", interror::GetLocation(err).String())
        .Send();
    (void)rec;
  }
  // Every error is wrapped again under "commands.Execute".
  return E(op, err);
}

}  // namespace qox::commands
