/*
 * Builds the `upgrade-supergraph-config-v1-to-v2` command and runs the upgrade. The run refuses
 * non-interactive use, finds the v1 supergraph configs under the absolute --dir, and asks before
 * skipping badly named files. It then asks three yes/no questions, each defaulting to yes:
 * continue, see the summary, and apply. Every file's change plan is computed and shown before
 * anything is applied. The changes are then applied one supergraph at a time, and hints are
 * written to the error stream. Declining any question ends the run with no error.
 */
#include "commands/codemod/upgrade_supergraph_v1v2.h"

#include <ostream>

#include "commands/codemod/common.h"
#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/codemod/supergraph_v1_to_v2/upgrade_to_v2.h"
#include "pkg/codemod/utils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/hints/hints.h"

namespace qox::commands::codemod {

using interror::E;
using qox::codemod::RelToWd;
namespace plan = qox::codemod::supergraph_v1_to_v2;

std::unique_ptr<cli::Command> NewCmdUpgradeSupergraphV1V2(
    qox::context::ExecutionContext& ec, std::function<Err(const UpgradeSupergraphV1V2Options&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<UpgradeSupergraphV1V2Options>();
  cmd->Use = "upgrade-supergraph-config-v1-to-v2 --dir <project-dir>";
  cmd->GroupID = "config-upgrade";
  cmd->Short = "Upgrade all Supergraph config files at the root of the project directory from v1 to v2";
  cmd->Example = commands::GetExamples({{"Upgrade all Supergraph config files in the current directory from v1 to v2",
                                      "qox codemod upgrade-supergraph-config-v1-to-v2 --dir ."}});
  // When runF is given it is bound in place of runUpgradeSupergraphV1V2.
  BindUpgrade(ec, *cmd, opts, runF ? runF : runUpgradeSupergraphV1V2);
  return cmd;
}

namespace {

// The default answer is yes. A prompt failure comes back wrapped as "prompt error: ..." and is
// never read as an answer.
Result<bool> Ask(const std::string& question) {
  auto yes = cmdprompter::GetYesNoPromptWithDefault(question, true);
  if (!yes) return Fail(Errorf("prompt error: %w", yes.error()));
  return *yes;
}

}  // namespace

Err runUpgradeSupergraphV1V2(const UpgradeSupergraphV1V2Options& opts) {
  const std::string& op = opts.Run.Op;
  std::ostream& out = *opts.Run.Out;
  // Checked first, so nothing is read or prompted when prompts cannot be answered.
  if (Err err = RefuseNonInteractive(opts.Run.OutFormat, opts.NoPrompt)) return E(op, err);
  auto dir = MakeAbsolute(opts.Dir, opts.Getwd);
  if (!dir) return E(op, Errorf("Unable to calculate absolute path of %q: %w", opts.Dir, dir.error()));

  // The found files come back split into Valid and Invalid lists. Only Valid files are upgraded.
  auto found = qox::codemod::IdentifySupergraphs(*dir, "v1", "v2");
  if (!found) {
    return E(op, Errorf("Unable to identify Supergraph config files in directory %q: %w", opts.Dir, found.error()));
  }
  if (!found->Invalid.empty()) {
    auto ignore = qox::codemod::ConfirmIgnoringBadlyNamedFiles(out, found->Invalid);
    if (!ignore) return E(op, ignore.error());
    // The user declined to skip the Invalid files, so the run stops with no error and no change.
    if (!*ignore) return nullptr;
  }
  // With nothing Valid, the run ends here as a success, without any warning or prompt.
  if (found->Valid.empty()) {
    out << "Nothing to upgrade.\n";
    return nullptr;
  }

  out << cmdprompter::Warning(
             "This command will make changes to your project directory. We recommend creating a backup of your "
             "project directory or maintaining it in a Version Control System so that you can revert the project "
             "back to its original state if needed.")
      << "\n\n";
  // Each prompt is preceded by a flush, so the text written so far shows before the question.
  out.flush();
  auto yes = Ask("Continue?");
  if (!yes) return E(op, yes.error());
  if (!*yes) return nullptr;

  out << "The following Supergraph config files will be upgraded to v2:\n";
  qox::codemod::WriteFileList(out, "    - ", found->Valid);
  out << "\n";
  out.flush();
  yes = Ask("Continue and see a summary of changes that would be made?");
  if (!yes) return E(op, yes.error());
  if (!*yes) return nullptr;

  // Every plan is built before any is applied, so an error for one file stops the run with nothing
  // changed.
  std::vector<plan::V1ToV2Change> changes;
  for (const std::string& f : found->Valid) {
    auto abs = MakeAbsolute(f, opts.Getwd);
    if (!abs) return E(op, Errorf("Unable to calculate absolute path for %q: %w", f, abs.error()));
    auto change = plan::GetChangeToV2(*abs);
    if (!change) return E(op, Errorf("Unable to calculate changes required for %q: %w", *abs, change.error()));
    changes.push_back(std::move(*change));
  }

  out << "\nThe following changes would be made:\n";
  for (const plan::V1ToV2Change& change : changes) {
    // Paths are shown relative to the working directory, both in the summary and in the progress
    // lines.
    const std::string sg = RelToWd(change.Path);
    out << Sprintf("  For Supergraph config file %q:\n", sg);
    out << Sprintf("      - %q will be modified to the new structure.\n", sg);
    for (const plan::V1ToV2SubgraphChange& s : change.Subgraphs) {
      out << Sprintf("      - %q will be created representing Subgraph ", RelToWd(s.Path)) << cmdprompter::Bold(s.Name)
          << ".\n";
    }
  }
  out << "\n";
  out.flush();
  yes = Ask("Apply the changes?");
  if (!yes) return E(op, yes.error());
  if (!*yes) return nullptr;

  out << "\n";
  // The whole set is validated before the first apply, so a validation error leaves every file
  // untouched.
  if (Err err = plan::ValidateChanges(changes)) return E(op, Errorf("Validation failed: %w", err));
  // One supergraph config at a time: it and its new subgraph configs are put
  // in place together, before "Done" says so; those done before stay done
  // when a later one fails.
  for (const plan::V1ToV2Change& change : changes) {
    // This line has no newline. "Done" completes it on success; on failure the returned error
    // follows instead.
    out << Sprintf("Applying changes for %q. ", RelToWd(change.Path));
    out.flush();
    // The lambda holds change by reference, which is valid only for this loop turn. It runs inside
    // AsOneChange with the project directory and the logger.
    if (Err err = AsOneChange(*dir, *opts.Run.Logger, [&] { return change.Apply(); }))
      return E(op, Errorf("Error applying changes for %q: %w", RelToWd(change.Path), err));
    out << cmdprompter::Success("Done") << "\n";
  }
  out << "\n";
  out.flush();
  // Both hints go to ErrOut rather than to the main output.
  hints::WriteHint(*opts.Run.ErrOut,
                   "A Subgraph called \"globals\" was added to represent Supergraph wide configurations. Create this "
                   "Subgraph in your cloud Project: qox project subgraph create globals --project <project-name>");
  hints::WriteHint(*opts.Run.ErrOut,
                   "For local development, make sure to run the latest version of engine that supports the new "
                   "metadata.");
  return nullptr;
}

}  // namespace qox::commands::codemod
