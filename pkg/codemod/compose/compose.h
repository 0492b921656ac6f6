// Docker Compose files as far as the traces-variable rename needs them, read
// into the YAML node tree so that a rewrite changes one `environment` entry
// and keeps comments, order and every other key: the `services`, a
// service's `environment` (a mapping, or a list of "NAME=value" / "NAME"),
// its `env_file` (a text, a list of texts, or a list of mappings with
// `path`), and the top-level `name`.
#pragma once

#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/yaml/node.h"

namespace qox::codemod::compose {

struct File {
  std::string Path;
  yaml::Node Root;  // a mapping

  // The service names, in file order.
  std::vector<std::string> ServiceNames() const;
  bool HasService(const std::string& service) const;
  // Whether the service's environment names the variable.
  bool HasEnv(const std::string& service, const std::string& name) const;
  // Renames the variable in the service's environment (value kept, a
  // value-less entry stays value-less); an entry already named `to` goes.
  // False when the variable is not there.
  bool RenameEnv(const std::string& service, const std::string& from, const std::string& to);
  // The service's env files as written, in order.
  std::vector<std::string> EnvFiles(const std::string& service) const;
  // The file's text as it would be written back.
  Result<std::string> Render() const;
};

// Reads one Compose file: "read docker compose %q: %w" when it cannot be
// read or parsed, "docker compose %q: top-level value is not a mapping" and
// "docker compose %q: `services` is not a mapping" when it is not a Compose
// file.
Result<File> Load(const std::string& path);

// Whether the file at path has a top-level `name`.
Result<bool> hasName(const std::string& path);

}  // namespace qox::codemod::compose
