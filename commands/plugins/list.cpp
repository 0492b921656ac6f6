/*
 * Implements `plugins list`: it can refresh the plugin index, reads the index and the installed
 * plugins from the run's plugin manager, and prints one aligned row per visible plugin under a
 * header. RunE copies the run parts, the plugin manager and the god-mode setting into ListOptions
 * before calling runList or an injected runF. Progress lines and the spinner go to standard error,
 * while the table goes to the run's output stream.
 */
#include "commands/plugins/list.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <vector>

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/plugins/plugins.h"
#include "pkg/strutil/strutil.h"
#include "pkg/table/table.h"

namespace qox::commands::plugins {

using interror::E;

namespace {

// Descriptions longer than this many bytes are cut to exactly this length, the last three bytes
// being "...".
constexpr size_t kMaxDescription = 50;

// Every cell but the last of a line padded to its column's width (in
// terminal columns) plus 2.
Err printTable(std::ostream& out, const std::vector<std::array<std::string, 4>>& rows) {
  // Widths come from display width rather than byte count, so wide or multi-byte text still lines
  // up.
  std::array<size_t, 4> width{};
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], table::DisplayWidth(r[i]));
  }
  for (const auto& r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // Pads each cell to its column width plus two spaces. The last cell gets no padding, so
      // lines have no trailing blanks. For example, names "ab" and "abcd" give width 4, and "ab"
      // is followed by 4+2-2 = 4 spaces.
      if (i + 1 < r.size()) line.append(width[i] + 2 - table::DisplayWidth(r[i]), ' ');
    }
    out << line << '\n';
  }
  out.flush();
  // A failed write anywhere in the table shows up as the stream's error state after the flush.
  if (!out) return E("commands.printTable", "failed to write the plugins table");
  return nullptr;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdList(qox::context::ExecutionContext& ec, std::function<Err(const ListOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<ListOptions>();
  cmd->Use = "list";
  cmd->Aliases = {"ls"};
  cmd->Short = "List all available plugins with index, versions and installation status";
  cmd->Long =
      "Run the plugins list command to see a list of all the available plugins which extend the functionality of "
      "the CLI, their versions and installation status.";
  cmd->Example = commands::GetExamples({
      {"List all plugins", "qox plugins list"},
      {"List all plugins without updating the plugin index local cache", "qox plugins list --dont-update-index"},
  });
  cmd->SilenceUsage = true;
  cmd->Flags().BoolVar(&opts->DontUpdateIndex, "dont-update-index", false,
                       "Don't update the plugin index local cache, only show the list");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->Plugins = PluginManager(ec);
    opts->GodMode = ec.Settings.GodMode;
    return runF ? runF(*opts) : runList(*opts);
  };
  return cmd;
}

Err runList(const ListOptions& opts) {
  const RunParts& p = opts.Run;
  if (!opts.Plugins) return E(p.Op, "the plugin manager is not set up");
  // One spinner serves both phases. It starts before the index update when that runs, otherwise
  // before the fetch.
  std::optional<SpinnerScope> spin;
  if (!opts.DontUpdateIndex) {
    Announce(p, "Updating plugin index...");
    spin.emplace(p);
    // An index that cannot be updated is only warned about, and listing carries on.
    if (Err e = opts.Plugins->Repo.EnsureUpdated()) p.Logger->Warn().Msgf("Unable to update plugin index %q", e.Message());
  }
  Announce(p, "Fetching plugins list...");
  if (!spin) spin.emplace(p);

  auto all = opts.Plugins->ListPlugins();
  if (!all) return E(p.Op, Errorf("Failed to load the list of plugins from the index: %w", all.error()));
  std::vector<const qox::plugins::Plugin*> shown;
  for (const auto& [name, versions] : *all) {
    // Only the newest version of each name is considered, and a hidden newest version is shown
    // only in god mode.
    const auto& newest = versions.Newest();
    if (opts.GodMode || !newest.Hidden) shown.push_back(&newest);
  }
  if (shown.empty()) p.Logger->Info().Msg("No plugins available yet.");
  auto installed = opts.Plugins->ListInstalledPlugins();
  if (!installed) return E(p.Op, Errorf("Failed to load installed plugins: %w", installed.error()));
  // The installed list is still loaded when nothing is shown, so its failure is reported even
  // then.
  if (shown.empty()) return nullptr;

  std::vector<std::array<std::string, 4>> rows;
  for (const auto* plugin : shown) {
    std::string desc = plugin->ShortDescription;
    // The cut counts bytes: a 60-byte description keeps its first 47 bytes plus "...", 50 in all.
    if (desc.size() > kMaxDescription) desc = desc.substr(0, kMaxDescription - 3) + "...";
    std::string version = plugin->Version, status;
    // An installed plugin shows its installed version instead of the index's newest, with status
    // yes. Otherwise the status says whether the plugin's platforms match this OS.
    if (auto it = installed->find(plugin->Name); it != installed->end()) {
      version = it->second;
      status = "yes";
    } else {
      status = qox::plugins::MatchPlatform(plugin->Platforms).second ? "no" : "unavailable on " + qox::plugins::OSName();
    }
    // The texts come from the index: control characters are shown, not sent
    // to the terminal, and each row stays on its line.
    rows.push_back({strutil::PrintableLine(plugin->Name), strutil::PrintableLine(desc),
                    strutil::PrintableLine(version), status});
  }
  // Rows are sorted by their printable name. The header is inserted after sorting, so it stays
  // first.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  rows.insert(rows.begin(), {"NAME", "DESCRIPTION", "VERSION", "INSTALLED"});
  // The spinner is stopped before the table is written.
  spin->Stop();
  return printTable(*opts.Run.Out, rows);
}

}  // namespace qox::commands::plugins
