/*
 * Creates the project file for a new project, holding only the current version, and writes it with
 * fsutil::WriteFileAtomic after marshaling. The last line compiles the listed codecs.
 */
#include "pkg/types/trelvo/trelvo.h"

#include "pkg/fsutil/atomicfile.h"
#include "pkg/types/instantiate.h"
#include "pkg/types/yaml.h"

namespace qox::types::trelvo {

ProjectConfig NewProjectConfig() {
  ProjectConfig c;
  c.Version = types::SrcInfoVal(trelvo::Version(kCurrentVersion));
  return c;
}

Err WriteProjectConfig(const std::string& path, const ProjectConfig& config) {
  auto text = types::MarshalYAML(config);
  // A marshal failure is returned before anything is written.
  if (!text) return text.error();
  return fsutil::WriteFileAtomic(path, *text, 0644);
}

}  // namespace qox::types::trelvo

QOX_TYPES_TRELVO_RECORDS(QOX_INSTANTIATE_CODEC)
