// YAML documents. The first byte picks, modulo 6, what the rest is read as
// besides a YAML stream: 0 nothing more, 1 "trelvo.yaml", 2 a supergraph
// document, 3 a subgraph document, 4 a connector document, 5 the project
// context ".trelvo/context.yaml". Each is read through the program's reader
// from a file, written back through its writer, and read again.
//
// Properties: the emitter's text of every document reads back as the same
// tree; a document read, written, read and written again is written as the
// first time; a context key set and written reads back; an include added to
// the text in place (as to a Compose file) changes nothing of the old text
// but an alias it replaces, and a reader that honours merge keys sees the
// include list it saw before with the entry added.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/fuzz.h"
#include "pkg/configdoc/connector.h"
#include "pkg/configdoc/readers.h"
#include "pkg/log/log.h"
#include "pkg/projectdir/context.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/subgraph/create.h"
#include "pkg/types/connector/connector.h"
#include "pkg/types/record.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/supergraph/supergraph.h"
#include "pkg/types/trelvo/trelvo.h"
#include "pkg/types/value.h"
#include "pkg/yaml/edit.h"
#include "pkg/yaml/node.h"

namespace qox::yaml_fuzz {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where two trees differ (kinds, scalar texts and meanings, anchors and
// aliases; comments and styles may differ), or "" when they are the same.
// Null scalars may be written in another form ("" and "~" as "null"), and a
// whole number tagged as a float reads back as a number without the tag.
std::string Difference(const yaml::Node& a, const yaml::Node& b, const std::string& at = "root") {
  auto show = [](const yaml::Node& n) {
    return "kind " + std::to_string(static_cast<int>(n.Kind)) + " tag \"" + n.Tag() + "\" value \"" + n.Value +
           "\" anchor \"" + n.Anchor() + "\" type " + std::to_string(static_cast<int>(n.Resolve())) + " items " +
           std::to_string(n.Content.size());
  };
  bool same = a.Kind == b.Kind && a.Anchor() == b.Anchor() && a.Content.size() == b.Content.size();
  if (same && a.Kind == yaml::NodeKind::Alias) same = a.Value == b.Value;
  if (same && a.Kind == yaml::NodeKind::Scalar) {
    auto ta = a.Resolve(), tb = b.Resolve();
    bool wholeFloat = ta == yaml::ScalarType::Float && tb == yaml::ScalarType::Int;
    same = (ta == tb || wholeFloat) && (a.Value == b.Value || ta == yaml::ScalarType::Null);
  }
  if (!same) return at + ": read " + show(a) + ", emitted and read again " + show(b);
  for (size_t i = 0; i < a.Content.size(); ++i) {
    std::string d = Difference(a.Content[i], b.Content[i], at + "/" + std::to_string(i));
    if (!d.empty()) return d;
  }
  return "";
}

void NodeTree(std::string_view text) {
  yaml::Stream s = yaml::ParseStream(text);
  if (s.Error) (void)s.Error.Message();
  if (s.Documents.empty()) return;
  auto written = yaml::Emit(s.Documents);
  fuzz::Check(written.has_value(), "parsed documents can be emitted", written ? "" : written.error().Message());
  const std::string& emitted = *written;
  yaml::Stream back = yaml::ParseStream(emitted);
  fuzz::Check(!back.Error, "emitted YAML parses", back.Error ? back.Error.Message() + "\n" + emitted : "");
  fuzz::Check(back.Documents.size() == s.Documents.size(), "emitted YAML has as many documents", emitted);
  for (size_t i = 0; i < s.Documents.size(); ++i) {
    std::string d = Difference(s.Documents[i], back.Documents[i]);
    fuzz::Check(d.empty(), "emitted YAML reads back as the same tree", d + "\n" + emitted);
  }
}

// The include list a reader that honours merge keys sees in the text's first
// document: an empty list when it has none, nothing when it cannot be read.
std::optional<yaml::Node> SeenIncludes(std::string_view text) {
  auto doc = yaml::ParseDocument(text);
  if (doc) doc = yaml::Merged(*doc);
  if (!doc || doc->Kind != yaml::NodeKind::Mapping) return std::nullopt;
  yaml::Node list = yaml::Node::Sequence();
  for (size_t i = 0; i + 1 < doc->Content.size(); i += 2) {
    const yaml::Node& k = doc->Content[i];
    if (k.Kind == yaml::NodeKind::Scalar && k.Value == "include") list = doc->Content[i + 1];
  }
  return list;
}

void IncludeInPlace(std::string_view text) {
  yaml::Node entry = yaml::Node::Mapping({yaml::Node::Scalar("path"), yaml::Node::Scalar("app/c, d/compose.yaml")});
  auto edited = yaml::AppendToList(text, "include", entry);
  if (!edited) {
    (void)edited.error().Message();
    return;
  }
  std::string_view out = *edited;
  size_t prefix = 0;
  while (prefix < text.size() && prefix < out.size() && text[prefix] == out[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < text.size() - prefix && suffix < out.size() - prefix &&
         text[text.size() - 1 - suffix] == out[out.size() - 1 - suffix]) {
    ++suffix;
  }
  std::string_view removed = text.substr(prefix, text.size() - prefix - suffix);
  fuzz::Check(removed.empty() || removed.starts_with('*'), "an item added in place keeps the old text",
              std::string(text) + "--- edited:\n" + std::string(out));
  auto before = SeenIncludes(text), after = SeenIncludes(out);
  if (before) before->Content.push_back(entry);
  fuzz::Check(before && after && yaml::SameData(*before, *after),
              "a reader that honours merge keys sees the old include list with the item added",
              std::string(text) + "--- edited:\n" + std::string(out));
}

std::string Project() {
  static const std::string dir = [] {
    std::string d = fuzz::ScratchDir() + "/project";
    std::filesystem::create_directories(d + "/.trelvo");
    return d;
  }();
  return dir;
}

// Reads the document at path, writes it to out, reads that and writes it
// again: the second text must be the first. read gives the document at a
// path or nothing; write writes one to a path.
template <class Read, class Write>
void Rewrites(std::string_view what, const std::string& path, const std::string& out, Read read, Write write) {
  auto doc = read(path);
  if (!doc) return;
  Err err = write(out, *doc);
  fuzz::Check(!err, std::string(what) + " read can be written", err ? err.Message() : "");
  std::string first = ReadAll(out);
  auto again = read(out);
  fuzz::Check(again.has_value(), std::string(what) + " written reads back", first);
  err = write(out, *again);
  fuzz::Check(!err, std::string(what) + " written and read can be written again", err ? err.Message() : "");
  std::string second = ReadAll(out);
  fuzz::Check(second == first, std::string(what) + " written, read and written again is unchanged",
              first + "--- written again:\n" + second);
}

// The value of a reader's result, or nothing (its error's message made).
template <class R>
auto ValueOf(R r) -> std::optional<typename R::value_type> {
  if (!r) {
    (void)r.error().Message();
    return std::nullopt;
  }
  return std::move(*r);
}

// The document of a reader that may hand one out with an error.
template <class D>
std::optional<D> DocOf(std::pair<std::optional<D>, Err> r) {
  if (r.second) (void)r.second.Message();
  return std::move(r.first);
}

void ProjectFile(std::string_view text) {
  fuzz::WriteFile(Project() + "/trelvo.yaml", text);
  if (Err err = projectdir::VerifyProjectVersion(Project())) (void)err.Message();
  // The project file is read from its directory: the copy goes to one of its own.
  auto read = [](const std::string& path) {
    return ValueOf(projectdir::ReadProjectConfig(std::filesystem::path(path).parent_path().string()));
  };
  std::filesystem::create_directories(Project() + "/copy");
  Rewrites("a project file", Project() + "/trelvo.yaml", Project() + "/copy/trelvo.yaml", read,
           types::trelvo::WriteProjectConfig);
}

void Supergraph(std::string_view text) {
  std::string path = Project() + "/supergraph.yaml";
  fuzz::WriteFile(path, text);
  auto read = [](const std::string& p) { return ValueOf(configdoc::ReadSupergraph(p)); };
  std::string out = path + ".written";
  Rewrites("a supergraph document", path, out, read, types::supergraph::WriteSupergraph);
  if (!read(path)) return;
  if (Err e = subgraph::AddToSupergraph(out, Project() + "/app/subgraph.yaml", Project(), log::Logger())) {
    (void)e.Message();
    return;
  }
  fuzz::Check(read(out).has_value(), "a supergraph document with a subgraph added reads back", ReadAll(out));
}

void Subgraph(std::string_view text) {
  std::string path = Project() + "/subgraph.yaml";
  fuzz::WriteFile(path, text);
  auto read = [](const std::string& p) { return DocOf(configdoc::ReadSubgraph(p)); };
  Rewrites("a subgraph document", path, path + ".written", read, types::subgraph::WriteSubgraph);
}

void Connector(std::string_view text) {
  std::string path = Project() + "/connector.yaml";
  fuzz::WriteFile(path, text);
  auto read = [](const std::string& p) { return DocOf(configdoc::ReadConnectorConfig(p)); };
  Rewrites("a connector document", path, path + ".written", read, types::connector::WriteConnector);
}

void Context(std::string_view text) {
  std::string path = projectdir::ContextPath(Project());
  fuzz::WriteFile(path, text);
  projectdir::Getwd getwd = [] { return Result<std::string>(Project()); };
  auto ctx = ValueOf(projectdir::GetProjectContext(Project(), getwd));
  if (!ctx) return;
  for (const auto& key : projectdir::AllowedContextKeys()) (void)ctx->Get(key);
  (void)ctx->ListContexts();
  if (auto cur = ctx->GetCurrentContext(); !cur) (void)cur.error().Message();
  if (auto script = ctx->GetScript(projectdir::kDockerStartScript); !script) (void)script.error().Message();

  Err err = ctx->Write();
  fuzz::Check(!err, "a context read can be written", err ? err.Message() : "");
  std::string first = ReadAll(path);
  auto back = ValueOf(projectdir::GetProjectContext(Project(), getwd));
  fuzz::Check(back.has_value(), "a written context reads back", first);
  err = back->Write();
  fuzz::Check(!err, "a written context read can be written again", err ? err.Message() : "");
  std::string second = ReadAll(path);
  fuzz::Check(second == first, "a context written, read and written again is unchanged",
              first + "--- written again:\n" + second);

  const std::string value = "fuzzed project";
  err = back->Set(projectdir::kKeyProject, types::Value(value));
  if (!err) err = back->Write();
  if (err) {
    (void)err.Message();
    return;
  }
  auto set = ValueOf(projectdir::GetProjectContext(Project(), getwd));
  fuzz::Check(set && set->Get(projectdir::kKeyProject) == value, "a context key set reads back", ReadAll(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (fuzz::LeaveOutOfYAML(text)) return 0;
  NodeTree(text);
  IncludeInPlace(text);
  switch (data[0] % 6) {
    case 1:
      ProjectFile(text);
      break;
    case 2:
      Supergraph(text);
      break;
    case 3:
      Subgraph(text);
      break;
    case 4:
      Connector(text);
      break;
    case 5:
      Context(text);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace qox::yaml_fuzz
