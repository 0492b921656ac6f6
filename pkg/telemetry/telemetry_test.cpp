/*
 * Tests for the usage event against a local fake collector. Each Collector starts a fake HTTP
 * server, points TRELVO_QOX_TELEMETRY_HOST at it and records every posted body and Content-Type.
 * Fixture builds a Config whose JSON logger writes into a string sink, so outcomes that only reach
 * debug lines can be checked by searching the log. The cases cover the exact wire body, the choice
 * of topic, disabled and failing sends, the send timeout, concurrent Beam calls, where redaction
 * happens and how the error text is bounded, plus EncodeCompact and FormatDuration.
 */
#include "pkg/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "pkg/json/json.h"
#include "tests/support/fake_server.h"

namespace qox::telemetry::telemetry_test {
namespace {

using qox::testing::FakeServer;

// A fake usage collector that records every posted body.
class Collector {
 public:
  explicit Collector(int status = 200) {
    // The handler runs on the server's thread, so the recorded lists are guarded by mu_ and read
    // back as copies.
    fake_.server().Post("/v1/http", [this, status](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard l(mu_);
      bodies_.push_back(r.body);
      types_.push_back(r.get_header_value("Content-Type"));
      w.status = status;
    });
    fake_.Start();
    // Overwrites the variable so that CollectorHost resolves to this fake. The destructor unsets
    // it, so the setting holds only for this collector's lifetime.
    setenv("TRELVO_QOX_TELEMETRY_HOST", fake_.url().c_str(), 1);
  }
  ~Collector() { unsetenv("TRELVO_QOX_TELEMETRY_HOST"); }
  std::vector<std::string> bodies() {
    std::lock_guard l(mu_);
    return bodies_;
  }
  std::vector<std::string> types() {
    std::lock_guard l(mu_);
    return types_;
  }

