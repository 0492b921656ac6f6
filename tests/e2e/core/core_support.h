// Helpers of the core command tests: log messages, fake programs and the
// payload a fake usage-event collector received.
#pragma once

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/fake_collector.h"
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

// The payload of the one usage event a collector received (null when it
// received none or several).
inline nlohmann::json OnlyPayload(FakeCollector& collector) {
  auto events = collector.Events();
  if (events.size() != 1) return nullptr;
  return events[0]["payload"];
}

}  // namespace qox::testing
