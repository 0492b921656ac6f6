// The service, editor and globals-subgraph files of a new project.
#include <ostream>
#include <utility>
#include <vector>

#include "pkg/json/json.h"
#include "pkg/printf/printf.h"
#include "pkg/settings/settings.h"
#include "pkg/supergraph/local_build.h"
#include "pkg/supergraph/scaffold.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/yaml.h"
#include "pkg/update/update.h"

namespace qox::supergraph {

namespace {

using yaml::Node;

// ---- YAML trees, keys in the order given

Node Str(std::string s) { return Node::Scalar(std::move(s)); }
// The explicit tag marks the scalar as an integer, unlike Str's untagged scalars.
Node Int(int v) { return Node::Scalar(std::to_string(v), "!!int"); }
Node Bool(bool v) { return Node::Scalar(v ? "true" : "false", "!!bool"); }

// Mapping content alternates key and value nodes, and entries keep the order given; Map({}) yields
// an empty mapping, as the collector's batch processor uses.
Node Map(std::vector<std::pair<std::string, Node>> entries) {
  std::vector<Node> content;
  content.reserve(entries.size() * 2);
  for (auto& [k, v] : entries) {
    content.push_back(Str(k));
    content.push_back(std::move(v));
  }
  return Node::Mapping(std::move(content));
}

Node Strs(std::vector<std::string> items) {
  std::vector<Node> nodes;
  for (auto& s : items) nodes.push_back(Str(std::move(s)));
  return Node::Sequence(std::move(nodes));
}

// A port as Compose's long form writes the short form "N:N".
Node Port(int port) {
  // The target is an integer and published is a string; for example, Port(3000) gives target 3000
  // and published "3000".
  return Map({{"mode", Str("ingress")},
              {"target", Int(port)},
              {"published", Str(std::to_string(port))},
              {"protocol", Str("tcp")}});
}

// An encode error returns without closing the encoder; otherwise Close's result decides success.
template <class T>
Err EncodeYAML(std::ostream& out, const T& value) {
  auto enc = yaml::NewEncoder(out);
  if (Err err = types::EncodeYAML(enc, value)) return err;
  return enc.Close();
}

// Two-space JSON with a final newline; objects are built with their keys in
// byte order.
Err WriteJSON(std::ostream& out, const json::Dom& dom) {
  // A formatting error returns before anything reaches the stream.
  auto text = json::Write(dom, {.Indent = "  "});
  if (!text) return text.error();
  out << *text << '\n';
  if (!out) return NewError("write error");
  return nullptr;
}

// Nothing is appended, so writeGitattributes produces a file with no final newline.
Err WriteText(std::ostream& out, std::string_view text) {
  out << text;
  if (!out) return NewError("write error");
  return nullptr;
}

}  // namespace

// Describes two services. The engine image is built inline and copies the project's engine build
// directory into /md/, where the Container*Path constants point. The develop watch syncs that same
// directory and restarts the engine. The engine sends telemetry to the collector through the host.
Err writeDockerCompose(std::ostream& out) {
  // One host name serves both as the OTLP target and as the extra_hosts alias for the host
  // gateway, so the engine reaches the collector's published port 4317.
  const std::string host = settings::LocalDevHost();
  // With build context "engine", "COPY ./build /md/" puts engine/build/kav_rel.json at
  // /md/kav_rel.json.
  const std::string dockerfile =
      "FROM " + settings::EngineImage() + "\n" + Sprintf("COPY ./%s %s", "build", "/md/") + "\n";
  Node engine = Map({
      {"build", Map({{"context", Str("engine")}, {"dockerfile_inline", Str(dockerfile)}, {"pull", Bool(true)}})},
      {"develop", Map({{"watch", Node::Sequence({Map({{"path", Str(LocalEngineBuildDir)},
                                                      {"action", Str("sync+restart")},
                                                      {"target", Str("/md/")}})})}})},
      {"environment", Map({
                          {"AUTHN_CONFIG_PATH", Str(ContainerAuthConfigPath)},
                          {"ENABLE_CORS", Str("true")},
                          {"INTROSPECTION_METADATA_FILE", Str(ContainerEngineMetadataPath)},
                          {"METADATA_PATH", Str(ContainerKavrelMetadataPath)},
                          {"OTLP_ENDPOINT", Str("http://" + host + ":4317")},
                      })},
      {"extra_hosts", Strs({host + "=host-gateway"})},
      {"ports", Node::Sequence({Port(3000)})},
  });
  // The access token is passed through from Compose's own variable substitution, and the collector
  // config is mounted from the project root.
  Node collector = Map({
      {"command", Strs({"--config=/etc/otel-collector-config.yaml"})},
      {"environment", Map({{"TRELVO_QOX_PAT", Str(Sprintf("${%s}", "TRELVO_QOX_PAT"))}})},
      {"image", Str("otel/opentelemetry-collector:0.104.0")},
      {"ports", Node::Sequence({Port(4317), Port(4318)})},
      {"volumes", Strs({Sprintf("./%s:/etc/otel-collector-config.yaml", "otel-collector-config.yaml")})},
  });
  return EncodeYAML(
      out, Map({{"services", Map({{"engine", std::move(engine)}, {"otel-collector", std::move(collector)}})}}));
}

// The endpoint is captured by value, so the writer can run after the caller's string is gone. The
// header refers to the token variable that compose.yaml passes in. The receivers listen on 4317
// (gRPC) and 4318 (HTTP), the ports compose.yaml publishes.
FileWriter writeOtelCollectorConfig(std::string endpoint) {
  return [endpoint = std::move(endpoint)](std::ostream& out) -> Err {
    // Each call builds a fresh tree, because the three pipelines each need their own node moved
    // into the map.
    auto pipeline = [] {
      // Each pipeline goes from the otlp receiver, through the batch processor, to the otlp
      // exporter.
      return Map({{"exporters", Strs({"otlp"})}, {"processors", Strs({"batch"})}, {"receivers", Strs({"otlp"})}});
    };
    Node doc = Map({
        {"exporters",
         Map({{"otlp",
               Map({{"endpoint", Str(endpoint)},
                    {"headers", Map({{"Authorization", Str(Sprintf("pat ${env:%s}", "TRELVO_QOX_PAT"))}})}})}})},
        {"processors", Map({{"batch", Map({})}})},
        {"receivers", Map({{"otlp", Map({{"protocols", Map({{"grpc", Map({{"endpoint", Str("0.0.0.0:4317")}})},
                                                            {"http", Map({{"endpoint", Str("0.0.0.0:4318")}})}})}})}})},
        {"service", Map({{"pipelines", Map({{"logs", pipeline()}, {"metrics", pipeline()}, {"traces", pipeline()}})}})},
    });
    return EncodeYAML(out, doc);
  };
}

// The build directory is unanchored, while ".env" and ".env.*" match only at the project root.
Err writeGitIgnore(std::ostream& out) { return WriteText(out, LocalEngineBuildDir + "\n/.env\n/.env.*\n"); }

Err writeGitattributes(std::ostream& out) { return WriteText(out, "*.vqd linguist-language=yaml"); }

// WriteJSON writes the keys in byte order whatever order they are assigned in.
Err writeVscodeLaunch(std::ostream& out) {
  json::Dom config = json::Dom::object();
  config["cwd"] = "${workspaceFolder}";
  config["name"] = "QOX Dev";
  config["preLaunchTask"] = "dev";
  config["program"] = "${workspaceFolder}";
  config["request"] = "launch";
  config["type"] = "node";
  json::Dom doc = json::Dom::object();
  doc["configurations"] = json::Dom::array({config});
  doc["version"] = "0.2.0";
  return WriteJSON(out, doc);
}

Err writeVsCodeExtensions(std::ostream& out) {
  json::Dom doc = json::Dom::object();
  doc["recommendations"] = json::Dom::array({"Plenwick.trelvo"});
  return WriteJSON(out, doc);
}

Err writeVsCodeTask(std::ostream& out) {
  json::Dom options = json::Dom::object();
  options["cwd"] = "${workspaceFolder}";
  json::Dom presentation = json::Dom::object();
  presentation["clear"] = true;
  presentation["close"] = false;
  presentation["focus"] = true;
  presentation["panel"] = "new";
  presentation["reveal"] = "always";
  json::Dom task = json::Dom::object();
  // The task runs "qox watch --dir ." in the workspace folder and opens a new, focused, cleared
  // panel.
  task["args"] = json::Dom::array({"watch", "--dir", "."});
  task["command"] = "qox";
  task["label"] = "watch";
  task["options"] = options;
  task["presentation"] = presentation;
  task["problemMatcher"] = json::Dom::array();
  task["type"] = "shell";
  json::Dom doc = json::Dom::object();
  doc["tasks"] = json::Dom::array({task});
  doc["version"] = "2.0.0";
  return WriteJSON(out, doc);
}

// Recommends the same extension as extensions.json and makes the integrated terminal a login bash
// shell.
Err writeDevContainer(std::ostream& out) {
  json::Dom settings = json::Dom::object();
  settings["terminal.integrated.shell.linux"] = "/bin/bash";
  settings["terminal.integrated.shellArgs.linux"] = json::Dom::array({"-l"});
  json::Dom vscode = json::Dom::object();
  vscode["extensions"] = json::Dom::array({"Plenwick.trelvo"});
  vscode["settings"] = settings;
  json::Dom customizations = json::Dom::object();
  customizations["vscode"] = vscode;
  json::Dom doc = json::Dom::object();
  doc["customizations"] = customizations;
  doc["name"] = "Trelvo QOX Codespace";
  // The editor's container tool runs this line, not qox.
  doc["postCreateCommand"] = "curl -L " + update::ReleaseLocation() + "/qox/cli/v4/get.sh | bash";
  return WriteJSON(out, doc);
}

// Captures the name by value, because the writer runs later inside WriteFiles.
FileWriter globalsSubgraphWriter(std::string name) {
  return [name = std::move(name)](std::ostream& out) -> Err {
    return EncodeYAML(out, types::subgraph::NewSubgraph(name));
  };
}

Err writeAuthConfigLocal(std::ostream& out) { return EncodeYAML(out, metadata::AuthConfigObject()); }

// Captures the date by value, for the same reason as the other deferred writers.
FileWriter compatibilityConfigWriter(std::string date) {
  return [date = std::move(date)](std::ostream& out) -> Err {
    return EncodeYAML(out, metadata::CompatibilityConfigObject(date));
  };
}

Err writeGraphqlConfig(std::ostream& out) { return EncodeYAML(out, metadata::GraphqlConfigObject()); }

}  // namespace qox::supergraph
