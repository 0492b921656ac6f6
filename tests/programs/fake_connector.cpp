// A connector for the tests of local connector runs: serves "/health" (200)
// and "/schema" and "/capabilities" from files of a fixture directory on
// 127.0.0.1:PORT, and ends by itself after a minute at most (a test that
// failed before removing it leaves nothing running). With
// FAKE_CONNECTOR_UNHEALTHY set to a path, "/health" answers 503 and creates
// that file: the caller is polling.
//
//   qox-test-fake-connector PORT FIXTURE_DIR
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int port = std::stoi(argv[1]);
  const std::string dir = argv[2];
  httplib::Server server;
  const char* unhealthy = std::getenv("FAKE_CONNECTOR_UNHEALTHY");
  server.Get("/health", [unhealthy](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    if (unhealthy && *unhealthy) {
      std::ofstream(unhealthy).put('\n');
      res.status = 503;
    }
  });
  for (const char* name : {"schema", "capabilities"}) {
    server.Get(std::string("/") + name, [dir, name](const httplib::Request&, httplib::Response& res) {
      res.set_content(Read(dir + "/" + name + ".json"), "application/json");
    });
  }
  std::thread stopper([&server] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    server.stop();
  });
  stopper.detach();
  return server.listen("127.0.0.1", port) ? 0 : 1;
}
