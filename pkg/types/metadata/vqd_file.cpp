#include "pkg/types/metadata/vqd_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"

namespace qox::metadata {

bool IsVQD(std::string_view path) { return path.size() >= 4 && path.ends_with(".vqd"); }

namespace detail {

namespace {

Result<std::string> ReadWhole(const std::string& path) { return fsutil::ReadDocument(path); }

// Walks dir depth first, entries in byte order; symbolic links are not
// followed into directories. Returns the walk's first failure.
Err Walk(const std::string& dir, std::vector<std::string>& files) {
  DIR* d = opendir(dir.c_str());
  if (!d) return PathErr("open", dir, errno);
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string p = dir + "/" + std::string(name);
      isDir = lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(name), isDir);
  }
  closedir(d);
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isDir] : entries) {
    std::string p = dir + "/" + name;
    if (isDir) {
      if (Err e = Walk(p, files)) return e;
    } else if (IsVQD(p)) {
      files.push_back(std::move(p));
    }
  }
  return nullptr;
}

}  // namespace

Result<std::string> ReadVQDText(const std::string& path) {
  auto text = ReadWhole(path);
  if (!text) return Fail(Errorf("Error reading VQD file %q: %w", path, text.error()));
  return text;
}

Err VQDDecodeError(const std::string& path, const Err& cause) {
  return Errorf("Error decoding VQD file %q: %w", fsutil::RelativeToWorkingDir(path), cause);
}

VQDListing ListVQDFiles(const std::vector<std::string>& includePaths, const std::string& baseDir) {
  VQDListing out;
  for (const std::string& inc : includePaths) {
    std::string p = fsutil::JoinClean(baseDir, inc);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
      int err = errno;
      std::string rel = fsutil::RelativeToWorkingDir(p);
      out.Error = err == ENOENT || err == ENOTDIR ? Errorf("Path %q does not exist", rel)
                                                  : Errorf("Error reading path %q: %w", rel,
                                                           PathErr("stat", p, err));
      return out;
    }
    if (S_ISDIR(st.st_mode)) {
      if ((out.Error = Walk(p, out.Files))) return out;
    } else if (IsVQD(p)) {
      out.Files.push_back(std::move(p));
    }
  }
  return out;
}

namespace {
std::atomic<unsigned> readThreads{0};
}  // namespace

void SetVQDReadThreads(unsigned n) { readThreads = n; }

void ParallelFor(size_t n, const std::function<void(size_t)>& work, unsigned threads) {
  if (threads == 0) threads = readThreads;
  if (threads == 0) threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
  threads = static_cast<unsigned>(std::min<size_t>(threads, n));
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(loop);
  loop();
  for (auto& t : pool) t.join();
}

}  // namespace detail

template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> DecodeVQD<V2SubgraphObject>(const std::string&,
                                                                                         std::string_view);
template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> ReadVQDFile<V2SubgraphObject>(const std::string&);
template Result<std::vector<types::SrcInfo<V2SubgraphObject>>> ReadVQDFiles<V2SubgraphObject>(
    const std::vector<std::string>&, const std::string&);

// ---- rewriting ----

