/*
 * Implements `project get`. With no name it lists every project the API returns; with a name it
 * describes that one project. Both paths turn responses into display structs. DataPlane fills the
 * data-plane fields of each struct only for projects that are off the public data plane. Each path
 * stops the shared spinner just before printing. The list goes through PrintList with a table
 * fallback; the details go through PrintRecord for JSON or YAML, or else through a key/value
 * table.
 */
#include "commands/project/get.h"

#include <optional>
#include <ostream>
#include <vector>

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/codec.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe_codec.h"
#include "pkg/messages/messages.h"
#include "pkg/table/tables.h"
#include "pkg/types/yaml.h"
#include "pkg/urls/urls.h"

namespace qox::commands::project {

namespace {

// One listed project.
struct projectListDisplay {
  std::string Name;
  std::string ConsoleURL;
  gql::Timestamp CreatedAt;             // local time
  std::optional<std::string> QoxId;     // only off the public data plane
  std::optional<std::string> QoxName;

  // The key/member pairs that PrintRecord and PrintList serialize; the two optional fields are
  // keyed "qox_id" and "qox_name".
  static constexpr auto Fields() {
    using R = projectListDisplay;
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"console_url", &R::ConsoleURL},
        types::Field{"created_at", &R::CreatedAt},
        types::Field{"qox_id", &R::QoxId},
        types::Field{"qox_name", &R::QoxName},
    };
  }
};

// One project's details.
struct projectDetailsDisplay {
  std::string Name;
  std::string ConsoleURL;
  int64_t BuildCount = 0;
  std::string Domain;
  gql::Timestamp CreatedAt;  // local time
  std::optional<std::string> QoxId;
  std::optional<std::string> QoxName;

  static constexpr auto Fields() {
    using R = projectDetailsDisplay;
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"console_url", &R::ConsoleURL},
        types::Field{"build_count", &R::BuildCount},
        types::Field{"domain", &R::Domain},
        types::Field{"created_at", &R::CreatedAt},
        types::Field{"qox_id", &R::QoxId},
        types::Field{"qox_name", &R::QoxName},
    };
  }
};

// The data-plane id and name, filled only off the public data plane; each
// left out when empty.
template <class PrivateQox>
void DataPlane(const PrivateQox& q, std::optional<std::string>& id, std::optional<std::string>& name) {
  // The kind is compared as the string "public", so any other kind, self-hosted included, fills
  // the id.
  if (q.GetQox_kind().String() == "public") return;
  id = q.GetId().String();
  // The name is set only when it is non-empty, so a record can carry an id with no name.
  if (!q.GetName().empty()) name = q.GetName();
}

void writeToTableDescribe(std::ostream& out, const projectDetailsDisplay& d) {
  std::vector<table::Row> rows = {
      {"Name", d.Name},
      {"Console URL", d.ConsoleURL},
      {"Build Count", std::to_string(d.BuildCount)},
      {"Domain", d.Domain},
      {"Created At", d.CreatedAt.RFC1123()},
  };
  // When either data-plane field is present, both rows are added, and a missing one shows as an
  // empty cell.
  if (d.QoxId || d.QoxName) {
    rows.push_back({"Data Plane Id", d.QoxId.value_or("")});
    rows.push_back({"Data Plane Name", d.QoxName.value_or("")});
  }
  table::RenderColoredTable(out, {}, rows);
}

void writeToTableList(std::ostream& out, const std::vector<projectListDisplay>& rows) {
  bool dataPlanes = false;
  // A single project with a data plane adds both columns to every row. For example, with three
  // projects of which one is private, all three rows get five cells, and the two public rows have
  // empty ones.
  for (const auto& r : rows) dataPlanes = dataPlanes || r.QoxId || r.QoxName;
  table::Row header = {"Created At", "Name", "Console URL"};
  if (dataPlanes) {
    header.push_back("Data Plane Id");
    header.push_back("Data Plane Name");
  }
  std::vector<table::Row> body;
  for (const auto& r : rows) {
    table::Row cells = {r.CreatedAt.RFC1123(), r.Name, r.ConsoleURL};
    if (dataPlanes) {
      cells.push_back(r.QoxId.value_or(""));
      cells.push_back(r.QoxName.value_or(""));
    }
    body.push_back(std::move(cells));
  }
  table::RenderColoredTable(out, header, body);
}

