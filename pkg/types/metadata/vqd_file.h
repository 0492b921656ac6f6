// ".vqd" files: reading their documents, and rewriting one document of a file.
//
//   auto objs = ReadVQDFile<V2SubgraphObject>(path);   // each with FilePath
//   auto all = ReadVQDFiles<V2SubgraphObject>(includePaths, subgraphDir);
//
//   auto file = GetUpdatedSubgraphObjects(path, updatedLink);  // or ReadVQDForRewrite
//   Err err = EncodeYaml(*file, 2);
//
// A rewrite writes back, byte for byte, every document the caller did not
// change (its text as read, with the "---" lines and comments around it).
// A changed document is written from its node tree as read with only the
// keys whose values changed replaced, so keys the rewrite form does not know
// (an AuthConfig's "mode", a "date", undeclared keys) and comments stay.
// Trees are held one document at a time: a changed document's tree is read
// again from the text when the file is written.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/printf/printf.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/record.h"
#include "pkg/types/srcinfo.h"
#include "pkg/yaml/node.h"

namespace qox::metadata {

// Whether a path names a ".vqd" file: at least 4 bytes, ending exactly in
// ".vqd" (case-sensitive).
bool IsVQD(std::string_view path);

namespace detail {
// The whole file, or "Error reading VQD file %q: %w".
Result<std::string> ReadVQDText(const std::string& path);
// "Error decoding VQD file %q: %w", the path relative to the working directory.
Err VQDDecodeError(const std::string& path, const Err& cause);
// The ".vqd" files under the include paths (joined to baseDir) in reading
// order; Err is the listing's first failure, the files before it still
// listed (they are read, and their errors come first).
struct VQDListing {
  std::vector<std::string> Files;
  Err Error;
};
VQDListing ListVQDFiles(const std::vector<std::string>& includePaths, const std::string& baseDir);
// Runs work(0..n-1) on up to `threads` threads (the calling one among them);
// 0: the number SetVQDReadThreads gave, else one per CPU the calling thread
// may run on (its affinity), up to 8.
void ParallelFor(size_t n, const std::function<void(size_t)>& work, unsigned threads = 0);
// How many threads ReadVQDFiles decodes on (0: one per usable CPU, up to 8).
void SetVQDReadThreads(unsigned n);
}  // namespace detail

// Decodes every document of a ".vqd" text, each into a fresh T wrapped with
// path as its file path (no position of its own). The first failing
// document, or a syntax error after the last good one, fails the whole file.
template <class T>
Result<std::vector<types::SrcInfo<T>>> DecodeVQD(const std::string& path, std::string_view text) {
  std::vector<types::SrcInfo<T>> out;
  // Each document's tree goes once decoded: only one is held at a time.
  Err err = yaml::ParseEach(text, [&](yaml::Node& doc, const yaml::DocumentSpan&) {
    types::SrcInfo<T>& w = out.emplace_back();
    w.FilePath = path;
    return types::ReadYAML(doc, w.Val);
  });
  if (err) return Fail(detail::VQDDecodeError(path, err));
  return out;
}

// Reads one ".vqd" file: its documents in order; an empty file gives none.
template <class T>
Result<std::vector<types::SrcInfo<T>>> ReadVQDFile(const std::string& path) {
  auto text = detail::ReadVQDText(path);
  if (!text) return Fail(text.error());
  return DecodeVQD<T>(path, *text);
}

// Reads the documents of every ".vqd" file under the include paths, each
// joined to baseDir: a directory is walked depth first in byte order of the
// names (links to directories are not followed), a file is read when IsVQD
// holds. Documents come in include-path, file and stream order. Files are
// decoded on several threads; the result and the error reported (the first
// in that order) are what reading them one by one gives.
template <class T>
Result<std::vector<types::SrcInfo<T>>> ReadVQDFiles(const std::vector<std::string>& includePaths,
                                                   const std::string& baseDir) {
  detail::VQDListing listing = detail::ListVQDFiles(includePaths, baseDir);
  std::vector<Result<std::vector<types::SrcInfo<T>>>> read(listing.Files.size(),
                                                           std::vector<types::SrcInfo<T>>{});
  // Once a file fails, files after it need not be read: their results would
  // never be looked at.
  std::atomic<size_t> firstFailure{listing.Files.size()};
  detail::ParallelFor(listing.Files.size(), [&](size_t i) {
    if (i > firstFailure.load(std::memory_order_relaxed)) return;
    read[i] = ReadVQDFile<T>(listing.Files[i]);
    if (!read[i]) {
      size_t cur = firstFailure.load();
      while (i < cur && !firstFailure.compare_exchange_weak(cur, i)) {
      }
    }
  });
  size_t total = 0;
  for (auto& r : read) {
    if (!r) return Fail(r.error());
    total += r->size();
  }
  if (listing.Error) return Fail(listing.Error);
  std::vector<types::SrcInfo<T>> out;
  out.reserve(total);
  for (auto& r : read)
    for (auto& o : *r) out.push_back(std::move(o));
  return out;
}

// The readers of the read form are compiled once, in vqd_file.cpp.
extern template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> DecodeVQD<V2SubgraphObject>(
    const std::string&, std::string_view);
extern template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> ReadVQDFile<V2SubgraphObject>(
    const std::string&);
extern template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> ReadVQDFiles<V2SubgraphObject>(
    const std::vector<std::string>&, const std::string&);

// ---- rewriting one document of a file ----

// One document of a file read for a rewrite.
struct KavrelDocument {
  // The document in rewrite form: change it. Read holds it as read.
  KavrelSubgraphObject Object;
  KavrelSubgraphObject Read;
  std::string Separator; // the text before the document: "", or its "---" line
  std::string Text;      // the rest of its text, up to the next document
  std::string Trailer;   // the end of Text after its last value: comment and blank lines
};

struct VQDRewrite {
  std::string Path;
  std::vector<KavrelDocument> Documents;

  // The document of kind "DataConnectorLink" whose definition "name" is
  // linkName, or nullptr.
  KavrelDocument* FindLink(std::string_view linkName);
};

// Reads every document of a ".vqd" file in rewrite form, keeping each one's
// text. "Unable to read DataConnectorLink file %q: %w" when it cannot be
// read, "Unable to decode file %q: %w" when a document does not decode.
Result<VQDRewrite> ReadVQDForRewrite(const std::string& path);

// Reads the file and replaces the whole definition of the link document
// named like updated by updated (converted through JSON; "unable to convert
// to DataConnectorLink: %w"). A file without that link comes back unchanged.
Result<VQDRewrite> GetUpdatedSubgraphObjects(const std::string& path, const DataConnectorLinkV1& updated);

// Writes the documents back into the file, in order, atomically, keeping the
// file's permission bits: unchanged documents as read, changed ones with
// `indent` spaces of indentation followed by their Trailer. The new text
// must read back as the file's documents do (within the reader's nesting and
// size limits): else "Error writing vqd config for %s: %w" and nothing is
// written. A large changed member is written piece by piece, and the check
// takes it from its record rather than decoding its text again. "Error reading file %q: %w" when the file
// is gone, "Error writing vqd config for %s: %w" when a document cannot be
// encoded, "Error opening file %q: %w" when the file cannot be written;
// the old file stays on every failure.
Err EncodeYaml(const VQDRewrite& file, int indent);
// The same for a file the caller is done with: the check takes the changed
// members from its documents instead of copying them.
Err EncodeYaml(VQDRewrite&& file, int indent);

// The text EncodeYaml writes.
Result<std::string> RenderVQDRewrite(const VQDRewrite& file, int indent);

}  // namespace qox::metadata
