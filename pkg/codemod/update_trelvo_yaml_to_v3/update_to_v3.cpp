/*
 * Reads the project file at the project root into a ProjectConfig. CanUpdate reports whether its
 * version differs from the current one. Update marshals the config with the current version and
 * writes it back, and writes nothing when the version already matches. Read and parse failures
 * carry the "error reading trelvo.yaml" and "unable to parse trelvo.yaml" prefixes that callers
 * and tests match.
 */
#include "pkg/codemod/update_trelvo_yaml_to_v3/update_to_v3.h"

#include "pkg/codemod/read_yaml.h"
#include "pkg/codemod/utils.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/staged.h"
#include "pkg/printf/printf.h"
#include "pkg/types/yaml.h"

namespace qox::codemod::update_trelvo_yaml_to_v3 {

namespace trelvo = types::trelvo;

Result<trelvo::ProjectConfig> getProjectConfig(const std::string& projectRoot) {
  auto text = fsutil::ReadDocument(fsutil::JoinClean(projectRoot, trelvo::kProjectFileName));
  if (!text) return Fail(Errorf("error reading trelvo.yaml: %w", text.error()));
  trelvo::ProjectConfig config;
  if (Err err = codemod::DecodeDocument(*text, config)) return Fail(Errorf("unable to parse trelvo.yaml: %w", err));
  return config;
}

Result<bool> CanUpdate(const std::string& projectRoot) {
  auto config = getProjectConfig(projectRoot);
  if (!config) return Fail(config.error());
  return config->Version.Val != trelvo::kCurrentVersion;
}

Err Update(const std::string& projectRoot) {
  auto config = getProjectConfig(projectRoot);
  if (!config) return config.error();
  // The version already matches, so the file is not written.
  if (config->Version.Val == trelvo::kCurrentVersion) return nullptr;
  config->Version.Val = trelvo::kCurrentVersion;
  auto text = types::MarshalYAML(*config);
  if (!text) return Errorf("unable to marshal: %w", text.error());
  const std::string path = fsutil::JoinClean(projectRoot, trelvo::kProjectFileName);
  if (Err err = fsutil::WriteOrStage(path, *text, 0644)) return Errorf("unable to write file %q: %w", path, err);
  return nullptr;
}

}  // namespace qox::codemod::update_trelvo_yaml_to_v3
