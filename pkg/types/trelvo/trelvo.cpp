#include "pkg/types/trelvo/trelvo.h"

#include "pkg/types/instantiate.h"
#include "pkg/utils/atomicfile.h"
#include "pkg/yaml/yaml.h"

namespace qox::types::trelvo {

ProjectConfig NewProjectConfig() {
  ProjectConfig c;
  c.Version = types::SrcInfoVal(trelvo::Version(kCurrentVersion));
  return c;
}

Err WriteProjectConfig(const std::string& path, const ProjectConfig& config) {
  auto text = yaml::Marshal(config);
  if (!text) return text.error();
  return utils::WriteFileAtomic(path, *text, 0644);
}

}  // namespace qox::types::trelvo

QOX_TYPES_TRELVO_RECORDS(QOX_INSTANTIATE_CODEC)
