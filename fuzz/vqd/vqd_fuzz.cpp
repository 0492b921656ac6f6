// ".vqd" files: the bytes as a metadata file read for a build (every document
// in read form, then the build document's JSON), and read for the rewrite of
// one link document.
//
// Properties: the build JSON streamed without a DOM is what the DOM writer
// gives, and it parses; a rewrite that changes nothing gives the file back
// byte for byte (when it has documents); a rewrite of one link reads back with
// that link changed and every other document as it was.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "pkg/json/json.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/metadata/vqd_file.h"
#include "pkg/types/record.h"
#include "pkg/yaml/node.h"

namespace qox::vqd_fuzz {
namespace {

void BuildDocument(const std::string& path) {
  auto objects = metadata::ReadVQDFile<metadata::V2SubgraphObject>(path);
  if (!objects) {
    (void)objects.error().Message();
    return;
  }
  std::vector<metadata::V2Subgraph> subgraphs;
  subgraphs.push_back(metadata::NewV2Subgraph(types::SrcInfoVal(std::string("app")), std::move(*objects)));
  metadata::V2Metadata md = metadata::NewV2Metadata(std::move(subgraphs));
  auto streamed = metadata::WriteBuildJSON(md);
  auto dom = types::WriteJSONDom(md);
  fuzz::Check(streamed.has_value() == dom.has_value(), "the streamed and DOM build JSON fail alike");
  if (!streamed) return;
  auto written = json::Write(*dom);
  fuzz::Check(written && *written == *streamed, "the streamed build JSON is what the DOM writer gives", *streamed);
  fuzz::Check(json::Parse(*streamed).has_value(), "the build JSON parses", *streamed);
}

// A document as it reads back after writing it: values a document cannot
// tell apart (a list never set and an empty one) made alike.
metadata::KavrelSubgraphObject Normal(const metadata::KavrelSubgraphObject& obj) {
  auto node = types::WriteYAML(obj);
  fuzz::Check(node.has_value(), "a document read can be written", node ? "" : node.error().Message());
  auto text = yaml::Emit({*node});
  fuzz::Check(text.has_value(), "a document read can be emitted", text ? "" : text.error().Message());
  auto parsed = yaml::ParseDocument(*text);
  fuzz::Check(parsed.has_value(), "a written document parses", parsed ? "" : parsed.error().Message());
  metadata::KavrelSubgraphObject out;
  Err err = types::ReadYAML(*parsed, out);
  fuzz::Check(!err, "a written document decodes", err ? err.Message() : "");
  return out;
}

// Reads a rewrite's text back in rewrite form.
std::vector<metadata::KavrelSubgraphObject> ReadBack(std::string_view text) {
  yaml::Stream s = yaml::ParseStream(text);
  fuzz::Check(!s.Error, "a rewritten file parses", s.Error ? s.Error.Message() + "\n" + std::string(text) : "");
  std::vector<metadata::KavrelSubgraphObject> out(s.Documents.size());
  for (size_t i = 0; i < s.Documents.size(); ++i) {
    Err err = types::ReadYAML(s.Documents[i], out[i]);
    fuzz::Check(!err, "a rewritten document decodes", err ? err.Message() : "");
  }
  return out;
}

void Rewrite(const std::string& path, std::string_view text) {
  auto file = metadata::ReadVQDForRewrite(path);
  if (!file) {
    (void)file.error().Message();
    return;
  }
  // A file without documents (comments or directives only) has nothing to
  // rewrite; its rewrite is empty.
  if (file->Documents.empty()) return;
  auto same = metadata::RenderVQDRewrite(*file, 2);
  fuzz::Check(same && *same == text, "a rewrite that changes nothing gives the file back", same ? *same : "");

  metadata::KavrelDocument* link = nullptr;
  for (auto& d : file->Documents) {
    const auto& name = d.Object.Definition.Val.Name;
    if (d.Object.Kind.Val == "DataConnectorLink" && name && name->Val) {
      link = &d;
      break;
    }
  }
  if (!link) return;
  auto updated = types::Cast<metadata::DataConnectorLinkV1>(link->Object.Definition.Val);
  if (!updated) return;
  // Reading JSON into a record keeps the members the text does not name:
  // start from an empty URL, so that no read-write URLs stay beside it.
  updated->URL.Val = {};
  Err err = types::ReadJSON(R"({"singleUrl":{"valueFromEnv":"APP_FUZZ_URL"}})", updated->URL.Val);
  fuzz::Check(!err, "the new URL decodes");
  auto changed = metadata::GetUpdatedSubgraphObjects(path, *updated);
  fuzz::Check(changed.has_value(), "a file read for a rewrite reads again", changed ? "" : changed.error().Message());
  auto rendered = metadata::RenderVQDRewrite(*changed, 2);
  if (!rendered) {
    (void)rendered.error().Message();
    return;
  }
  std::vector<metadata::KavrelSubgraphObject> back = ReadBack(*rendered);
  fuzz::Check(back.size() == file->Documents.size(), "a rewrite keeps the number of documents", *rendered);
  metadata::KavrelDocument* target = changed->FindLink(*link->Object.Definition.Val.Name->Val);
  for (size_t i = 0; i < back.size(); ++i) {
    const metadata::KavrelDocument& d = changed->Documents[i];
    auto got = Normal(back[i]), want = Normal(&d == target ? d.Object : d.Read);
    if (types::Equal(got, want)) continue;
    fuzz::Check(false,
                &d == target ? "the rewritten link reads back as written" : "a rewrite leaves other documents alone",
                *rendered + "--- read back:\n" + types::WriteJSON(got).value_or("?") + "\n--- wanted:\n" +
                    types::WriteJSON(want).value_or("?"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (fuzz::LeaveOutOfYAML(text)) return 0;
  std::string path = fuzz::WriteScratch("app.vqd", text);
  BuildDocument(path);
  Rewrite(path, text);
  return 0;
}

}  // namespace qox::vqd_fuzz