 private:
  FakeServer fake_;
  std::mutex mu_;
  std::vector<std::string> bodies_, types_;
};

struct Fixture {
  std::shared_ptr<log::StringSink> sink = std::make_shared<log::StringSink>();
  Config Settings(std::string version, bool disabled = false) {
    Config c;
    c.Version = std::move(version);
    c.ExecutionID = *uuid::UUID::Parse("11111111-2222-4333-8444-555555555555");
    c.Disabled = disabled;
    // Log messages are stored as JSON strings in the sink, which is why the searches below write
    // inner quotes as escaped \".
    c.Logger = log::Logger::Json(sink);
    return c;
  }
  std::string log() const { return sink->str(); }
};

TEST(Beam, SendsOnceWithSortedCompactBody) {
  Collector collector;
  Fixture f;
  CliEvent ev(f.Settings("v2.11.1"));
  ev.SetUUID(*uuid::UUID::Parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
  ev.SetPlatform("linux", "amd64");
  ev.SetCommand("qox version --out");
  ev.SetError(true, "bad <input> & more");
  ev.AddPayload("cli_v3", true);
  ev.AddPayload("time-taken", int64_t{1500000});
  ev.AddPayload("b", "first");
  // The second value for "b" replaces the first.
  ev.AddPayload("b", "last");
  ev.Beam();
  // Added after the send, so it is absent from the body; the second Beam only logs "data already
  // beamed".
  ev.AddPayload("late", 1);
  ev.Beam();
  auto bodies = collector.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0],
            "{\"topic\":\"cli\",\"data\":{\"command\":\"qox version --out\",\"error\":\"bad \\u003cinput\\u003e "
            "\\u0026 more\",\"execution_id\":\"11111111-2222-4333-8444-555555555555\",\"is_error\":true,"
            "\"os_arch\":\"amd64\",\"os_platform\":\"linux\",\"payload\":{\"b\":\"last\",\"cli_v3\":true,"
            "\"time-taken\":1500000},\"server_uuid\":\"00000000-0000-0000-0000-000000000000\","
            "\"server_version\":\"\",\"uuid\":\"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\",\"version\":\"v2.11.1\"}}");
  EXPECT_EQ(collector.types()[0], "application/json");
  EXPECT_NE(f.log().find("\"message\":\"telemetry: beamed\""), std::string::npos) << f.log();
  EXPECT_NE(f.log().find("\"time\":"), std::string::npos) << f.log();
  EXPECT_NE(f.log().find("telemetry: data already beamed"), std::string::npos) << f.log();
}

TEST(Beam, TopicByVersion) {
  struct Case {
    std::string version, topic;
  };
  // "2.11" and "v2.0.0-dev" parse as versions and go to "cli"; "dev" and the empty string do not
  // parse and go to "cli_test".
  for (const Case& c : {Case{"dev", "cli_test"}, Case{"v2.11.1", "cli"}, Case{"2.11", "cli"},
                        Case{"v2.0.0-dev", "cli"}, Case{"", "cli_test"}}) {
    Collector collector;
    Fixture f;
    CliEvent ev(f.Settings(c.version));
    ev.Beam();
    auto bodies = collector.bodies();
    // Each case gets its own collector and event, so exactly one body is expected.
    ASSERT_EQ(bodies.size(), 1u) << c.version;
    EXPECT_TRUE(bodies[0].starts_with("{\"topic\":\"" + c.topic + "\",")) << c.version << " " << bodies[0];
    EXPECT_TRUE(bodies[0].ends_with(",\"version\":\"" + c.version + "\"}}")) << bodies[0];
  }
}

TEST(Beam, DisabledSendsNothing) {
  Collector collector;
  Fixture f;
  CliEvent ev(f.Settings("v2.11.1", true));
  ev.Beam();
  EXPECT_TRUE(collector.bodies().empty());
  EXPECT_NE(f.log().find("telemetry: disabled, not beaming any data"), std::string::npos) << f.log();
  // A disabled event still claims the single send, even though nothing was posted.
  EXPECT_TRUE(ev.IsBeamed());
}

TEST(Beam, RejectionAndBadPayloadAreDebugLinesOnly) {
  {
    Collector collector(500);
    Fixture f;
    CliEvent ev(f.Settings("v2.11.1"));
    ev.Beam();
    // A 500 still means the body arrived; the failure shows only in the log.
    EXPECT_EQ(collector.bodies().size(), 1u);
    EXPECT_NE(f.log().find("telemetry: beaming payload failed with status code for topic \\\"cli\\\": 500"),
              std::string::npos)
        << f.log();
  }
  {
    Collector collector;
    Fixture f;
    CliEvent ev(f.Settings("dev"));
    // The NaN fails encoding before any request is made, so the collector receives nothing.
    ev.AddPayload("ratio", std::numeric_limits<double>::quiet_NaN());
    ev.Beam();
    EXPECT_TRUE(collector.bodies().empty());
    EXPECT_NE(f.log().find("telemetry: error making json for topic \\\"cli_test\\\": json: unsupported value: NaN"),
              std::string::npos)
        << f.log();
  }
}

TEST(Beam, UnansweredCollectorGivesUpWithinLimit) {
  // The collector holds the request until the test lets it go; Beam must
  // return on its own limit first.
  FakeServer fake;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  fake.server().Post("/v1/http", [&](const httplib::Request&, httplib::Response& w) {
    std::unique_lock l(mu);
    // Holds the request for up to 30 seconds, far past Beam's 2-second timeout.
    cv.wait_for(l, std::chrono::seconds(30), [&] { return release; });
    w.status = 200;
  });
  fake.Start();
  setenv("TRELVO_QOX_TELEMETRY_HOST", fake.url().c_str(), 1);
  Fixture f;
  CliEvent ev(f.Settings("v2.11.1"));
  auto start = std::chrono::steady_clock::now();
  ev.Beam();
  auto took = std::chrono::steady_clock::now() - start;
  {
    // Releasing after Beam has returned lets the held handler finish, so the fake server can shut
    // down.
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  unsetenv("TRELVO_QOX_TELEMETRY_HOST");
  // 10 seconds leaves room above the 2-second timeout but still fails if the 30-second hold were
  // waited out.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(f.log().find("telemetry: beaming payload failed for topic \\\"cli\\\""), std::string::npos) << f.log();
}

TEST(Beam, ConcurrentCallsSendOnce) {
  Collector collector;
  Fixture f;
  CliEvent ev(f.Settings("v2.11.1"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    // Each thread adds its own key and then races to send; which keys made it into the one body is
    // not checked.
    threads.emplace_back([&, i] {
      ev.AddPayload("k" + std::to_string(i), i);
      ev.Beam();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(collector.bodies().size(), 1u);
  std::string log = f.log();
  size_t already = 0;
  // The search resumes one past each match. With exactly one Beam winning the flag, the other
  // three log the repeat line.
  for (size_t at = log.find("data already beamed"); at != std::string::npos;
       at = log.find("data already beamed", at + 1)) {
    already++;
  }
  EXPECT_EQ(already, 3u);
}

// Each text enters the event redacted once, where it enters: a raw one is
// redacted as a log line redacts it, a redacted one (a child's output, an
// error record) goes as it is. What was sent holds no mark of a second pass.
TEST(Beam, EachTextIsRedactedOnceWhereItEnters) {
  Collector collector;
  Fixture f;
  CliEvent ev(f.Settings("v2.11.1"));
  const std::string header = "Authorization: Bearer abc123XYZ-beam\nX-Api-Key: k3y-value-beam\n";
  // The expected text is one pass of redact::Redact over the header lines; both the raw text and
  // the pre-redacted copy must equal it.
  const std::string redacted = redact::Redact(header);
  ev.AddPayload("raw", header);
  ev.AddPayload("copy", redact::RedactRaw(header));
  ev.AddPayload("db_password", "plain-looking-beam");  // a secret's name hides its value whole
  // "auth=none" is not treated as a secret and passes through unchanged.
  ev.AddPayload("query", "callback?auth=none&user=alice&page=2");
  ev.SetError(true, redact::Redacted(redact::Literal(R"({"err":"a \u0026 b Authorization: Bearer [REDACTED]"})")));
  ev.Beam();
  auto bodies = collector.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  auto data = nlohmann::json::parse(bodies[0])["data"];
  EXPECT_EQ(data["payload"]["raw"], redacted);
  EXPECT_EQ(data["payload"]["copy"], redacted);
  EXPECT_EQ(data["payload"]["db_password"], "[REDACTED]");
  EXPECT_EQ(data["payload"]["query"], "callback?auth=none&user=alice&page=2");
  EXPECT_EQ(data["error"], R"({"err":"a \u0026 b Authorization: Bearer [REDACTED]"})");
  // Doubled brackets would show a second redaction pass; the other marks are the secret values
  // themselves.
  for (const char* mark : {"[[REDACTED", "[REDACTED]]", "abc123XYZ", "k3y-value", "plain-looking"}) {
    EXPECT_EQ(bodies[0].find(mark), std::string::npos) << mark << "\n" << bodies[0];
  }
}

// The error is kept to its newest 64 KiB, as a child's output is, after it
// was redacted: the end of a long control plane's message stays.
TEST(CliEvent, ErrorIsBoundedLikeTheChildsOutput) {
  Fixture f;
  const std::string tail = " GITHUB_TOKEN=gh-tail-secret end";
  // Both paths, raw text and pre-redacted text, must give the same bounded result.
  for (bool raw : {true, false}) {
    CliEvent ev(f.Settings("v2.11.1"));
    // 200 KiB of filler plus the tail is past the 64 KiB kept, so only the newest end survives,
    // with its token already replaced.
    const std::string text = std::string(200 * 1024, 'm') + tail;
    if (raw) {
      ev.SetError(true, text);
    } else {
      ev.SetError(true, redact::RedactRaw(text));
    }
    const std::string error = ev.createPayload()["error"].get<std::string>();
    EXPECT_EQ(error.size(), 64u * 1024) << raw;
    EXPECT_TRUE(error.ends_with(" GITHUB_TOKEN=[REDACTED] end")) << error.substr(error.size() - 40);
  }
}

TEST(EncodeCompact, KeysInByteOrderEscapedNumbersShortest) {
  nlohmann::json v = {{"z", {1, 2.5, nullptr, false}}, {"a", {{"<k>", "&"}}}, {"m", 1e21}, {"B", -7}};
  auto text = EncodeCompact(v);
  ASSERT_TRUE(text);
  // Byte order puts "B" before "a", and 1e21 prints as 1e+21. The HTML-sensitive characters are
  // escaped even inside keys.
  EXPECT_EQ(*text, R"({"B":-7,"a":{"\u003ck\u003e":"\u0026"},"m":1e+21,"z":[1,2.5,null,false]})");
}

TEST(FormatDuration, Table) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    std::string want;
  };
  // 1500 ns keeps one fractional digit as "1.5µs", 1000000 ns drops all the zeros to give "1ms",
  // and 3723 s splits into "1h2m3s". The negative case carries its sign in front of the whole
  // text.
  for (const Case& c : {Case{0, "0s"}, Case{999, "999ns"}, Case{1500, "1.5\u00b5s"}, Case{153200000, "153.2ms"},
                        Case{1000000, "1ms"}, Case{2000000000, "2s"}, Case{90500000000, "1m30.5s"},
                        Case{3723000000000, "1h2m3s"}, Case{-1500000, "-1.5ms"}}) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
  }
}

}  // namespace
}  // namespace qox::telemetry::telemetry_test
