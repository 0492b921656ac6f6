// JSON answers: the bytes as the body of a control-plane answer through the
// GraphQL client (logged at the trace level on the way, as --log-level trace
// does), as a JSON document through our writer, and as a metadata object
// through the record decoder.
//
// Properties: the writer's text (compact and indented) reads back as the same
// value; a record read from JSON is written alike by the streaming and the
// DOM writer, and written, read and written again gives the same value; every
// log line is one JSON object and never holds the registered credential.
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "pkg/gql/client.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/json/json.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/runctx/runctx.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/record.h"

namespace qox::json_fuzz {
namespace {

constexpr std::string_view kToken = "qoxfuzzcredential0123456789";

// Answers every request with the input as a 200 body.
class Answer final : public httpclient::RoundTripper {
 public:
  std::string Body;
  Result<httpclient::Response> RoundTrip(httpclient::Request&, const runctx::Context&,
                                         const httpclient::BodySink*) const override {
    return httpclient::Response{.status = 200, .statusText = "200 OK", .headers = {}, .body = Body};
  }
};

// Checks each line as it is written.
class CheckedSink final : public log::Sink {
 public:
  void Write(std::string_view line) override {
    fuzz::Check(line.ends_with("\n"), "a log line ends with a line break", line);
    auto dom = json::Parse(line.substr(0, line.size() - 1));
    fuzz::Check(dom && dom->is_object(), "a log line is one JSON object", line);
    fuzz::Check(line.find(kToken) == std::string_view::npos, "a log line never holds the credential", line);
  }
};

struct Setup {
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  gql::Client client;
  Setup() : client("http://127.0.0.1:1/v1/graphql", "POST", MakeHttp(answer)) {}

  static std::shared_ptr<const httpclient::HttpClient> MakeHttp(std::shared_ptr<Answer> answer) {
    log::SetGlobalLevel(log::Level::Trace);
    redact::RegisterSecret(kToken);
    auto logger = log::Logger::Json(std::make_shared<CheckedSink>());
    auto transport = std::make_shared<httpclient::customTransport>(
        answer, httpclient::Headers{{"Authorization", "Bearer " + std::string(kToken)}}, logger);
    return std::make_shared<httpclient::HttpClient>(transport, std::chrono::seconds(0));
  }
};

// Numbers compare by value: "-0" reads back as the integer 0, equal to -0.0.
void WriterRoundTrip(const json::Dom& dom) {
  auto compact = json::Write(dom);
  if (!compact) return;  // a number JSON cannot hold
  auto back = json::Parse(*compact);
  fuzz::Check(back && *back == dom, "written JSON reads back as the same value", *compact);
  auto indented = json::Write(dom, {.Prefix = "", .Indent = "  "});
  fuzz::Check(indented.has_value(), "indented and compact forms fail alike");
  auto fromIndented = json::Parse(*indented);
  fuzz::Check(fromIndented && *fromIndented == dom, "the indented form reads back as the same value", *indented);
}

void RecordRoundTrip(const json::Dom& dom) {
  metadata::V2SubgraphObject obj;
  if (Err err = types::ReadJSONDom(dom, obj)) {
    (void)err.Message();
    return;
  }
  auto text = types::WriteJSON(obj);
  auto viaDom = types::WriteJSONDom(obj);
  fuzz::Check(text.has_value() == viaDom.has_value(), "the streamed and DOM record writers fail alike");
  if (!text) return;
  fuzz::Check(json::Write(*viaDom).value_or("") == *text, "the streamed record JSON is what the DOM writer gives",
              *text);
  metadata::V2SubgraphObject back;
  Err err = types::ReadJSON(*text, back);
  fuzz::Check(!err, "a written metadata object reads back", err ? err.Message() : "");
  auto again = types::WriteJSON(back);
  fuzz::Check(again && json::Parse(*again).value() == json::Parse(*text).value(),
              "a metadata object written, read and written again gives the same value",
              *text + "\n" + again.value_or(""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  setup.answer->Body = std::string(text);
  auto [resp, err] = gql::GetUser(runctx::Background(), setup.client);
  if (err) (void)err.Message();
  for (const auto& u : resp.GetUsers()) (void)u.GetId().String();

  auto dom = json::Parse(text);
  if (!dom) {
    (void)dom.error().Message();
    return 0;
  }
  WriterRoundTrip(*dom);
  RecordRoundTrip(*dom);
  return 0;
}

}  // namespace qox::json_fuzz
