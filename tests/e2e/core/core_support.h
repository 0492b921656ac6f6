// Helpers of the core command tests: log messages, fake programs and a fake
// usage-event collector.
#pragma once

#include <httplib.h>
#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing {

// The "message" of every JSON log line, one per line.
inline std::string Messages(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("message")) out += j["message"].get<std::string>() + "\n";
  }
  return out;
}

// Writes an executable shell script named name into dir.
inline void WriteProgram(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::create_directories(dir);
  WriteAll(dir / name, "#!/bin/sh\n" + body);
  chmod((dir / name).c_str(), 0755);
}

// Records the usage events posted to "/v1/http".
class Collector {
 public:
  Collector() {
    fake_.server().Post("/v1/http", [this](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard l(mu_);
      bodies_.push_back(r.body);
      w.status = 200;
    });
    fake_.Start();
  }
  // Points a sandbox's usage events here.
  void Attach(Sandbox& box) {
    box.env["TRELVO_QOX_ENABLE_TELEMETRY"] = "true";
    box.env["TRELVO_QOX_TELEMETRY_HOST"] = fake_.url();
  }
  // The payload of the one event received (null when none came).
  nlohmann::json Payload() {
    std::lock_guard l(mu_);
    if (bodies_.size() != 1) return nullptr;
    return nlohmann::json::parse(bodies_[0])["data"]["payload"];
  }

 private:
  FakeServer fake_;
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

}  // namespace qox::testing
