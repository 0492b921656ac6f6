// Object storage that takes uploads, for the build-context upload of cloud
// connector builds: a loopback fake recording each PUT (path, headers, body)
// and answering with a settable status.
//
//   FakeUploadServer storage;
//   cp.OnData("GetFileUploadURLV2", storage.SlotAnswer("/ctx.tar.gz"));
//   ... EXPECT_EQ(storage.Puts().at(0).body, ...);
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace qox::testing {

struct RecordedPut {
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as cpp-httplib keeps them
  std::string body;
  bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class FakeUploadServer {
 public:
  FakeUploadServer() {
    server_.server().Put(R"(/.*)", [this](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard lock(mu_);
      RecordedPut put{r.path, {}, r.body};
      for (const auto& [k, v] : r.headers) put.headers.emplace(k, v);
      puts_.push_back(std::move(put));
      w.status = status_.load();
    });
    server_.Start();
  }

  // The status of the answers (200 by default).
  void SetStatus(int status) { status_ = status; }
  std::string URL(const std::string& path) const { return server_.url(path); }

  // The "data" of a GetFileUploadURLV2 answer offering this server's path;
  // without a path, an answer that asks for no upload.
  std::string SlotAnswer(const std::string& path, const std::string& fileID = kFileID) const {
    std::string url = path.empty() ? "" : R"(,"upload_url":")" + URL(path) + "\"";
    return R"({"connector_getFileUploadURL_v2":{"file_id":")" + fileID + "\"" + url + "}}";
  }

  std::vector<RecordedPut> Puts() const {
    std::lock_guard lock(mu_);
    return puts_;
  }

  static constexpr const char* kFileID = "6e5d4c3b-2a19-4807-b6a5-948372615049";

 private:
  mutable std::mutex mu_;
  std::vector<RecordedPut> puts_;
  std::atomic<int> status_{200};
  FakeServer server_;  // last: stopped before the rest goes
};

}  // namespace qox::testing
