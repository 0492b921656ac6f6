// A loopback usage-event collector: records the JSON body of every POST to
// "/v1/http". Env() points a run's usage events at it.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace qox::testing {

class FakeCollector {
 public:
  FakeCollector() {
    fake_.server().Post("/v1/http", [this](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard l(mu_);
      events_.push_back(nlohmann::json::parse(r.body, nullptr, false));
      w.status = 200;
    });
    fake_.Start();
  }
  std::map<std::string, std::string> Env() const {
    return {{"TRELVO_QOX_ENABLE_TELEMETRY", "true"}, {"TRELVO_QOX_TELEMETRY_HOST", fake_.url()}};
  }
  // The "data" objects received so far.
  std::vector<nlohmann::json> Events() {
    std::lock_guard l(mu_);
    std::vector<nlohmann::json> data;
    for (const auto& e : events_) data.push_back(e.contains("data") ? e["data"] : e);
    return data;
  }
  // The payload of the one event received; null when none or several came.
  nlohmann::json OnlyPayload() {
    auto events = Events();
    if (events.size() != 1) return nullptr;
    return events[0]["payload"];
  }

 private:
  FakeServer fake_;
  std::mutex mu_;
  std::vector<nlohmann::json> events_;
};

}  // namespace qox::testing
