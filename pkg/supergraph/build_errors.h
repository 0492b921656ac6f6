// Build errors pointed back at their source, and build warnings turned into
// hints.
//
// When the metadata build service rejects a build document, its error ends
// with a JSON object {"message", "path", "code"} whose path names the failing
// value ("$.subgraphs[0].objects[3].definition.name"). MapMBSPathError logs
// one error line naming the ".vqd" file, line and column of that value and
// returns "Building Supergraph failed."; an error without such an object is
// returned as it came.
//
//   BuildErrorRun run{.Logger = logger, .Stderr = &errOut};
//   if (err) {
//     Err mapped = MapMBSPathError(run, err, buildDocument);
//     MapMBSMessage(*run.Stderr, gql::RawErrorText(mapped));
//     return mapped;
//   }
//   for (const auto& h : HintsForMBSWarnings(warnings)) hints::WriteHint(out, h);
//
// Error texts and warnings come from outside and may be long single lines:
// they are only searched with linear scans and RE2.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/sentry/sentry.h"

namespace qox::metadata {
struct V2Metadata;
}

namespace qox::supergraph {

// What the mapping uses of the run.
struct BuildErrorRun {
  log::Logger Logger;               // the debug lines and the error-level line
  std::ostream* Stderr = nullptr;   // where MapMBSMessage prints its hint
  sentry::CrashScope Crash;         // a path the build document cannot follow is reported with it
};

// The build error mapped to the source of the failing value: one error-level
// line ("Invalid metadata", or an empty message for an error without a path)
// with the fields Message, Code, then Path, File, Line or Missing, Column as
// far as they are known, and the error "Building Supergraph failed.", which
// does not wrap err. The object is read from err's text as it came
// (gql::RawErrorText), and the line's fields are redacted as they are
// written. Without a decodable object at the end of that text, or with one
// that has none of message, code and path (another text's object), err is
// returned unchanged (a debug line says why). No error gives none.
Err MapMBSPathError(const BuildErrorRun& run, const Err& err, const metadata::V2Metadata& md);

// The JSON object at the end of the text: from the first "{" of the last
// line to the end, when the text ends with "}"; else "pattern not found".
Result<std::string> extractMBSErr(std::string_view text);

// Adds Path's File, Line or Missing, and Column to ev. A path of an
// unexpected shape is an error (ev keeps what was added before it); a path
// the build document cannot follow sends one crash report and is no error.
Err computeFilepathAndLine(const BuildErrorRun& run, std::string_view path, log::Event& ev,
                           const metadata::V2Metadata& md);

// For a build error that says an aggregate expression needs
// query.aggregate in the GraphqlConfig: an empty line and the hint naming
// the codemod that adds it, then another empty line. Otherwise nothing.
void MapMBSMessage(std::ostream& errOut, std::string_view text);

// The hints naming the codemods that fix the given build warnings, each once:
// the boolean-expression upgrade first, then the GraphqlConfig upgrade.
std::vector<std::string> HintsForMBSWarnings(const std::vector<std::string>& warnings);

}  // namespace qox::supergraph
