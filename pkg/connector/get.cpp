/*
 * Fetches connector builds from the control plane through generated GraphQL queries and prints
 * them. With a build id, one build is fetched and refused if it is deleted or being deleted.
 * Otherwise it is printed as its stored schema in JSON, or as a header/value list. Without an id,
 * the project and subgraph names are resolved to ids, and one of four list queries is chosen by
 * whether a subgraph and a connector name are set. Rows are built by parseRow, which runs one
 * subgraph-name query per build. Output is rendered fully and written to Stdout in one write.
 */
#include "pkg/connector/get.h"

#include <ostream>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "pkg/gql/codec.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/table/tables.h"
#include "pkg/types/yaml.h"

namespace qox::connector {

namespace {

using StatusEnum = gql::Connector_connector_platform_deployment_status_enum;

// The same message is used for an empty list and for a build id that matches nothing.
constexpr const char* kNoBuilds = "No ConnectorBuilds found with specified parameters.";

// One build as shown.
struct listConnectorBuildResponse {
  std::string CreationTime;  // "05 Mar 24 14:07 UTC" in the local zone
  std::string Subgraph;      // "" when the lookup failed or found nothing
  std::string ConnectorBuildID;
  gql::Maybe<std::string> ReadURL;
  gql::Maybe<std::string> WriteURL;
  std::string Status;
  std::string Connector;
  std::string HubConnector;  // namespace/name:version

