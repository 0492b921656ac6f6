// The project the context commands' tests start from: "trelvo.yaml", the
// folders ".trelvo" and "app", and a context file with two contexts,
// "default" (the current one) and "staging".
#pragma once

#include <filesystem>

#include "tests/support/harness.h"

namespace qox::testing {

inline constexpr const char* kContextDocument =
    "kind: Context\n"
    "version: v3\n"
    "definition:\n"
    "  current: default\n"
    "  contexts:\n"
    "    default:\n"
    "      supergraph: ../supergraph.yaml\n"
    "      localEnvFile: ../.env\n"
    "    staging:\n"
    "      project: staging-1\n";

inline void WriteContextProject(Sandbox& box) {
  box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  box.WriteFile("trelvo.yaml", "version: v3\n");
  fs::create_directories(box.At(".trelvo"));
  fs::create_directories(box.At("app"));
  box.WriteFile(".trelvo/context.yaml", kContextDocument);
}

}  // namespace qox::testing
