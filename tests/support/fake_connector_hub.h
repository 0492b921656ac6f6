// The connector hub for tests: object storage on a loopback fake serving
// "package.tgz" archives made in the test, the control plane's list of
// published versions, and a project with one subgraph to add connectors to.
//
//   FakeConnectorHub hub;
//   hub.AddPackage("trelvo", "postgres", "v1.4.2", PostgresPackage());
//   hub.Start();
//   box.env.merge(hub.Env());     // TRELVO_QOX_PACKAGE_STORAGE_URL
//   cp.OnData("GetAllAvailableConnectors", hub.ListAnswer({{"trelvo", "postgres", "1.4.2"}}));
//   ... EXPECT_EQ(hub.Requests().size(), 1u);
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/archives.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing {

// One request the storage fake received.
struct StorageRequest {
  std::string path;
  std::string authorization;  // "" when none was sent
};

class FakeConnectorHub {
 public:
  // The bucket part of package paths (the build's connector-definition bucket).
  explicit FakeConnectorHub(std::string bucket) : bucket_(std::move(bucket)) {}

  // Serves the archive at /<bucket>/packages/<ns>/<name>/<version>/package.tgz.
  void AddPackage(const std::string& ns, const std::string& name, const std::string& version, std::string tgz) {
    std::lock_guard lock(mu_);
    packages_["/" + bucket_ + "/packages/" + ns + "/" + name + "/" + version + "/package.tgz"] = std::move(tgz);
  }

  void Start() {
    server_.server().Get(R"(/.*)", [this](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard lock(mu_);
      requests_.push_back({r.path, r.get_header_value("Authorization")});
      auto it = packages_.find(r.path);
      if (it == packages_.end()) {
        w.status = 404;
        return;
      }
      w.set_content(it->second, "application/octet-stream");
    });
    server_.Start();
  }

  std::map<std::string, std::string> Env() const { return {{"TRELVO_QOX_PACKAGE_STORAGE_URL", server_.url()}}; }

  std::vector<StorageRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // The "data" of a GetAllAvailableConnectors answer listing (namespace,
  // name, version) entries.
  static std::string ListAnswer(const std::vector<std::vector<std::string>>& versions) {
    std::string out = R"({"connector_hub_registry_connector_version":[)";
    for (size_t i = 0; i < versions.size(); ++i) {
      out += (i ? "," : "") + std::string(R"({"namespace":")") + versions[i][0] + R"(","name":")" + versions[i][1] +
             R"(","version":")" + versions[i][2] + R"("})";
    }
    return out + "]}";
  }

 private:
  std::string bucket_;
  FakeServer server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> packages_;
  std::vector<StorageRequest> requests_;
};

// A project in the sandbox's working directory with one subgraph "app"
// (rootPath "."), and a context whose current one names it, the supergraph
// and "../.env" as the local env file (the caller writes that file).
inline void WriteAppProject(const Sandbox& box) {
  box.WriteFile("trelvo.yaml", "version: v3\n");
  box.WriteFile("supergraph.yaml", "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
  box.WriteFile("app/subgraph.yaml",
                "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                "  includePaths:\n    - metadata\n");
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                "      supergraph: ../supergraph.yaml\n      subgraph: ../app/subgraph.yaml\n"
                "      localEnvFile: ../.env\n");
}

}  // namespace qox::testing
