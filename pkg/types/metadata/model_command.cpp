#include "pkg/types/metadata/model_command.h"

#include "pkg/types/instantiate.h"

namespace qox::metadata {

types::List<DataConnectorArgumentPreset> GetArgumentPresets(std::string_view hubNamespace, std::string_view name,
                                                            std::string_view /*version*/) {
  types::List<DataConnectorArgumentPreset> presets;
  if (hubNamespace != "trelvo" || name != "kfv-drelmapi") return presets;
  // The connector reads the OAuth2 services header it is forwarded; no
  // additional headers (written as {}).
  DataConnectorArgumentPreset p;
  p.Argument = types::SrcInfoVal(std::string("headers"));
  p.Value.Val.HTTPHeaders.Val.Forward = types::SrcInfoVal(types::List<std::string>::Of({"x-trelvo-oauth2-services"}));
  presets.Add(std::move(p));
  return presets;
}

}  // namespace qox::metadata

QOX_METADATA_MODEL_COMMAND_RECORDS(QOX_INSTANTIATE_YAML_CODEC)
