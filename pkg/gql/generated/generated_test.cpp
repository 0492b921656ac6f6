/*
 * Exercises the generated GraphQL operation functions against an in-process fake control plane.
 * The Operations fixture starts the fake and points a Client at its "/v1/graphql" endpoint. Each
 * test calls generated functions, then inspects the last request the fake recorded and the decoded
 * response record. Of turns a call's (record, error) pair into the error plus the record written
 * back as JSON, so it can be compared with the fake's default answer. Other tests pin the exact
 * operation texts, the record type names and field types at compile time, decoding of nulls,
 * timestamps and large integers, error reporting, variable encoding, and what trace logging leaves
 * out.
 */
#include "pkg/gql/generated/generated.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/log/log.h"
#include "pkg/types/record.h"
#include "tests/support/fake_control_plane.h"

namespace qox::gql::generated_test {
namespace {

using qox::testing::CannedResponse;
using qox::testing::FakeControlPlane;
using qox::testing::RecordedRequest;

// Fixed UUIDs used wherever an operation takes a uuid. Their String() form appears verbatim in the
// expected variables JSON below, so changing them means changing those strings too.
const uuid::UUID kA = *uuid::UUID::Parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const uuid::UUID kB = *uuid::UUID::Parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

// What a call gave: its error and the result record as JSON.
struct Outcome {
  Err err;
  // Holds the record's JSON, or an error text when writing failed. That text is not JSON, so a
  // later parse or comparison fails loudly instead of passing.
  std::string json;
};

// Takes the pair every generated call returns and writes the record with types::WriteJSON even
// when the call failed. This lets tests see what was decoded before an error.
template <class Resp>
Outcome Of(std::pair<Resp, Err> p) {
  auto j = types::WriteJSON(p.first);
  return {p.second, j ? *j : "cannot write the record: " + j.error().Message()};
}

class Operations : public ::testing::Test {
 protected:
  // The fake must be started before cp.URL() is read. An ASSERT failing here stops the test before
  // any operation runs against a missing client.
  void SetUp() override {
    cp.Start();
    // The first argument is the string that the TraceLog test requires never to show up in log
    // output.
    auto http = httpclient::PrepareZyvHttpClient("pat-operations", "", false, 10, logger);
    ASSERT_TRUE(http) << http.error().Message();
    client = std::make_unique<Client>(cp.URL() + "/v1/graphql", "POST", *http);
  }
  // When nothing has been recorded yet, this returns a default RecordedRequest rather than calling
  // back() on an empty vector. The caller's operationName check then fails cleanly.
  RecordedRequest Last() const {
    auto reqs = cp.Requests();
    return reqs.empty() ? RecordedRequest{} : reqs.back();
  }

  // Declared before cp and client, so it is destroyed after both.
  log::Logger logger;
  FakeControlPlane cp;
  std::unique_ptr<Client> client;
  // One background context is shared by every call the tests make through this fixture.
  runctx::Context ctx = runctx::Background();
};

// No null anywhere and exactly one element in every list: the default
// answers fill every nullable value and every list.
void ExpectFilled(const nlohmann::json& j, const std::string& where) {
  // The checks run in this order: null, list size, object members, then the single list element.
  // For example, {"a":[{"b":1}]} visits "X.a", "X.a[0]" and "X.a[0].b". A failed ASSERT returns
  // only from the current recursion level, but the failure is still recorded.
  ASSERT_FALSE(j.is_null()) << where << ": a null";
  if (j.is_array()) {
    ASSERT_EQ(j.size(), 1u) << where << ": a list without exactly one element";
  }
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) ExpectFilled(v, where + "." + k);
  }
  if (j.is_array()) ExpectFilled(j[0], where + "[0]");
}