namespace {

// Where each document of a stream lies in its text.
struct Region {
  size_t Begin = 0;      // the document's separator ("---" line) starts here
  size_t BodyBegin = 0;  // its content starts here
  size_t End = 0;        // the next document's region starts here
};

// The regions of the documents from their spans in the text.
std::vector<Region> Regions(std::string_view text, const std::vector<yaml::DocumentSpan>& docs) {
  auto lineEnd = [&](size_t from) {
    size_t nl = text.find('\n', from);
    return nl == text.npos ? text.size() : nl + 1;
  };
  std::vector<Region> out(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    Region& r = out[i];
    if (docs[i].Marker != std::string::npos) {
      r.Begin = i == 0 ? 0 : docs[i].Marker;
      size_t after = docs[i].Marker + 3;
      std::string_view rest = text.substr(after, lineEnd(after) - after);
      size_t first = rest.find_first_not_of(" \t\r\n");
      // "---" alone or with a comment: the content starts on the next line.
      r.BodyBegin = first == rest.npos || rest[first] == '#' ? lineEnd(after) : after;
    } else if (i == 0) {
      r.Begin = r.BodyBegin = 0;
    } else {
      // After an explicit "...": that line is the separator.
      size_t at = docs[i - 1].ContentEnd, dots;
      while ((dots = text.find("...", at)) != text.npos && dots != 0 && text[dots - 1] != '\n') at = dots + 3;
      if (dots == text.npos) {
        r.Begin = r.BodyBegin = docs[i - 1].ContentEnd;
      } else {
        r.Begin = dots;
        r.BodyBegin = lineEnd(dots);
      }
    }
    if (i > 0) out[i - 1].End = r.Begin;
  }
  if (!out.empty()) out.back().End = text.size();
  return out;
}

yaml::Node* FindValue(yaml::Node& map, std::string_view key) {
  for (size_t i = 0; i + 1 < map.Content.size(); i += 2) {
    const yaml::Node& k = map.Content[i].Deref();
    if (k.Kind == yaml::NodeKind::Scalar && k.Value == key) return &map.Content[i + 1];
  }
  return nullptr;
}

// Puts value under key: in place of the old value (keeping its comments when
// the new value brings none), else as a new last entry.
void SetValue(yaml::Node& map, std::string_view key, yaml::Node value) {
  if (yaml::Node* old = FindValue(map, key)) {
    if (value.HeadComment.empty()) value.HeadComment = old->HeadComment;
    if (value.LineComment.empty()) value.LineComment = old->LineComment;
    if (value.FootComment.empty()) value.FootComment = old->FootComment;
    *old = std::move(value);
    return;
  }
  map.Content.push_back(yaml::Node::Scalar(std::string(key)));
  map.Content.push_back(std::move(value));
}

void RemoveKey(yaml::Node& map, std::string_view key) {
  for (size_t i = 0; i + 1 < map.Content.size(); i += 2) {
    const yaml::Node& k = map.Content[i].Deref();
    if (k.Kind == yaml::NodeKind::Scalar && k.Value == key) {
      map.Content.erase(map.Content.begin() + static_cast<std::ptrdiff_t>(i),
                        map.Content.begin() + static_cast<std::ptrdiff_t>(i + 2));
      return;
    }
  }
}

// Replaces, in the document's node tree, the values of the keys whose
// values changed; everything else in the tree stays as read.
Err Patch(yaml::Node& root, const KavrelSubgraphObject& now, const KavrelSubgraphObject& read) {
  if (root.Kind != yaml::NodeKind::Mapping) {
    auto whole = types::WriteYAML(now);
    if (!whole) return whole.error();
    root = std::move(*whole);
    return nullptr;
  }
  auto set = [&](std::string_view key, const auto& member) -> Err {
    auto n = types::WriteYAML(member);
    if (!n) return n.error();
    SetValue(root, key, std::move(*n));
    return nullptr;
  };
  if (!types::Equal(now.Kind, read.Kind))
    if (Err e = set("kind", now.Kind)) return e;
  if (!types::Equal(now.Version, read.Version))
    if (Err e = set("version", now.Version)) return e;
  if (types::Equal(now.Definition, read.Definition)) return nullptr;

  yaml::Node* def = FindValue(root, "definition");
  if (!def || def->Kind != yaml::NodeKind::Mapping) return set("definition", now.Definition);
  Err err;
  types::detail::ForEachField<KavrelSubgraphObjectDefinition>([&](const auto& field) {
    if (err) return;
    const auto& a = now.Definition.Val.*(field.Member);
    const auto& b = read.Definition.Val.*(field.Member);
    if (types::Equal(a, b)) return;
    if (!a) return RemoveKey(*def, field.Key);
    auto n = types::WriteYAML(*a);
    if (!n) {
      err = n.error();
      return;
    }
    SetValue(*def, field.Key, std::move(*n));
  });
  return err;
}

// A comment on the "---" line reaches the node tree as the first key's head
// comment; the separator is written as it was, so the copy goes.
void DropSeparatorComment(yaml::Node& root, std::string_view separator) {
  if (root.Kind != yaml::NodeKind::Mapping || root.Content.empty()) return;
  size_t marker = separator.rfind("---");
  if (marker == separator.npos) return;
  std::string_view rest = separator.substr(marker + 3);
  size_t hash = rest.find('#');
  if (hash == rest.npos) return;
  rest = rest.substr(hash);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
    rest.remove_suffix(1);
  std::string& head = root.Content[0].HeadComment;
  if (head == rest) head.clear();
  else if (head.starts_with(std::string(rest) + "\n")) head.erase(0, rest.size() + 1);
}

}  // namespace

