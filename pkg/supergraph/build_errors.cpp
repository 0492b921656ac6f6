#include "pkg/supergraph/build_errors.h"

#include <re2/re2.h>

#include <charconv>

#include "pkg/fsutil/path.h"
#include "pkg/gql/client.h"
#include "pkg/hints/hints.h"
#include "pkg/json/json.h"
#include "pkg/jsonpath/jsonpath.h"
#include "pkg/messages/messages.h"
#include "pkg/strutil/strutil.h"
#include "pkg/types/metadata/build_path.h"

namespace qox::supergraph {

namespace {

// The most fragments after the object that are followed. The walk takes a
// stack frame for each fragment, and a path the build service derives from a
// document is never deeper than the document's nesting limit; a longer one
// is refused rather than risking the stack.
constexpr size_t kMaxObjectPathFragments = 1024;

// A decimal integer with an optional sign, as a fragment's text gives it.
Result<int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || digits.front() == '+' || p != digits.data() + digits.size() ||
      ec == std::errc::invalid_argument) {
    return Fail(Errorf("parsing index %q: invalid syntax", std::string(text)));
  }
  if (ec != std::errc()) return Fail(Errorf("parsing index %q: value out of range", std::string(text)));
  return v;
}

// The build service's error object; keys matched as a JSON decoder matches
// record keys (exactly, else without regard to case), other keys ignored.
struct MBSError {
  std::string Message, Path, Code;
};

// The text is raw: the parser's own message, which quotes a piece of it, is
// not passed on.
Result<MBSError> DecodeMBSError(std::string_view text) {
  auto dom = json::Parse(text);
  if (!dom) return Fail(NewError("the build error's object is not JSON"));
  if (!dom->is_object()) return Fail(Errorf("cannot decode %s into the build error", json::KindName(*dom)));
  MBSError out;
  struct Key {
    std::string_view name;
    std::string* into;
  } keys[] = {{"message", &out.Message}, {"path", &out.Path}, {"code", &out.Code}};
  bool any = false;
  auto fold = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  for (const Key& k : keys) {
    const json::Dom* found = nullptr;
    for (auto it = dom->begin(); it != dom->end(); ++it) {
      if (it.key() == k.name) {
        found = &it.value();
        break;
      }
      if (!found && fold(it.key(), k.name)) found = &it.value();
    }
    any |= found != nullptr;
    if (!found || found->is_null()) continue;
    if (!found->is_string()) {
      return Fail(Errorf("cannot decode %s into the build error's %q", json::KindName(*found), std::string(k.name)));
    }
    *k.into = found->get<std::string>();
  }
  // An object of other members ("quota exceeded {\"limit\": 3}") is some
  // other text's, no build error.
  if (!any) return Fail(NewError("the object has none of message, code and path"));
  return out;
}

// A failure while following the path: reported as a crash, and the run goes
// on.
void ReportWalkFailure(const BuildErrorRun& run, const std::string& failure) {
  sentry::SendAlertToSentry(&run.Crash, {.text = failure, .isError = true}, sentry::CurrentStack());
}

const RE2::Options& Latin1() {
  // Every byte is one character: "." matches any byte but a line break,
  // whatever the text's encoding.
  static const RE2::Options* o = [] {
    auto* opts = new RE2::Options();
    opts->set_encoding(RE2::Options::EncodingLatin1);
    opts->set_log_errors(false);
    return opts;
  }();
  return *o;
}

}  // namespace

Result<std::string> extractMBSErr(std::string_view text) {
  // The text's last line, when the text ends with "}", from its first "{".
  if (text.empty() || text.back() != '}') return Fail(NewError("pattern not found"));
  size_t lineStart = text.rfind('\n');
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  size_t open = text.find('{', lineStart);
  if (open == std::string_view::npos) return Fail(NewError("pattern not found"));
  return std::string(text.substr(open));
}

