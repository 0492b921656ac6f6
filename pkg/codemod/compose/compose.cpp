/*
 * Reads Docker Compose files into a YAML node tree and queries or rewrites the `environment` and
 * `env_file` of services in place, so that rendering keeps everything left untouched. Parse turns
 * an empty or null document into an empty mapping and rejects any other non-mapping root. Load
 * also requires `services`, when present and not null, to be a mapping. The File methods then walk
 * Root through Get, which resolves nodes with Deref before inspecting them.
 */
#include "pkg/codemod/compose/compose.h"

#include "pkg/fsutil/readfile.h"
#include "pkg/printf/printf.h"

namespace qox::codemod::compose {

namespace {

// The value of key in a mapping node, or nullptr.
const yaml::Node* Get(const yaml::Node& map, std::string_view key) {
  // Mapping Content alternates key and value nodes, so the loop steps by 2, and i + 1 < size keeps
  // a trailing key with no value out of reach. The node returned is the value as stored, not
  // dereferenced.
  const yaml::Node& m = map.Deref();
  if (m.Kind != yaml::NodeKind::Mapping) return nullptr;
  for (size_t i = 0; i + 1 < m.Content.size(); i += 2)
    if (m.Content[i].Deref().Value == key) return &m.Content[i + 1];
  return nullptr;
}
// This writable overload reuses the const search; the cast is sound because the node it searched
// was passed in as writable.
yaml::Node* Get(yaml::Node& map, std::string_view key) {
  return const_cast<yaml::Node*>(Get(static_cast<const yaml::Node&>(map), key));
}

// The name of a list entry "NAME=value" or "NAME".
std::string EntryName(const std::string& text) { return text.substr(0, text.find('=')); }

Result<yaml::Node> Parse(const std::string& path) {
  auto text = fsutil::ReadDocument(path);
  if (!text) return Fail(Errorf("read docker compose %q: %w", path, text.error()));
  auto root = yaml::ParseDocument(*text);
  // An empty file reports end of input. It is read as an empty mapping so that a blank Compose
  // file can still be edited.
  if (!root && Is(root.error(), yaml::ErrEOF())) return yaml::Node::Mapping();
  if (!root) return Fail(Errorf("read docker compose %q: %w", path, root.error()));
  if (root->Kind != yaml::NodeKind::Mapping && !root->IsNull())
    return Fail(Errorf("docker compose %q: top-level value is not a mapping", path));
  // A null root becomes an empty mapping, the same as an empty file.
  if (root->IsNull()) return yaml::Node::Mapping();
  return std::move(*root);
}

}  // namespace

Result<File> Load(const std::string& path) {
  auto root = Parse(path);
  if (!root) return Fail(root.error());
  // `services` may be absent or null; only another kind, such as a list, rejects the file.
  if (const yaml::Node* services = Get(*root, "services");
      services && !services->IsNull() && services->Deref().Kind != yaml::NodeKind::Mapping)
    return Fail(Errorf("docker compose %q: `services` is not a mapping", path));
  return File{path, std::move(*root)};
}

Result<bool> hasName(const std::string& path) {
  auto root = Parse(path);
  if (!root) return Fail(root.error());
  // Only the presence of the key counts, so a `name` with a null value still gives true.
  return Get(*root, "name") != nullptr;
}

std::vector<std::string> File::ServiceNames() const {
  std::vector<std::string> out;
  const yaml::Node* services = Get(Root, "services");
  if (!services) return out;
  const yaml::Node& m = services->Deref();
  // Takes the keys of the `services` mapping, each resolved through Deref, in file order.
  for (size_t i = 0; i + 1 < m.Content.size(); i += 2) out.push_back(m.Content[i].Deref().Value);
  return out;
}

bool File::HasService(const std::string& service) const {
  const yaml::Node* services = Get(Root, "services");
  return services && Get(*services, service);
}

bool File::HasEnv(const std::string& service, const std::string& name) const {
  const yaml::Node* services = Get(Root, "services");
  const yaml::Node* svc = services ? Get(*services, service) : nullptr;
  const yaml::Node* envNode = svc ? Get(*svc, "environment") : nullptr;
  if (!envNode) return false;
  const yaml::Node& e = envNode->Deref();
  // In mapping form the variable is a key. In sequence form each item is "NAME=value" or "NAME",
  // and only the part before the first '=' is compared. Any other kind names nothing.
  if (e.Kind == yaml::NodeKind::Mapping) return Get(e, name) != nullptr;
  if (e.Kind == yaml::NodeKind::Sequence)
    for (const yaml::Node& item : e.Content)
      if (EntryName(item.Deref().Value) == name) return true;
  return false;
}

bool File::RenameEnv(const std::string& service, const std::string& from, const std::string& to) {
  // A true result from HasEnv guarantees that `services`, the service and `environment` all exist,
  // so the lookups below are dereferenced without checks.
  if (!HasEnv(service, from)) return false;
  yaml::Node* svc = Get(*Get(Root, "services"), service);
  yaml::Node& e = *Get(*svc, "environment");
  if (e.Kind == yaml::NodeKind::Mapping) {
    std::vector<yaml::Node> kept;
    // Rebuilds the pairs instead of editing in place. An existing `to` pair is dropped along with
    // its value, and the `from` key becomes a plain scalar `to` with its target cleared, keeping
    // its value and its position.
    for (size_t i = 0; i + 1 < e.Content.size(); i += 2) {
      yaml::Node key = e.Content[i];
      if (key.Deref().Value == to) continue;
      if (key.Deref().Value == from) {
        key.Kind = yaml::NodeKind::Scalar;
        key.SetTarget(nullptr);
        key.Value = to;
      }
      kept.push_back(std::move(key));
      kept.push_back(std::move(e.Content[i + 1]));
    }
    e.Content = std::move(kept);
    return true;
  }
  std::vector<yaml::Node> kept;
  for (yaml::Node& item : e.Content) {
    std::string text = item.Deref().Value;
    std::string name = EntryName(text);
    if (name == to) continue;
    if (name == from) {
      item.Kind = yaml::NodeKind::Scalar;
      item.SetTarget(nullptr);
      item.Value = to + text.substr(name.size());
    }
    kept.push_back(std::move(item));
  }
  e.Content = std::move(kept);
  return true;
}

std::vector<std::string> File::EnvFiles(const std::string& service) const {
  std::vector<std::string> out;
  const yaml::Node* services = Get(Root, "services");
  const yaml::Node* svc = services ? Get(*services, service) : nullptr;
  const yaml::Node* files = svc ? Get(*svc, "env_file") : nullptr;
  // A missing or null `env_file` gives no files.
  if (!files || files->IsNull()) return out;
  const yaml::Node& f = files->Deref();
  if (f.Kind == yaml::NodeKind::Scalar) {
    out.push_back(f.Value);
    return out;
  }
  // In list form a text item is a path and a mapping item contributes its `path` value; items that
  // are neither are skipped.
  for (const yaml::Node& item : f.Content) {
    const yaml::Node& i = item.Deref();
    if (i.Kind == yaml::NodeKind::Scalar) {
      out.push_back(i.Value);
    } else if (const yaml::Node* path = Get(i, "path")) {
      out.push_back(path->Deref().Value);
    }
  }
  return out;
}

// Renders Root as the only document of the output.
Result<std::string> File::Render() const { return yaml::Emit({Root}); }

}  // namespace qox::codemod::compose