// The spinner arrives by reference so it can be stopped right before output, while the early error
// returns leave it to its scope.
Err getProject(const GetOptions& opts, SpinnerScope& spin) {
  const RunParts& run = opts.Run;
  auto [resp, err] = gql::DescribeProject(*run.Context, *run.Client, opts.Name);
  if (err) return interror::E(run.Op, Errorf("Describing Project failed: %w", messages::SanitizeApiErr(err, opts.Name)));
  const auto& projects = resp.GetQox_projects();
  // Zero matches and several matches both count as an invalid project name.
  if (projects.size() != 1) return interror::E(run.Op, messages::ProjectNameInvalidErr(opts.Name));
  const auto& p = projects.front();

  projectDetailsDisplay d;
  d.Name = p.GetName();
  d.ConsoleURL = urls::GetConsoleURL(run.ConsoleHost, d.Name);
  // Unwrap reports whether the aggregate is present; when it is absent the build count is 0.
  auto [aggregate, hasAggregate] = p.GetBuilds_aggregate().GetAggregate().Unwrap();
  d.BuildCount = hasAggregate ? aggregate.GetCount() : 0;
  // The domain is the FQDN of the environment named "default". If there are several such
  // environments the last one wins; if there is none the domain stays empty.
  for (const auto& env : p.GetEnvironments()) {
    if (env.GetName() == "default") d.Domain = env.GetFqdn();
  }
  // The creation time is converted to local time before printing in every format.
  d.CreatedAt = p.GetCreated_at().Local();
  DataPlane(p.GetPrivate_qox(), d.QoxId, d.QoxName);

  spin.Stop();
  const output::Kind format = run.OutFormat.AnyCase();
  if (format == output::Kind::Json || format == output::Kind::Yaml) {
    if (Err e = PrintRecord(*run.Out, d, format == output::Kind::Json)) return interror::E(run.Op, e);
  } else {
    if (format != output::Kind::Table) run.Logger->Error().Msg("Invalid output format, defaulting to table.");
    writeToTableDescribe(*run.Out, d);
  }
  run.Out->flush();
  return {};
}

Err listProjects(const GetOptions& opts, SpinnerScope& spin) {
  const RunParts& run = opts.Run;
  auto [resp, err] = gql::ListProjects(*run.Context, *run.Client);
  if (err) return interror::E(run.Op, messages::SanitizeApiErr(err, ""));
  std::vector<projectListDisplay> rows;
  for (const auto& p : resp.GetQox_projects()) {
    projectListDisplay r;
    r.Name = p.GetName();
    r.ConsoleURL = urls::GetConsoleURL(run.ConsoleHost, r.Name);
    r.CreatedAt = p.GetCreated_at().Local();
    DataPlane(p.GetPrivate_qox(), r.QoxId, r.QoxName);
    rows.push_back(std::move(r));
  }

  spin.Stop();
  // PrintList gets the empty-list message and the table writer; the writer captures rows by
  // reference, and rows outlives the call.
  return PrintList(run, rows, "No Projects found.", [&] { writeToTableList(*run.Out, rows); });
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<GetOptions>();
  cmd->Use = "get [project-name]";
  cmd->Short = "List Trelvo QOX Projects or get details of a specific one";
  cmd->Example = commands::GetExamples({
      {"List all your Projects on Trelvo QOX.", "qox project get"},
      {"Get details of a Project \"pet-lion-2649\" on Trelvo QOX.", "qox project get pet-lion-2649"},
  });
  // Allows zero or one argument; zero selects the list path.
  cmd->Args = commands::AtMostOneObject("Project");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args.empty() ? "" : args[0];
    opts->Run = MakeRunParts(ec, c);
    return runF ? runF(*opts) : runGet(*opts);
  };
  return cmd;
}

Err runGet(const GetOptions& opts) {
  // The spinner is made here and lent to whichever path runs, so both paths start it the same way.
  SpinnerScope spin(opts.Run);
  // Listing records no project_name payload; only the describe path does.
  if (opts.Name.empty()) return listProjects(opts, spin);
  opts.Run.AddPayload("project_name", opts.Name);
  return getProject(opts, spin);
}

}  // namespace qox::commands::project
