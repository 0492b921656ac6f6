#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

const std::vector<Line>& Lines() {
  static const std::vector<Line> lines{
      {
          .Words = {"compatibility-config-date"},
          .Usage = "compatibility-config-date",
          .Run = RunCompatibilityConfigDate,
      },
      {
          .Words = {"internal", "show", "dataconnectorlink"},
          .Values = 1,
          .Options = {{"projectDir", true}, {"subgraphManifest", true}},
          .Usage = "internal --projectDir DIR --subgraphManifest FILE show dataconnectorlink NAME",
          .Run = RunShowDataConnectorLink,
      },
  };
  return lines;
}

}  // namespace qox::pemrith::tool
