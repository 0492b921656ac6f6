// Writing a whole document back as the later upgrade steps do: two-space
// YAML, atomically, mode 0644 for a new file.
#pragma once

#include <string>

#include "pkg/errs/errs.h"
#include "pkg/fsutil/staged.h"
#include "pkg/printf/printf.h"
#include "pkg/types/yaml.h"

namespace qox::codemod {

// "marshal yaml: %w" or "write yaml file %q: %w".
template <class Doc>
Err WriteYaml(const Doc& doc, const std::string& path) {
  auto text = types::MarshalYAML(doc);
  if (!text) return Errorf("marshal yaml: %w", text.error());
  if (Err err = fsutil::WriteOrStage(path, *text, 0644)) return Errorf("write yaml file %q: %w", path, err);
  return nullptr;
}

}  // namespace qox::codemod