Err computeFilepathAndLine(const BuildErrorRun& run, std::string_view path, log::Event& ev,
                           const metadata::V2Metadata& md) {
  auto parsed = jsonpath::Parse(path);
  if (!parsed) return parsed.error();
  const std::vector<jsonpath::Fragment>& frags = *parsed;
  if (frags.size() < 2) return Errorf("Unhandled JSONPath. Only %d fragments found", frags.size());
  if (frags[1].Text != "subgraphs") return Errorf("Invalid rootfield %s", frags[1].Text);
  if (frags.size() < 5) return Errorf("Unhandled Subgraph JSONPath. Only %d fragments found", frags.size());

  auto subgraph = ParseDecimal(frags[2].Text);
  if (!subgraph) return subgraph.error();
  size_t subgraphs = md.Subgraphs && md.Subgraphs->Val ? md.Subgraphs->Val->size() : 0;
  if (*subgraph < 0 || static_cast<uint64_t>(*subgraph) >= subgraphs) {
    ReportWalkFailure(run, Sprintf("subgraph index %d out of range (%d subgraphs)", *subgraph, subgraphs));
    return {};
  }

  const std::string& field = frags[3].Text;
  if (field == "name") return NewError("Subgraph name error");
  if (field != "objects") return Errorf("Invalid Subgraph field %q", field);

  auto object = ParseDecimal(frags[4].Text);
  if (!object) return object.error();
  if (*object < 0) {
    ReportWalkFailure(run, Sprintf("object index %d out of range", *object));
    return {};
  }

  // The fragments after the object, as walk steps, up to the first one the
  // walk cannot take; what stops the conversion is dealt with once the
  // steps before it are walked.
  std::vector<types::PathStep> rest;
  Err stop;
  std::string stopFailure;
  size_t count = frags.size() - 5;
  for (size_t i = 5; i < frags.size(); ++i) {
    const jsonpath::Fragment& f = frags[i];
    if (f.kind == jsonpath::Kind::Child) {
      rest.push_back(types::PathStep::K(f.Text));
    } else if (f.kind == jsonpath::Kind::Index) {
      auto idx = ParseDecimal(f.Text);
      if (!idx) {
        stop = idx.error();
        break;
      }
      if (*idx < 0) {
        stopFailure = Sprintf("index %d out of range", *idx);
        break;
      }
      rest.push_back(types::PathStep::I(static_cast<size_t>(*idx)));
    } else {
      stop = Errorf("Unhandled JSONPath fragment %s", jsonpath::KindName(f.kind));
      break;
    }
  }
  // Checked before the object is looked at: the conversion above stops at
  // the first fragment it cannot take, so this is about the path's length
  // only.
  bool tooLong = count > kMaxObjectPathFragments;

  // The object, its file and the walk (positions only when the walk went
  // through).
  std::span<const types::PathStep> walked(rest);
  if (tooLong) walked = walked.first(0);
  metadata::BuildPathPosition pos = metadata::ResolveObjectPath(md, static_cast<size_t>(*subgraph),
                                                                static_cast<size_t>(*object), walked);
  if (!pos.FilePath) {
    ReportWalkFailure(run, pos.Failure);
    return {};
  }
  ev.Str("File", fsutil::GetRelFilePath(*pos.FilePath).first);
  if (tooLong) {
    return Errorf("Unhandled JSONPath. %d fragments after the object, at most %d are followed", count,
                  kMaxObjectPathFragments);
  }
  if (!pos.Failure.empty()) {
    ReportWalkFailure(run, pos.Failure);
    return {};
  }
  if (stop) return stop;
  if (!stopFailure.empty()) {
    ReportWalkFailure(run, stopFailure);
    return {};
  }

  if (pos.Line) {
    ev.Int("Line", *pos.Line);
  } else if (std::string missing = metadata::PathText(rest); !missing.empty()) {
    ev.Str("Missing", missing);
  }
  if (pos.Column) ev.Int("Column", *pos.Column);
  return {};
}

Err MapMBSPathError(const BuildErrorRun& run, const Err& err, const metadata::V2Metadata& md) {
  if (!err) return {};
  // Read from the build service's text as it came: redacted, a member under
  // a secret's name with an object value would no longer parse. The line
  // below redacts what it shows of it, once.
  const std::string raw = gql::RawErrorText(err);
  auto text = extractMBSErr(strutil::TrimSpace(raw));
  if (!text) {
    run.Logger.Debug().Err(text.error()).Msg("extracting MBS error failed");
    return err;
  }
  auto mbs = DecodeMBSError(*text);
  if (!mbs) {
    run.Logger.Debug().Err(mbs.error()).Msg("parsing MBS error failed");
    return err;
  }
  log::Event ev = run.Logger.Error();
  ev.Str("Message", mbs->Message).Str("Code", mbs->Code);
  std::string_view eventMessage;
  if (!mbs->Path.empty()) {
    ev.Str("Path", mbs->Path);
    if (Err e = computeFilepathAndLine(run, mbs->Path, ev, md)) {
      run.Logger.Debug().Err(e).Msg("failed to consume MBS error");
    }
    eventMessage = "Invalid metadata";
  }
  ev.Msg(eventMessage);
  return NewError("Building Supergraph failed.");
}

void MapMBSMessage(std::ostream& errOut, std::string_view text) {
  static const RE2 aggregate(
      "the aggregate expression .+ defines a graphql section and so query\\.aggregate must be set in the "
      "GraphqlConfig",
      Latin1());
  if (!RE2::PartialMatch(text, aggregate)) return;
  errOut << "\n";
  hints::WriteHint(errOut, "Add aggregate configuration to the GraphqlConfig: qox codemod upgrade-graphqlconfig-aggregate");
  errOut << "\n";
  errOut.flush();
}


std::vector<std::string> HintsForMBSWarnings(const std::vector<std::string>& warnings) {
  static const RE2 booleanExpression(
      "ObjectBooleanExpressionType is deprecated in favour of BooleanExpressionType. Please consider upgrading .*?",
      Latin1());
  static const RE2 aggregateExpression(
      "the aggregate expression .*? defines a graphql section but it will not appear in the GraphQL API unless "
      "query.aggregate is also configured in the GraphqlConfig",
      Latin1());
  static const RE2 selectAggregate(
      "the model .*? has defined a selectAggregate graphql API, but it will not appear in the GraphQL API unless "
      "query.aggregate.filterInputFieldName is also configured in GraphqlConfig",
      Latin1());
  struct Rule {
    std::vector<const RE2*> patterns;
    const char* hint;
  };
  static const Rule rules[] = {
      {{&booleanExpression},
       "To upgrade to BooleanExpressionType: qox codemod upgrade-object-boolean-expression-types"},
      {{&aggregateExpression, &selectAggregate},
       "To upgrade the GraphqlConfig: qox codemod upgrade-graphqlconfig-aggregate"},
  };
  std::vector<std::string> hints;
  for (const Rule& r : rules) {
    bool found = false;
    for (const RE2* p : r.patterns) {
      for (const std::string& w : warnings) {
        if (RE2::PartialMatch(w, *p)) {
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (found) hints.emplace_back(r.hint);
  }
  return hints;
}

}  // namespace qox::supergraph