KavrelDocument* VQDRewrite::FindLink(std::string_view linkName) {
  for (KavrelDocument& d : Documents) {
    const auto& name = d.Object.Definition.Val.Name;
    if (d.Object.Kind.Val == "DataConnectorLink" && name && name->Val && *name->Val == linkName) return &d;
  }
  return nullptr;
}

Result<VQDRewrite> ReadVQDForRewrite(const std::string& path) {
  auto text = detail::ReadVQDText(path);
  if (!text) {
    Err cause = text.error().Unwrap();  // the system's error, without the VQD reader's wording
    return Fail(Errorf("Unable to read DataConnectorLink file %q: %w", path, cause ? cause : text.error()));
  }
  yaml::Stream s = yaml::ParseStream(*text);
  if (s.Error) return Fail(Errorf("Unable to decode file %q: %w", path, s.Error));
  std::vector<Region> regions = Regions(*text, s.Spans);

  VQDRewrite out;
  out.Path = path;
  out.Documents.reserve(s.Documents.size());
  for (size_t i = 0; i < s.Documents.size(); ++i) {
    KavrelDocument& d = out.Documents.emplace_back();
    if (Err e = types::ReadYAML(s.Documents[i], d.Read)) return Fail(Errorf("Unable to decode file %q: %w", path, e));
    d.Object = d.Read;
    d.Node = std::move(s.Documents[i]);
    const Region& r = regions[i];
    d.Separator = text->substr(r.Begin, r.BodyBegin - r.Begin);
    d.Text = text->substr(r.BodyBegin, r.End - r.BodyBegin);
  }
  return out;
}

Result<VQDRewrite> GetUpdatedSubgraphObjects(const std::string& path, const DataConnectorLinkV1& updated) {
  auto file = ReadVQDForRewrite(path);
  if (!file) return file;
  if (KavrelDocument* target = file->FindLink(updated.Name.Val)) {
    auto def = types::Cast<KavrelSubgraphObjectDefinition>(updated);
    if (!def) return Fail(Errorf("unable to convert to DataConnectorLink: %w", def.error()));
    target->Object.Definition.Val = std::move(*def);
  }
  return file;
}

Result<std::string> RenderVQDRewrite(const VQDRewrite& file, int indent) {
  std::string out;
  for (const KavrelDocument& d : file.Documents) {
    out += d.Separator;
    if (types::Equal(d.Object, d.Read)) {
      out += d.Text;
      continue;
    }
    yaml::Node node = d.Node;
    if (Err e = Patch(node, d.Object, d.Read)) return Fail(Errorf("Error writing vqd config for %s: %w", file.Path, e));
    DropSeparatorComment(node, d.Separator);
    if (!out.empty() && out.back() != '\n') out += '\n';
    auto text = yaml::Emit({node}, {.Indent = indent});
    if (!text) return Fail(Errorf("Error writing vqd config for %s: %w", file.Path, text.error()));
    out += *text;
  }
  return out;
}

Err EncodeYaml(const VQDRewrite& file, int indent) {
  struct stat st;
  if (stat(file.Path.c_str(), &st) != 0)
    return Errorf("Error reading file %q: %w", file.Path, PathErr("stat", file.Path, errno));
  auto text = RenderVQDRewrite(file, indent);
  if (!text) return text.error();
  if (Err e = fsutil::WriteOrStage(file.Path, *text)) return Errorf("Error opening file %q: %w", file.Path, e);
  return nullptr;
}

}  // namespace qox::metadata