// Table-driven pass over every generated operation, using the fake's default answers. It checks
// the wire body, the query text, the query/mutation split and a full round trip of the response
// record.
TEST_F(Operations, EveryOperationAgainstTheFake) {
  struct Row {
    const char* name;
    const char* query;          // the operation's query constant
    // Each call wraps its result with Of so that all rows share one return type.
    std::function<Outcome()> call;
    // Compared as exact text against req.variables.dump(), so key order, compact spacing and the
    // spelling of null all matter. Keys follow the operation's declared variable order, for
    // example "project" before "buildVersion".
    const char* variables;      // as sent, in order; nullptr for none
  };
  const std::string a = kA.String(), b = kB.String();
  // The lambdas capture by reference; they are only invoked inside this test, while c and ctx are
  // alive.
  Client& c = *client;
  // String arguments are their own parameter names so the expected variables mirror the call. An
  // empty {} passes an absent optional, which must still be sent as null: CreateProject sends all
  // three keys as null.
  const Row rows[] = {
      {"ApplyBuild", ApplyBuild_Operation, [&] { return Of(ApplyBuild(ctx, c, "buildVersion", "projectName")); },
       R"({"buildVersion":"buildVersion","projectName":"projectName"})"},
      {"ApplySubgraphBuild", ApplySubgraphBuild_Operation,
       [&] { return Of(ApplySubgraphBuild(ctx, c, "project", "buildVersion")); },
       R"({"project":"project","buildVersion":"buildVersion"})"},
      {"ApplySubgraphForSelfHosted", ApplySubgraphForSelfHosted_Operation,
       [&] { return Of(ApplySubgraphForSelfHosted(ctx, c, "project_name", "subgraph_build_version")); },
       R"({"project_name":"project_name","subgraph_build_version":"subgraph_build_version"})"},
      {"ApplySupergraphBuildForSelfHosted", ApplySupergraphBuildForSelfHosted_Operation,
       [&] { return Of(ApplySupergraphBuildForSelfHosted(ctx, c, "build_version", "project_name")); },
       R"({"build_version":"build_version","project_name":"project_name"})"},
      {"ComposeSubgraphBuild", ComposeSubgraphBuild_Operation,
       [&] { return Of(ComposeSubgraphBuild(ctx, c, "projectName", {}, {}, {})); },
       R"({"projectName":"projectName","subgraphDetails":null,"baseSupergraphVersion":null,"description":null})"},
      {"ComposeSupergraphBuildForSelfHosted", ComposeSupergraphBuildForSelfHosted_Operation,
       [&] { return Of(ComposeSupergraphBuildForSelfHosted(ctx, c, "projectName", {}, {}, {}, {})); },
       R"({"projectName":"projectName","baseSupergraphOnApplied":null,"baseSupergraphVersion":null,"subgraphs":null,)"
       R"("description":null})"},
      {"CreateBuild", CreateBuild_Operation,
       [&] { return Of(CreateBuild(ctx, c, "projectName", "environment", {}, "metadataJson", {}, {}, {}, {})); },
       R"({"projectName":"projectName","environment":"environment","description":null,"metadataJson":"metadataJson",)"
       R"("patchOnBuild":null,"patchOnEnv":null,"dryRun":null,"envVars":null})"},
      {"CreatePAT", CreatePAT_Operation, [&] { return Of(CreatePAT(ctx, c, "description")); },
       R"({"description":"description"})"},
      {"CreateProject", CreateProject_Operation, [&] { return Of(CreateProject(ctx, c, {}, {}, {})); },
       R"({"qoxId":null,"projectPlan":null,"name":null})"},
      {"CreateSubgraph", CreateSubgraph_Operation, [&] { return Of(CreateSubgraph(ctx, c, "name", "project_name", {})); },
       R"({"name":"name","project_name":"project_name","description":null})"},
      {"CreateSubgraphBuild", CreateSubgraphBuild_Operation,
       [&] { return Of(CreateSubgraphBuild(ctx, c, "metadata", "subgraph", "project", {}, {})); },
       R"({"metadata":"metadata","subgraph":"subgraph","project":"project","envs":null,"description":null})"},
      {"CreateSupergraphBuildForSelfHosted", CreateSupergraphBuildForSelfHosted_Operation,
       [&] { return Of(CreateSupergraphBuildForSelfHosted(ctx, c, "metadataJson", "projectName", {}, {})); },
       R"({"metadataJson":"metadataJson","projectName":"projectName","envs":null,"description":null})"},
      {"DeleteBuild", DeleteBuild_Operation, [&] { return Of(DeleteBuild(ctx, c, "buildVersion", "projectName")); },
       R"({"buildVersion":"buildVersion","projectName":"projectName"})"},
      {"DeleteConnectorBuild", DeleteConnectorBuild_Operation, [&] { return Of(DeleteConnectorBuild(ctx, c, kA)); },
       R"({"buildId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"},
      {"DeleteProject", DeleteProject_Operation, [&] { return Of(DeleteProject(ctx, c, "name")); }, R"({"name":"name"})"},
      {"DeleteSubgraph", DeleteSubgraph_Operation, [&] { return Of(DeleteSubgraph(ctx, c, "projectName", "subgraph")); },
       R"({"projectName":"projectName","subgraph":"subgraph"})"},
      {"DeployConnectorV3", DeployConnectorV3_Operation,
       [&] {
         return Of(DeployConnectorV3(ctx, c, "project_name", "subgraph_name", "connector_name", "connector_slug", {}));
       },
       R"({"project_name":"project_name","subgraph_name":"subgraph_name","connector_name":"connector_name",)"
       R"("connector_slug":"connector_slug","configurations":null})"},
      {"DescribeBuild", DescribeBuild_Operation, [&] { return Of(DescribeBuild(ctx, c, "projectName", "version")); },
       R"({"projectName":"projectName","version":"version"})"},
      {"DescribeProject", DescribeProject_Operation, [&] { return Of(DescribeProject(ctx, c, "projectName")); },
       R"({"projectName":"projectName"})"},
      {"DescribeSubgraph", DescribeSubgraph_Operation,
       [&] { return Of(DescribeSubgraph(ctx, c, "projectName", "subgraph")); },
       R"({"projectName":"projectName","subgraph":"subgraph"})"},
      {"GenerateApiDiff", GenerateApiDiff_Operation,
       [&] { return Of(GenerateApiDiff(ctx, c, "comparedBuildVersion", "referenceBuildVersion", "projectName")); },
       R"({"comparedBuildVersion":"comparedBuildVersion","referenceBuildVersion":"referenceBuildVersion",)"
       R"("projectName":"projectName"})"},
      {"GenerateMetadataArtifacts", GenerateMetadataArtifacts_Operation,
       [&] { return Of(GenerateMetadataArtifacts(ctx, c, "metadata_raw_json", {}, {})); },
       R"({"metadata_raw_json":"metadata_raw_json","project_name":null,"env_vars":null})"},
      {"GetAllAvailableConnectors", GetAllAvailableConnectors_Operation,
       [&] { return Of(GetAllAvailableConnectors(ctx, c)); }, nullptr},
      {"GetBuildLogs", GetBuildLogs_Operation,
       [&] { return Of(GetBuildLogs(ctx, c, kA, "start_time", "end_time", "page_token")); },
       R"({"deploymentId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","start_time":"start_time","end_time":"end_time",)"
       R"("page_token":"page_token"})"},
      {"GetConnectorBuildDetailsByBuildId", GetConnectorBuildDetailsByBuildId_Operation,
       [&] { return Of(GetConnectorBuildDetailsByBuildId(ctx, c, kA)); },
       R"({"buildId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"},
      {"GetConnectorBuildDetailsByConnectorName", GetConnectorBuildDetailsByConnectorName_Operation,
       [&] { return Of(GetConnectorBuildDetailsByConnectorName(ctx, c, kA, kB, "connectorName")); },
       R"({"projectId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","subgraphId":"bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb",)"
       R"("connectorName":"connectorName"})"},
      {"GetConnectorBuildDetailsByProjectConnectorName", GetConnectorBuildDetailsByProjectConnectorName_Operation,
       [&] { return Of(GetConnectorBuildDetailsByProjectConnectorName(ctx, c, kA, "connectorName")); },
       R"({"projectId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","connectorName":"connectorName"})"},
      {"GetConnectorBuildsDetailsByProject", GetConnectorBuildsDetailsByProject_Operation,
       [&] { return Of(GetConnectorBuildsDetailsByProject(ctx, c, kA)); },
       R"({"projectId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"},
      {"GetConnectorBuildsDetailsByProjectSubgraph", GetConnectorBuildsDetailsByProjectSubgraph_Operation,
       [&] { return Of(GetConnectorBuildsDetailsByProjectSubgraph(ctx, c, kA, kB)); },
       R"({"projectId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","subgraphId":"bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"})"},
      {"GetConnectorDeployment", GetConnectorDeployment_Operation,
       [&] { return Of(GetConnectorDeployment(ctx, c, kA)); },
       R"({"deployment_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"},
      {"GetDeployLogs", GetDeployLogs_Operation,
       [&] { return Of(GetDeployLogs(ctx, c, kA, "start_time", "end_time", "page_token")); },
       R"({"deploymentId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","start_time":"start_time","end_time":"end_time",)"
       R"("page_token":"page_token"})"},
      {"GetFileUploadURLV2", GetFileUploadURLV2_Operation,
       [&] { return Of(GetFileUploadURLV2(ctx, c, "content_hash", "project_name")); },
       R"({"content_hash":"content_hash","project_name":"project_name"})"},
      {"GetResourceIdsFromName", GetResourceIdsFromName_Operation,
       [&] { return Of(GetResourceIdsFromName(ctx, c, "projectName", {})); },
       R"({"projectName":"projectName","subgraphName":null})"},
      {"GetSubgraphBuildVersionDetails", GetSubgraphBuildVersionDetails_Operation,
       [&] { return Of(GetSubgraphBuildVersionDetails(ctx, c, "projectName", "version")); },
       R"({"projectName":"projectName","version":"version"})"},
      {"GetSubgraphFromIDs", GetSubgraphFromIDs_Operation, [&] { return Of(GetSubgraphFromIDs(ctx, c, kA)); },
       R"({"subgraphId":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"},
      {"GetUser", GetUser_Operation, [&] { return Of(GetUser(ctx, c)); }, nullptr},
      {"ListBuildsByProjectName", ListBuildsByProjectName_Operation,
       [&] { return Of(ListBuildsByProjectName(ctx, c, "projectName")); }, R"({"projectName":"projectName"})"},
      {"ListProjects", ListProjects_Operation, [&] { return Of(ListProjects(ctx, c)); }, nullptr},
      {"ListSubgraph", ListSubgraph_Operation, [&] { return Of(ListSubgraph(ctx, c, "projectName")); },
       R"({"projectName":"projectName"})"},
      {"ListSubgraphBuildsByProjectName", ListSubgraphBuildsByProjectName_Operation,
       [&] { return Of(ListSubgraphBuildsByProjectName(ctx, c, "projectName")); }, R"({"projectName":"projectName"})"},
      {"QoxProjectKind", QoxProjectKind_Operation, [&] { return Of(QoxProjectKind(ctx, c, "projectName")); },
       R"({"projectName":"projectName"})"},
      {"SetBuildUrlForSelfHosted", SetBuildUrlForSelfHosted_Operation,
       [&] { return Of(SetBuildUrlForSelfHosted(ctx, c, "buildUrl", "buildVersion", "projectName", false)); },
       R"({"buildUrl":"buildUrl","buildVersion":"buildVersion","projectName":"projectName","isForced":false})"},
      {"SetProjectUrlForSelfHosted", SetProjectUrlForSelfHosted_Operation,
       [&] { return Of(SetProjectUrlForSelfHosted(ctx, c, "projectName", "project_url")); },
       R"({"projectName":"projectName","project_url":"project_url"})"},
  };

  // 21 queries plus 22 mutations add up to the 43 names, so every row must be classified by the
  // prefix check.
  int queries = 0, mutations = 0;
  std::set<std::string> names;
  for (const Row& row : rows) {
    // Tags every failure in this iteration with the row's operation name.
    SCOPED_TRACE(row.name);
    names.insert(row.name);
    // Assumes each call issues exactly one request, so that Last() is that call's request.
    Outcome got = row.call();
    ASSERT_FALSE(got.err) << got.err.Message();
    RecordedRequest req = Last();
    ASSERT_EQ(req.operationName, row.name);

    // The body: "query", "variables" (only with variables), "operationName", in this order.
    auto body = nlohmann::ordered_json::parse(req.body);
    // ordered_json keeps keys in the order they appear in the body text; plain nlohmann::json
    // would sort them and hide wrong ordering.
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    if (row.variables) {
      EXPECT_EQ(keys, (std::vector<std::string>{"query", "variables", "operationName"}));
      // dump() without indentation gives compact text, so the expected strings must contain no
      // spaces.
      EXPECT_EQ(req.variables.dump(), row.variables);
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"query", "operationName"}));
    }
    // The body's query must be byte for byte the exported constant.
    EXPECT_EQ(body["query"], row.query);
    std::string query = row.query;
    // The prefix requires a leading newline and a space after the name. For example,
    // GetSubgraphFromIDs' text begins "\nquery GetSubgraphFromIDs (" and so counts as a query.
    if (query.starts_with("\nquery " + std::string(row.name) + " ")) ++queries;
    else if (query.starts_with("\nmutation " + std::string(row.name) + " ")) ++mutations;
    else ADD_FAILURE() << "query text starts neither with query nor with mutation and the name: " << query;

    // The default answer fills everything, and the record holds all of it.
    std::string data = FakeControlPlane::DefaultData(row.name);
    // Every operation in the table must have a canned default answer in the fake.
    ASSERT_FALSE(data.empty());
    // Because the default answer has no nulls and every list has one element, the comparison below
    // exercises every field of the record. A field lost in decoding or writing shows up as a
    // difference.
    ExpectFilled(nlohmann::json::parse(data), row.name);
    // Compared as parsed JSON, so key order and spacing are ignored here, unlike the variables
    // check.
    EXPECT_EQ(nlohmann::json::parse(got.json), nlohmann::json::parse(data)) << got.json;
  }
  // 43 distinct names means no row is duplicated.
  EXPECT_EQ(names.size(), 43u);
  EXPECT_EQ(queries, 21);
  EXPECT_EQ(mutations, 22);
  auto known = FakeControlPlane::KnownOperations();
  // The table must cover exactly the fake's known operations, so an operation added to the fake
  // without a row fails here.
  EXPECT_EQ(names, std::set<std::string>(known.begin(), known.end()));
}

// Pins the full text of a sample of operations: a leading newline, tab indentation, and "}\n" at
// the end. The samples include aliases (builds:, isApplied:), literal arguments such as file_type
// "tar.gz", enum lists in _nin, and a nullable variable written without "!".
TEST(OperationTexts, GoldenTexts) {
  struct Case {
    const char* got;
    const char* want;
  };
  const Case cases[] = {
      {GetSubgraphFromIDs_Operation,
       "\nquery GetSubgraphFromIDs ($subgraphId: uuid!) {\n\tqox_subgraph(where: {id:{_eq:$subgraphId}}) {\n\t\tname\n"
       "\t}\n}\n"},
      {ListBuildsByProjectName_Operation,
       "\nquery ListBuildsByProjectName ($projectName: String!) {\n\tbuilds: qox_build(order_by: {created_at:desc}, "
       "where: {project:{name:{_eq:$projectName}}}) {\n\t\tid\n\t\tversion\n\t\tfqdn\n\t\tisApplied: environments {\n"
       "\t\t\tname\n\t\t}\n\t\tenvironment {\n\t\t\tname\n\t\t}\n\t\tdescription\n\t\tcreated_at\n\t}\n}\n"},
      {DescribeProject_Operation,
       "\nquery DescribeProject ($projectName: String!) {\n\tqox_projects(where: {name:{_eq:$projectName}}) {\n\t\tid\n"
       "\t\tname\n\t\tbuilds_aggregate {\n\t\t\taggregate {\n\t\t\t\tcount\n\t\t\t}\n\t\t}\n"
       "\t\tenvironments(where: {name:{_eq:\"default\"}}) {\n\t\t\tname\n\t\t\tfqdn\n\t\t}\n\t\tcreated_at\n"
       "\t\tupdated_at\n\t\tprivate_qox {\n\t\t\tid\n\t\t\tname\n\t\t\tqox_kind\n\t\t}\n\t\towner {\n\t\t\temail\n"
       "\t\t}\n\t}\n}\n"},
      {DescribeBuild_Operation,
       "\nquery DescribeBuild ($projectName: String!, $version: String!) {\n"
       "\tqox_build(where: {version:{_eq:$version},project:{name:{_eq:$projectName}}}) {\n\t\tcreated_at\n"
       "\t\tdescription\n\t\tversion\n\t\tenvironment {\n\t\t\tname\n\t\t}\n\t\tfqdn\n\t\tisApplied: environments {\n"
       "\t\t\tname\n\t\t}\n\t}\n\tqox_subgraph_composes_supergraph(where: {supergraph_build:{version:{_eq:$version}}}) "
       "{\n\t\tsubgraph_build {\n\t\t\tsubgraph {\n\t\t\t\tname\n\t\t\t}\n\t\t\tversion\n\t\t}\n\t}\n}\n"},
      {GetResourceIdsFromName_Operation,
       "\nquery GetResourceIdsFromName ($projectName: String!, $subgraphName: String) {\n"
       "\tqox_projects_aggregate(where: {name:{_eq:$projectName}}, limit: 1) {\n\t\tnodes {\n\t\t\tid\n\t\t\tname\n"
       "\t\t\tsubgraphs(where: {name:{_eq:$subgraphName}}, limit: 1) {\n\t\t\t\tid\n\t\t\t\tname\n\t\t\t}\n\t\t}\n"
       "\t}\n}\n"},
      {GetConnectorBuildDetailsByConnectorName_Operation,
       "\nquery GetConnectorBuildDetailsByConnectorName ($projectId: connector_uuid!, $subgraphId: connector_uuid!, "
       "$connectorName: String!) {\n\tconnector_deployment(where: {project_id:{_eq:$projectId},"
       "subgraph_id:{_eq:$subgraphId},name:{_eq:$connectorName},status:{_nin:[deletion_in_progress,deletion_success]}}"
       ", order_by: {created_at:desc}) {\n\t\tid\n\t\tcreated_at\n\t\tname\n\t\turl\n\t\turls\n\t\tstatus\n"
       "\t\tsubgraph_id\n\t\tconnector_version {\n\t\t\tname\n\t\t\tnamespace\n\t\t\tversion\n\t\t}\n\t}\n}\n"},
      {GetFileUploadURLV2_Operation,
       "\nmutation GetFileUploadURLV2 ($content_hash: String!, $project_name: String!) {\n"
       "\tconnector_getFileUploadURL_v2(content_hash: $content_hash, file_type: \"tar.gz\", "
       "project_name: $project_name) {\n\t\tfile_id\n\t\tupload_url\n\t}\n}\n"},
      {CreateSubgraph_Operation,
       "\nmutation CreateSubgraph ($name: String!, $project_name: String!, $description: String) {\n"
       "\tqoxCreateSubgraph(name: $name, description: $description, project_name: $project_name) {\n\t\tid\n"
       "\t\tname\n\t\tproject_id\n\t}\n}\n"},
      {DeleteConnectorBuild_Operation,
       "\nmutation DeleteConnectorBuild ($buildId: connector_uuid!) {\n"
       "\tconnector_destroyDeployment(deployment_id: $buildId)\n}\n"},
      {GetAllAvailableConnectors_Operation,
       "\nquery GetAllAvailableConnectors {\n\tconnector_hub_registry_connector_version(order_by: "
       "[{name:asc,namespace:asc},{created_at:desc}]) {\n\t\tname\n\t\tnamespace\n\t\tversion\n\t}\n}\n"},
  };
  // EXPECT_STREQ compares the characters, not the pointers, so two identical texts stored
  // separately still match.
  for (const auto& c : cases) EXPECT_STREQ(c.got, c.want);
}

// Builds records with designated initializers and reads them back through getters. Record names
// join the operation name, the field path and the GraphQL type names; input records are prefixed
// "__" and end in "Input".
TEST(OperationRecords, NamesAndTypesFollowTheRules) {
  ApplyBuildQoxApplyMetadataQOXApplyMetadataOutputBuildQox_build build{.Version = "f2a1b3c4d5"};
  DescribeProjectQox_projectsPrivate_qoxQox_private_qox dataPlane{.Qox_kind = Qox_qox_enumSelfHosted};
  ListBuildsByProjectNameBuildsQox_buildIsAppliedQox_environment applied{.Name = "default"};
  __CreatePATInput input{.Description = "laptop"};
  EXPECT_EQ(build.GetVersion(), "f2a1b3c4d5");
  // An enum's String() gives its wire spelling, here "self_hosted" for the self-hosted kind.
  EXPECT_EQ(dataPlane.GetQox_kind().String(), "self_hosted");
  EXPECT_EQ(applied.GetName(), "default");
  EXPECT_EQ(input.GetDescription(), "laptop");

  // Nullability and the plain types, where a slip would go unnoticed.
  static_assert(std::is_same_v<decltype(ApplyBuildResponse::QoxApplyMetadata),
                               gql::Maybe<ApplyBuildQoxApplyMetadataQOXApplyMetadataOutput>>);
  using Aggregate = DescribeProjectQox_projectsBuilds_aggregateQox_build_aggregateAggregateQox_build_aggregate_fields;
  // A nullable object field is wrapped in gql::Maybe, so null stays distinct from an empty object.
  static_assert(std::is_same_v<decltype(DescribeProjectQox_projectsBuilds_aggregateQox_build_aggregate::Aggregate),
                               gql::Maybe<Aggregate>>);
  // A non-null count is a plain int64_t, with no Maybe around it.
  static_assert(std::is_same_v<decltype(Aggregate::Count), int64_t>);
  // A list whose elements may be null holds Maybe elements of the JSON scalar type.
  static_assert(std::is_same_v<decltype(GetBuildLogsConnector_buildLogsConnector_LogsOutput::Entries),
                               std::vector<gql::Maybe<JSONObject>>>);
  // A non-null JSON scalar maps to JSONObject directly, with no Maybe.
  static_assert(std::is_same_v<decltype(DeleteConnectorBuildResponse::Connector_destroyDeployment), JSONObject>);
  // The timestamp scalar decodes to Timestamp rather than a string.
  static_assert(std::is_same_v<decltype(DescribeSubgraphQox_subgraph::Created_at), Timestamp>);
  // An optional Boolean variable is Maybe<bool>, which gives three states on the wire: true, false
  // or null.
  static_assert(std::is_same_v<decltype(__CreateBuildInput::DryRun), gql::Maybe<bool>>);
  static_assert(std::is_same_v<decltype(__CreateProjectInput::QoxId), gql::Maybe<uuid::UUID>>);
  // A required Boolean variable is a plain bool and is always sent.
  static_assert(std::is_same_v<decltype(__SetBuildUrlForSelfHostedInput::IsForced), bool>);
  // List-typed input fields here use Slice, while response lists use std::vector.
  static_assert(std::is_same_v<decltype(__DeployConnectorV3Input::Configurations),
                               Slice<Connector_DeploymentConfiguration>>);
  // The list elements may be null, so each element is wrapped in Maybe.
  static_assert(std::is_same_v<decltype(EnvironmentVariablesV3::Subgraph_environment_variables),
                               std::vector<gql::Maybe<SubgraphEnvironmentVariable>>>);
  using Criticality = GenerateApiDiffGenerateApiDiffGraphql_schema_diff_v1GraphQLSchemaDiffV1ChangesChangeCriticality;
  // The nested criticality level is the shared CriticalityLevel enum type, not a string.
  static_assert(std::is_same_v<decltype(Criticality::Level), CriticalityLevel>);
  // Lists and maps come back as the same list or map, everything else as a copy.
  static_assert(std::is_same_v<decltype(std::declval<ListProjectsResponse>().GetQox_projects()),
                               const std::vector<ListProjectsQox_projects>&>);
  // A nullable object comes back by value, while the list getter above yields a const reference.
  static_assert(std::is_same_v<decltype(std::declval<ApplyBuildResponse>().GetQoxApplyMetadata()),
                               gql::Maybe<ApplyBuildQoxApplyMetadataQOXApplyMetadataOutput>>);
}

// Reuses the Operations fixture, so every Decoding test talks to a started fake through a ready
// client.
class Decoding : public Operations {};

TEST_F(Decoding, NullsEmptyListsAndTimestamps) {
  // Local() below converts to the process time zone. Forcing UTC makes the RFC1123 text fixed. The
  // setting is process-wide and stays in effect for later tests.
  setenv("TZ", "UTC", 1);
  tzset();
  // OnData replaces the fake's default data for this operation with the given text.
  cp.OnData("ListSubgraph",
            R"({"qox_subgraph":[{"created_at":"2024-03-01T10:00:00.1234567+05:30","description":null,"name":"app"}]})");
  auto [subgraphs, err] = ListSubgraph(ctx, *client, "pet-lion-2649");
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(subgraphs.Qox_subgraph.size(), 1u);
  const auto& created = subgraphs.Qox_subgraph[0].Created_at;
  // Writing the timestamp back keeps the original offset and all seven fractional digits.
  EXPECT_EQ(created.RFC3339(), "2024-03-01T10:00:00.1234567+05:30");
  // 10:00 at +05:30 minus 5h30m gives 04:30 UTC; RFC1123 drops the fractional seconds.
  EXPECT_EQ(created.Local().RFC1123(), "Fri, 01 Mar 2024 04:30:00 UTC");
  // A JSON null decodes to an empty Maybe.
  EXPECT_FALSE(subgraphs.Qox_subgraph[0].Description.HasValue());
  EXPECT_NE(Of(std::pair{subgraphs, Err()}).json.find(R"("created_at":"2024-03-01T10:00:00.1234567+05:30")"),
            std::string::npos);

  // The answer omits most fields and gives aggregate as null, so decoding must accept both missing
  // keys and nulls.
  cp.OnData("DescribeProject", R"({"qox_projects":[{"name":"pet-lion-2649","builds_aggregate":{"aggregate":null}}]})");
  auto [project, perr] = DescribeProject(ctx, *client, "pet-lion-2649");
  ASSERT_FALSE(perr) << perr.Message();
  ASSERT_EQ(project.Qox_projects.size(), 1u);
  EXPECT_FALSE(project.Qox_projects[0].Builds_aggregate.Aggregate.HasValue());  // absent, not a count of 0

  cp.OnData("CreateSubgraphBuild",
            R"({"qoxCreateSubgraphBuild":{"subgraph_build_version":"v","warnings":[null,{"Message":null}]}})");
  auto [sub, serr] = CreateSubgraphBuild(ctx, *client, "{}", "app", "pet-lion-2649", {}, {});
  ASSERT_FALSE(serr) << serr.Message();
  // Unwrap returns the value together with a flag that is true only when a value is present.
  auto [out, has] = sub.QoxCreateSubgraphBuild.Unwrap();
  ASSERT_TRUE(has);
  ASSERT_EQ(out.Warnings.size(), 2u);
  // A null list element stays in place as an empty Maybe, so the list keeps both of its entries.
  EXPECT_FALSE(out.Warnings[0].HasValue());
  ASSERT_TRUE(out.Warnings[1].HasValue());
  // The object element is present, but its null Message field decodes to an empty Maybe.
  EXPECT_FALSE(out.Warnings[1].Unwrap().first.Message.HasValue());

  cp.OnData("ListBuildsByProjectName", R"({"builds":[{"version":"v1","isApplied":[],"environment":null}]})");
  auto [builds, berr] = ListBuildsByProjectName(ctx, *client, "pet-lion-2649");
  ASSERT_FALSE(berr) << berr.Message();
  ASSERT_EQ(builds.Builds.size(), 1u);
  // An empty JSON list decodes to an empty vector, not to an error.
  EXPECT_TRUE(builds.Builds[0].IsApplied.empty());
  EXPECT_FALSE(builds.Builds[0].Environment.HasValue());

  // 9007199254740993 is 2^53 + 1, the smallest positive integer a double cannot hold. Decoding
  // through a double would yield ...992.
  cp.OnData("GetBuildLogs", R"({"connector_buildLogs":{"entries":[null,{"n":9007199254740993}],"page_token":""}})");
  auto [logs, lerr] = GetBuildLogs(ctx, *client, kA, "a", "b", "");
  ASSERT_FALSE(lerr) << lerr.Message();
  ASSERT_EQ(logs.Connector_buildLogs.Entries.size(), 2u);
  EXPECT_FALSE(logs.Connector_buildLogs.Entries[0].HasValue());
  // AsInt must return the integer as sent, so JSON numbers in these objects must not pass through
  // a double.
  EXPECT_EQ(*logs.Connector_buildLogs.Entries[1].Unwrap().first.Find("n")->AsInt(), 9007199254740993);  // exact
}

TEST_F(Decoding, BadValuesFailTheCallAndTheRecordComesBack) {
  // Connector_destroyDeployment is typed JSONObject, and a string is not an object, so the call
  // must return an error.
  cp.OnData("DeleteConnectorBuild", R"({"connector_destroyDeployment":"ok"})");
  EXPECT_TRUE(DeleteConnectorBuild(ctx, *client, kA).second);

  // "name" precedes the malformed "id" in the answer. The record keeps the name even though the
  // call fails.
  cp.OnData("CreateSubgraph", R"({"qoxCreateSubgraph":{"name":"app","id":"not-a-uuid"}})");
  auto [created, err] = CreateSubgraph(ctx, *client, "app", "pet-lion-2649", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(created.QoxCreateSubgraph.Name, "app");  // decoded before the failure

  // The bad timestamp sits in qox_build, while the other top-level field is valid and is checked
  // to be decoded in spite of the error.
  cp.OnData("DescribeBuild", R"({"qox_subgraph_composes_supergraph":[{"subgraph_build":{"version":"v2"}}],)"
                             R"("qox_build":[{"created_at":"yesterday"}]})");
  auto [described, derr] = DescribeBuild(ctx, *client, "pet-lion-2649", "v1");
  ASSERT_TRUE(derr);
  // The error message must quote the offending value, so a user can find it.
  EXPECT_NE(derr.Message().find("yesterday"), std::string::npos) << derr.Message();
  ASSERT_EQ(described.Qox_subgraph_composes_supergraph.size(), 1u);
  EXPECT_EQ(described.Qox_subgraph_composes_supergraph[0].Subgraph_build.Version, "v2");

  // Error lists and statuses of the fake reach the caller as the client words them.
  cp.On("CreateBuild", CannedResponse::Errors({{.message = "boom",
                                                .path = {"qoxCreateBuild", 0},
                                                .locations = {{3, 5}},
                                                .extensions = {{"file", "schema.graphql"}}}},
                                              R"({"qoxCreateBuild":null})"));
  auto [build, berr] = CreateBuild(ctx, *client, "pet-lion-2649", "default", {}, "{}", {}, {}, {}, {});
  ASSERT_TRUE(berr);
  // The message is built from extensions.file, the location's line (3), the path joined as
  // "qoxCreateBuild[0]", and the message text, ending with a newline. Column 5 does not appear.
  EXPECT_EQ(berr.Message(), "schema.graphql:3: qoxCreateBuild[0] boom\n");
  // Data sent alongside errors is still decoded; here its null field is an empty Maybe.
  EXPECT_FALSE(build.QoxCreateBuild.HasValue());
  cp.On("GetUser", CannedResponse::Status(502));
  // A non-2xx status becomes an error naming the status code and text. For this canned response,
  // nothing follows the final ": ".
  EXPECT_EQ(GetUser(ctx, *client).second.Message(), "returned error 502 Bad Gateway: ");
}

TEST_F(Operations, AnswersCanDependOnTheVariables) {
  // The handler receives each recorded request and can choose its answer from the sent variables.
  cp.OnRequest("DescribeProject", [](const RecordedRequest& r) {
    if (r.variables["projectName"] == "pet-lion-2649") {
      return CannedResponse::Data(FakeControlPlane::DefaultData("DescribeProject"));
    }
    return CannedResponse::Data(R"({"qox_projects":[]})");
  });
  // The matching name gets the full default answer, which has one project.
  EXPECT_EQ(DescribeProject(ctx, *client, "pet-lion-2649").first.Qox_projects.size(), 1u);
  // Any other name falls through to the empty list.
  EXPECT_TRUE(DescribeProject(ctx, *client, "other").first.Qox_projects.empty());
}

class Wire : public Operations {
 protected:
  // Returns the variables of the most recent request, keeping their wire order.
  nlohmann::ordered_json Variables() const { return Last().variables; }
};

TEST_F(Wire, OptionalAndRequiredFlags) {
  // Covers all three states of an optional Boolean: Some(true), Some(false) and absent, expected
  // as true, false and null.
  for (auto [given, want] : {std::pair{gql::Some(true), nlohmann::ordered_json(true)},
                             std::pair{gql::Some(false), nlohmann::ordered_json(false)},
                             std::pair{gql::Maybe<bool>(), nlohmann::ordered_json(nullptr)}}) {
    ASSERT_FALSE(ComposeSupergraphBuildForSelfHosted(ctx, *client, "p", given, {}, std::vector<QoxSubgraphWithVersion>{},
                                                     {}).second);
    // The key must be present even when the value is absent; it is sent as null, never left out.
    ASSERT_TRUE(Variables().contains("baseSupergraphOnApplied"));
    EXPECT_EQ(Variables()["baseSupergraphOnApplied"], want);
    EXPECT_EQ(Variables()["subgraphs"].dump(), "[]");  // made empty: [], not null
  }
  // A required bool is sent with its actual value, false as well as true.
  for (bool forced : {false, true}) {
    ASSERT_FALSE(SetBuildUrlForSelfHosted(ctx, *client, "https://engine", "v1", "p", forced).second);
    ASSERT_TRUE(Variables().contains("isForced"));
    EXPECT_EQ(Variables()["isForced"], forced);
  }
}

TEST_F(Wire, MetadataTextArrivesIntact) {
  // The value holds an escaped quote, backslashes, a raw line break inside a quoted value (not
  // valid JSON) and markup-like characters. It passes only if the text is carried as an opaque
  // string and decodes back unchanged.
  const std::string metadata =
      R"({"kind":"Model","quote":"\"","back\\slash":"C:\\tmp","note":"line1
line2","html":"</script><b>&amp;</b>"})";
  ASSERT_FALSE(CreateBuild(ctx, *client, "p", "default", {}, metadata, {}, {}, {}, {}).second);
  // Compared after the fake parses the body, so any escaping used on the wire is fine as long as
  // it decodes to the same text.
  EXPECT_EQ(Variables()["metadataJson"], metadata);
  ASSERT_FALSE(GenerateMetadataArtifacts(ctx, *client, metadata, gql::Some(std::string("p")), {}).second);
  EXPECT_EQ(Variables()["metadata_raw_json"], metadata);
}

TEST_F(Wire, SharedInputRecords) {
  JSONObject env;
  env.Set("APP_URL", types::Value("http://localhost:8080"));
  env.Set("APP_PORT", types::Value(int64_t{8080}));
  // Mixes an absent element with a filled one, so the list must serialize the absent one as null
  // in place.
  EnvironmentVariablesV3 vars{
      .Subgraph_environment_variables = {gql::Maybe<SubgraphEnvironmentVariable>(),
                                         gql::Some(SubgraphEnvironmentVariable{.Environment_variables = env,
                                                                                 .Subgraph = "app"})},
  };
  ASSERT_FALSE(CreateBuild(ctx, *client, "p", "default", gql::Some(std::string("d")), "{}", {},
                           gql::Some(PatchOnEnv{.Build_type = "full", .Name = "default"}), gql::Some(false),
                           gql::Some(vars))
                   .second);
  // Field names are written in their wire snake_case spelling, and the unset supergraph field is
  // written as null. APP_PORT appears before APP_URL, the reverse of the Set calls, so this text
  // pins the order in which JSONObject writes keys. 8080 stays a JSON number.
  EXPECT_EQ(Variables()["envVars"].dump(),
            R"({"subgraph_environment_variables":[null,{"environment_variables":{"APP_PORT":8080,)"
            R"("APP_URL":"http://localhost:8080"},"subgraph":"app"}],"supergraph_environment_variables":null})");
  EXPECT_EQ(Variables()["patchOnEnv"].dump(), R"({"build_type":"full","name":"default"})");
  // Some(false) must be sent as false, not dropped or turned into null.
  EXPECT_EQ(Variables()["dryRun"], false);

  ASSERT_FALSE(DeployConnectorV3(ctx, *client, "p", "app", "mypg", "postgres",
                                 std::vector<Connector_DeploymentConfiguration>{{.Build_context_file_id = kA}})
                   .second);
  // Only the file id is set; every other configuration field is written as null, and the UUID as
  // its canonical string.
  EXPECT_EQ(Variables()["configurations"].dump(),
            R"([{"build_context_file_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","environment_variables":null,)"
            R"("mode":null,"region":null}])");
}

// Uses its own trace-level JSON logger writing into a string, so it builds its own fake and client
// instead of using the fixture.
TEST(TraceLog, BuildVariablesCarryNoSecretIntoTheLog) {
  auto sink = std::make_shared<log::StringSink>();
  log::Logger trace = log::Logger::Json(sink).WithLevel(log::Level::Trace);
  FakeControlPlane cp;
  cp.Start();
  auto http = httpclient::PrepareZyvHttpClient("pat-trace", "", false, 10, trace);
  ASSERT_TRUE(http);
  Client client(cp.URL() + "/v1/graphql", "POST", *http);

  JSONObject env;
  env.Set("APP_MYPG_AUTHORIZATION_HEADER", types::Value("Bearer s3cr3t"));
  env.Set("TRELVO_SERVICE_TOKEN_SECRET", types::Value("svc-0f9e8d7c"));
  // The same two-entry object is used for both the subgraph and the supergraph variables, so both
  // paths into the log are covered.
  EnvironmentVariablesV3 vars{.Subgraph_environment_variables = {gql::Some(
                                  SubgraphEnvironmentVariable{.Environment_variables = env, .Subgraph = "app"})},
                              .Supergraph_environment_variables = env};
  auto [resp, err] = CreateBuild(runctx::Background(), client, "pet-lion-2649", "default", {}, "{}", {}, {}, {},
                                 gql::Some(vars));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_NE(cp.Requests().back().body.find("s3cr3t"), std::string::npos);  // sent as given
  // Holds everything the client logged during the call.
  std::string logged = sink->str();
  EXPECT_NE(logged.find("APP_MYPG_AUTHORIZATION_HEADER"), std::string::npos) << "the body was not logged";
  // Neither environment value may appear anywhere in the log output, though the request body that
  // carried them was logged.
  EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("svc-0f9e8d7c"), std::string::npos) << logged;
  // The first string given to the HTTP client preparation call must not appear in the log either.
  EXPECT_EQ(logged.find("pat-trace"), std::string::npos) << logged;
}

}  // namespace
}  // namespace qox::gql::generated_test