  // These keys name the members in JSON and YAML output; the table uses kColumns instead.
  static constexpr auto Fields() {
    using R = listConnectorBuildResponse;
    return std::tuple{
        types::Field{"creationTime", &R::CreationTime},
        types::Field{"subgraph", &R::Subgraph},
        types::Field{"connectorBuildID", &R::ConnectorBuildID},
        types::Field{"readURL", &R::ReadURL},
        types::Field{"writeURL", &R::WriteURL},
        types::Field{"status", &R::Status},
        types::Field{"connector", &R::Connector},
        types::Field{"hubConnector", &R::HubConnector},
    };
  }
};

// Paired by index with Cells, including in the list view. Changing the order or count of one needs
// the same change in the other.
const std::vector<std::string> kColumns = {"Creation Time", "Subgraph", "ConnectorBuild ID", "Connector",
                                           "Read URL",      "Write URL", "Status",           "HubConnector"};

std::vector<std::string> Cells(const listConnectorBuildResponse& r) {
  // An absent URL shows as an empty cell.
  return {r.CreationTime, r.Subgraph,  r.ConnectorBuildID, r.Connector, r.ReadURL.OrElse(""),
          r.WriteURL.OrElse(""), r.Status, r.HubConnector};
}

// With a urls object, its text members "read" and "write"; without one, the
// single url for both.
std::pair<gql::Maybe<std::string>, gql::Maybe<std::string>> getSingleOrReadWriteURL(
    const gql::Maybe<std::string>& url, const gql::Maybe<gql::JSONObject>& urls) {
  auto [object, hasURLs] = urls.Unwrap();
  // Only without a urls object is url used. With one, url is ignored even when set.
  if (!hasURLs) return {url, url};
  auto member = [&](std::string_view key) {
    const types::Value* v = object.Find(key);
    const std::string* text = v ? v->AsString() : nullptr;
    // A member that is missing or not text gives an empty value. For example, urls {"read": "r"}
    // yields read "r" and no write.
    return text ? gql::Some(*text) : gql::Maybe<std::string>();
  };
  return {member("read"), member("write")};
}

// The name of the subgraph with that id; "" when it cannot be found.
std::string subgraphName(const GetConnectorBuildDetailsOpts& o, const uuid::UUID& id) {
  auto [resp, err] = gql::GetSubgraphFromIDs(*o.Context, *o.Client, id);
  // A query error or an empty result both fall back to a blank subgraph instead of failing the
  // row.
  if (err || resp.GetQox_subgraph().empty()) return "";
  return resp.GetQox_subgraph().front().GetName();
}

// One row from a deployment of any of the lookups (they share their members).
template <class D>
listConnectorBuildResponse parseRow(const GetConnectorBuildDetailsOpts& o, const D& d) {
  // The template serves every deployment type that exposes these same member names.
  auto [read, write] = getSingleOrReadWriteURL(d.Url, d.Urls);
  const auto& v = d.Connector_version;
  return {
      .CreationTime = d.Created_at.Local().RFC822(),
      .Subgraph = subgraphName(o, d.Subgraph_id),
      .ConnectorBuildID = d.Id.String(),
      .ReadURL = std::move(read),
      .WriteURL = std::move(write),
      .Status = d.Status.String(),
      .Connector = d.Name,
      .HubConnector = Sprintf("%s/%s:%s", v.Namespace, v.Name, v.Version),
  };
}

template <class D>
Result<std::vector<listConnectorBuildResponse>> parseTabularResponse(const GetConnectorBuildDetailsOpts& o,
                                                                     const std::vector<D>& builds) {
  // An empty result is an error, so JSON and YAML never print an empty list.
  if (builds.empty()) return Fail(NewError(kNoBuilds));
  std::vector<listConnectorBuildResponse> rows;
  rows.reserve(builds.size());
  for (const auto& b : builds) rows.push_back(parseRow(o, b));
  return rows;
}

// JSON (two-blank indent) or YAML (four-space indent), then a line end; none
// for another format.
template <class T>
std::optional<Result<std::string>> renderStructured(output::Kind format, const T& v) {
  if (format == output::Kind::Json) {
    auto text = types::WriteJSON(v, {.Indent = "  "});
    if (!text) return Fail(Errorf("unable to render json output: %w", text.error()));
    return *text + "\n";
  }
  if (format == output::Kind::Yaml) {
    auto node = types::WriteYAML(v);
    // A failure from WriteYAML is carried into text, so both failures get the same "unable to
    // render yaml output" wrapper.
    auto text = node ? yaml::Emit({*node}, {.Indent = 4, .PadSequenceItems = true}) : Fail(node.error());
    if (!text) return Fail(Errorf("unable to render yaml output: %w", text.error()));
    return *text + "\n";
  }
  // An empty optional tells the caller to fall back to its table rendering.
  return std::nullopt;
}

Err Write(const GetConnectorBuildDetailsOpts& o, const std::string& text) {
  *o.Stdout << text;
  // Flushing makes the output visible as soon as it is written.
  o.Stdout->flush();
  return nullptr;
}

Err renderTableToStdout(const GetConnectorBuildDetailsOpts& o, const std::vector<listConnectorBuildResponse>& rows) {
  // AnyCase lets "JSON", "Json" and "json" all select the same format.
  const output::Kind format = o.OutPutFormat.AnyCase();
  // A present optional means JSON or YAML was chosen. Its inner result is either written or
  // returned as the error.
  if (auto text = renderStructured(format, rows)) return *text ? Write(o, **text) : text->error();
  // Any other format is logged as an error but still printed as a table.
  if (format != output::Kind::Table) o.Logger->Error().Msg("Invalid output format, defaulting to table");
  std::ostringstream out;
  std::vector<table::Row> body;
  for (const auto& r : rows) body.push_back(Cells(r));
  table::RenderColoredTable(out, kColumns, body);
  return Write(o, out.str());
}

Err renderListToStdout(const GetConnectorBuildDetailsOpts& o, const listConnectorBuildResponse& row) {
  // Unlike the table path, an unknown format here falls through to the list without a log message.
  if (auto text = renderStructured(o.OutPutFormat.AnyCase(), row)) return *text ? Write(o, **text) : text->error();
  std::ostringstream out;
  const std::vector<std::string> cells = Cells(row);
  std::vector<table::Row> rows;
  // Each row pairs a column name with its value, and the table is drawn without a header.
  for (size_t i = 0; i < kColumns.size(); ++i) rows.push_back({kColumns[i], cells[i]});
  table::RenderColoredTable(out, {}, rows);
  return Write(o, out.str());
}

Err parseAndRenderJSONSchema(const GetConnectorBuildDetailsOpts& o, const gql::Maybe<gql::JSONObject>& schema) {
  auto text = types::WriteJSON(schema, {.Indent = " "});
  if (!text) return Errorf("unable to parse schema to json %w", text.error());
  return Write(o, *text + "\n");
}

Err getConnectorBuildForID(const GetConnectorBuildDetailsOpts& o, const uuid::UUID& id) {
  auto [resp, err] = gql::GetConnectorBuildDetailsByBuildId(*o.Context, *o.Client, id);
  if (err) return Errorf("Could not fetch ConnectorBuild details: %w", messages::SanitizeApiErr(err, ""));
  auto [build, found] = resp.GetConnector_deployment_by_pk().Unwrap();
  if (!found) return NewError(kNoBuilds);
  // The status checks come before the schema flag, so a deleted build's schema is never printed.
  if (build.Status == gql::Connector_connector_platform_deployment_status_enumDeletionInProgress) {
    return Errorf("ConnectorBuild with ID %s has already been scheduled for deletion", id.String());
  }
  if (build.Status == gql::Connector_connector_platform_deployment_status_enumDeletionSuccess) {
    return Errorf("ConnectorBuild with ID %s has already been deleted", id.String());
  }
  // The schema is always printed as JSON with a one-space indent, whatever OutPutFormat is.
  if (o.Schema) return parseAndRenderJSONSchema(o, build.Schema);
  return renderListToStdout(o, parseRow(o, build));
}

// The ids of the project and of its subgraph (nil without a subgraph name).
Result<std::pair<uuid::UUID, uuid::UUID>> getResourceIDFromName(const GetConnectorBuildDetailsOpts& o) {
  auto [resp, err] = gql::GetResourceIdsFromName(*o.Context, *o.Client, o.ProjectName,
                                                 gql::SomeOrNone(o.SubgraphName));
  if (err) return Fail(Errorf("Unable to fetch Project details: %w", messages::SanitizeApiErr(err, "")));
  const auto& projects = resp.Qox_projects_aggregate.Nodes;
  if (projects.empty()) return Fail(messages::ProjectNameInvalidErr(o.ProjectName));
  const auto& project = projects.front();
  // The subgraph id stays nil, which later selects a project-wide query.
  if (o.SubgraphName.empty()) return std::pair{project.GetId(), uuid::UUID()};
  if (project.GetSubgraphs().empty()) {
    return Fail(messages::SubgraphNotFoundInProjectErr(o.SubgraphName, o.ProjectName));
  }
  // The first subgraph returned is the one taken.
  return std::pair{project.GetId(), project.GetSubgraphs().front().GetId()};
}

// The live builds of the project, narrowed by subgraph and connector name,
// printed as rows.
Err getBuildDetailsResponse(const GetConnectorBuildDetailsOpts& o, const uuid::UUID& project,
                            const uuid::UUID& subgraph) {
  // The lambda is generic because each list query returns its own deployment type.
  auto render = [&](const auto& builds) -> Err {
    auto rows = parseTabularResponse(o, builds);
    if (!rows) return rows.error();
    return renderTableToStdout(o, *rows);
  };
  auto failed = [](const Err& err) {
    return Errorf("Unable to fetch ConnectorBuild details: %w", messages::SanitizeApiErr(err, ""));
  };
  const auto& ctx = *o.Context;
  const auto& client = *o.Client;
  // Four cases: with no subgraph, either the project plus connector name or the whole project;
  // with a subgraph, either that subgraph plus connector name or all of its builds.
  if (subgraph.IsNil() && !o.ConnectorName.empty()) {
    auto [resp, err] = gql::GetConnectorBuildDetailsByProjectConnectorName(ctx, client, project, o.ConnectorName);
    if (err) {
      // Only this branch turns the auth-hook message into the invalid-session error. Its other
      // errors are wrapped without SanitizeApiErr and with a trailing period.
      if (err.Message().find("Authentication hook unauthorized this request") != std::string::npos) {
        return messages::InvalidUserSessionErr();
      }
      return Errorf("Unable to fetch ConnectorBuild details: %w.", err);
    }
    return render(resp.GetConnector_deployment());
  }
  if (subgraph.IsNil()) {
    auto [resp, err] = gql::GetConnectorBuildsDetailsByProject(ctx, client, project);
    if (err) return failed(err);
    return render(resp.GetConnector_deployment());
  }
  if (!o.ConnectorName.empty()) {
    auto [resp, err] = gql::GetConnectorBuildDetailsByConnectorName(ctx, client, project, subgraph, o.ConnectorName);
    if (err) return failed(err);
    return render(resp.GetConnector_deployment());
  }
  auto [resp, err] = gql::GetConnectorBuildsDetailsByProjectSubgraph(ctx, client, project, subgraph);
  if (err) return failed(err);
  return render(resp.GetConnector_deployment());
}

}  // namespace

Err RenderGetConnectorBuildDetailsResponse(const GetConnectorBuildDetailsOpts& opts) {
  // A build id takes precedence, so any project, subgraph or connector name is then ignored.
  if (opts.ConnectorBuildID) return getConnectorBuildForID(opts, *opts.ConnectorBuildID);
  uuid::UUID project, subgraph;
  // With neither name set, both ids stay nil and the project-wide query runs with a nil project
  // id.
  if (!opts.ProjectName.empty() || !opts.SubgraphName.empty()) {
    auto ids = getResourceIDFromName(opts);
    if (!ids) return ids.error();
    std::tie(project, subgraph) = *ids;
  }
  return getBuildDetailsResponse(opts, project, subgraph);
}

}  // namespace qox::connector
