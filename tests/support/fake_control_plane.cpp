#include "tests/support/fake_control_plane.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qox::testing {

namespace {

bool IEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return true;
  return false;
}

FakeControlPlane::FakeControlPlane() : server_(std::make_unique<httplib::Server>()) {}

FakeControlPlane::FakeControlPlane(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("fake control plane: bad certificate or key");
}

FakeControlPlane::~FakeControlPlane() { Stop(); }

CannedResponse CannedResponse::Data(const std::string& dataJSON) {
  return CannedResponse{.status = 200, .body = "{\"data\":" + dataJSON + "}"};
}

CannedResponse CannedResponse::Errors(const std::vector<GraphQLErrorAnswer>& errors, const std::string& dataJSON) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : errors) {
    nlohmann::json one = {{"message", e.message}};
    if (!e.path.empty()) one["path"] = e.path;
    if (!e.locations.empty()) {
      one["locations"] = nlohmann::json::array();
      for (auto [line, column] : e.locations) one["locations"].push_back({{"line", line}, {"column", column}});
    }
    if (!e.extensions.is_null()) one["extensions"] = e.extensions;
    list.push_back(std::move(one));
  }
  return CannedResponse{.status = 200, .body = "{\"data\":" + dataJSON + ",\"errors\":" + list.dump() + "}"};
}

CannedResponse CannedResponse::Status(int status, std::string body) {
  return CannedResponse{.status = status, .body = std::move(body)};
}

void FakeControlPlane::On(const std::string& operationName, CannedResponse response) {
  OnRequest(operationName, [response = std::move(response)](const RecordedRequest&) { return response; });
}

void FakeControlPlane::OnData(const std::string& operationName, const std::string& dataJSON) {
  On(operationName, CannedResponse::Data(dataJSON));
}

void FakeControlPlane::OnRequest(const std::string& operationName,
                                 std::function<CannedResponse(const RecordedRequest&)> answer) {
  std::lock_guard lk(mu_);
  canned_[operationName] = std::move(answer);
}

void FakeControlPlane::Handle(const httplib::Request& r, httplib::Response& w) {
  RecordedRequest rec{.method = r.method, .path = r.path, .body = r.body};
  for (const auto& [k, v] : r.headers) rec.headers.emplace(k, v);
  auto parsed = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (parsed.is_object() && parsed.contains("operationName") && parsed["operationName"].is_string()) {
    rec.operationName = parsed["operationName"].get<std::string>();
  }
  if (parsed.is_object() && parsed.contains("variables")) rec.variables = parsed["variables"];
  CannedResponse answer;
  if (std::string data = DefaultData(rec.operationName); !data.empty()) {
    answer = CannedResponse::Data(data);
  } else {
    answer = CannedResponse::Errors({{.message = "fake control plane: no response for " + rec.operationName}});
  }
  std::function<CannedResponse(const RecordedRequest&)> made;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(rec);
    if (auto it = canned_.find(rec.operationName); it != canned_.end()) made = it->second;
  }
  if (made) answer = made(rec);
  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  w.status = answer.status;
  w.set_content(answer.body, answer.contentType);
}

void FakeControlPlane::Start() {
  auto handler = [this](const httplib::Request& r, httplib::Response& w) { Handle(r, w); };
  server_->Post("/v1/graphql", handler);
  // One request per connection, so Stop never waits for an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeControlPlane::Stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeControlPlane::URL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeControlPlane::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeControlPlane::Requests(const std::string& operationName) const {
  std::lock_guard lk(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.operationName == operationName) out.push_back(r);
  return out;
}

// ---- FakeProxy ----

FakeProxy::FakeProxy() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0) {
    throw std::runtime_error("fake proxy: cannot listen");
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeProxy::~FakeProxy() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& t : tunnels_)
    if (t.joinable()) t.join();
  close(listenFd_);
}

std::string FakeProxy::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeProxy::RequestLines() const {
  std::lock_guard lk(mu_);
  return lines_;
}

void FakeProxy::Serve() {
  while (!stopping_) {
    pollfd p{.fd = listenFd_, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    tunnels_.emplace_back([this, c] { Tunnel(c); });
  }
}

void FakeProxy::Tunnel(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd p{.fd = client, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(client, buf, 1);  // byte by byte: nothing after the head is taken
    if (n <= 0) {
      close(client);
      return;
    }
    head.append(buf, static_cast<size_t>(n));
  }
  std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lk(mu_);
    lines_.push_back(line);
  }
  auto reply = [&](const std::string& text) { (void)!write(client, text.data(), text.size()); };
  if (!line.starts_with("CONNECT ")) {
    reply("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close(client);
    return;
  }
  std::string target = line.substr(8, line.find(' ', 8) - 8);
  auto colon = target.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
  int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &addr.sin_addr) != 1 ||
      connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reply("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close(upstream);
    close(client);
    return;
  }
  reply("HTTP/1.1 200 Connection Established\r\n\r\n");
  pollfd fds[2] = {{.fd = client, .events = POLLIN, .revents = 0}, {.fd = upstream, .events = POLLIN, .revents = 0}};
  while (!stopping_) {
    if (poll(fds, 2, 50) <= 0) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0 || write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
    }
    if (done) break;
  }
  close(upstream);
  close(client);
}

}  // namespace qox::testing
