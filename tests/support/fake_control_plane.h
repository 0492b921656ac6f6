// A loopback fake of the control plane's GraphQL endpoint ("/v1/graphql"):
// answers each POST by the body's "operationName" from canned responses and
// records every request (method, path, headers, raw body). Plain HTTP, or
// HTTPS with a given certificate. Starts on 127.0.0.1 with a free port.
//
//   FakeControlPlane cp;
//   cp.OnData("GetUser", R"({"users":[{"id":"...","email":"a@b.c"}]})");
//   cp.Start();
//   sandbox.env.merge(cp.Env());   // TRELVO_QOX_CONTROL_PLANE_HOST
//   ... run ...
//   EXPECT_EQ(cp.Requests("GetUser").size(), 1u);
//
// The OAuth and console hosts are pointed at fakes the same way, through
// TRELVO_QOX_OAUTH_HOST and TRELVO_QOX_CONSOLE_HOST, and the usage collector
// through TRELVO_QOX_TELEMETRY_HOST.
//
// It knows the control-plane operations of package gql: each one that has no
// answer of its own gets a default answer shaped like the operation's result
// (one element in every list, every nullable value filled) for the project
// "pet-lion-2649" and its subgraph "app" (DefaultData). Any other operation
// without an answer gets status 200 with a GraphQL error "fake control
// plane: no response for <name>".
//
// Answers can depend on the request (its parsed variables), be a GraphQL
// error list or another HTTP status:
//
//   cp.OnRequest("DescribeProject", [](const RecordedRequest& r) {
//     return CannedResponse::Data(r.variables["projectName"] == "x" ? "{\"qox_projects\":[]}" : ...);
//   });
//   cp.On("CreateBuild", CannedResponse::Errors({{.message = "boom", .path = {"qoxCreateBuild"}}}));
//   cp.On("GetUser", CannedResponse::Status(502));
//   cp.On("GetUser", {.body = "<html>", .contentType = "text/html"});  // a proxy's page
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qox::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  std::string operationName;  // "" when the body has none
  // The body's "variables", keys in the order sent; null when it has none
  // (or the body is not JSON).
  nlohmann::ordered_json variables;
  // The first value of a header (name compared without case), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// One entry of a GraphQL error list in an answer.
struct GraphQLErrorAnswer {
  std::string message;
  std::vector<nlohmann::json> path;               // names and list indexes; left out when empty
  std::vector<std::pair<int, int>> locations;     // (line, column); left out when empty
  nlohmann::json extensions = nlohmann::json();   // an object, or null to leave it out
};

struct CannedResponse {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering
  std::string contentType = "application/json";

  // Status 200 with {"data": dataJSON}.
  static CannedResponse Data(const std::string& dataJSON);
  // Status 200 with the error list and {"data": dataJSON}.
  static CannedResponse Errors(const std::vector<GraphQLErrorAnswer>& errors, const std::string& dataJSON = "null");
  // Another HTTP status with a body as it is.
  static CannedResponse Status(int status, std::string body = "");
};

class FakeControlPlane {
 public:
  // Plain HTTP.
  FakeControlPlane();
  // HTTPS with the given PEM certificate and key files.
  FakeControlPlane(const std::string& certFile, const std::string& keyFile);
  ~FakeControlPlane();
  FakeControlPlane(const FakeControlPlane&) = delete;
  FakeControlPlane& operator=(const FakeControlPlane&) = delete;

  // Answers for an operation (replacing an earlier one).
  void On(const std::string& operationName, CannedResponse response);
  // Status 200 with {"data": dataJSON}.
  void OnData(const std::string& operationName, const std::string& dataJSON);
  // Answers made from each request (its variables), replacing an earlier answer.
  void OnRequest(const std::string& operationName, std::function<CannedResponse(const RecordedRequest&)> answer);

  // The default "data" of a control-plane operation as JSON text; "" for a
  // name the fake does not know.
  static std::string DefaultData(const std::string& operationName);
  // The operations that have a default answer.
  static std::vector<std::string> KnownOperations();

  void Start();
  void Stop();
  // "http://127.0.0.1:PORT" (or https), without a trailing slash.
  std::string URL() const;
  int port() const { return port_; }
  // The environment that points qox's control-plane host here (for a
  // Sandbox's env, or setenv in-process).
  std::map<std::string, std::string> Env() const { return {{"TRELVO_QOX_CONTROL_PLANE_HOST", URL()}}; }

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& operationName) const;

 private:
  void Handle(const httplib::Request& r, httplib::Response& w);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::function<CannedResponse(const RecordedRequest&)>> canned_;
  std::vector<RecordedRequest> requests_;
};

// A loopback HTTP proxy that tunnels CONNECT requests to their target and
// records each request line ("CONNECT 127.0.0.1:4430 HTTP/1.1"). Anything
// but CONNECT is answered with 502.
class FakeProxy {
 public:
  FakeProxy();
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;
  std::string URL() const;  // "http://127.0.0.1:PORT"
  std::vector<std::string> RequestLines() const;

 private:
  void Serve();
  void Tunnel(int client);

  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> tunnels_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::atomic<bool> stopping_{false};
};

}  // namespace qox::testing
