/*
 * Each error is built once, on first call, in a function-local static, so every call returns the
 * same object for identity checks.
 */
#include "pkg/utils/config_errors.h"

namespace qox::utils {

const Err& ErrSupergraphConfigNotFound() {
  static const Err e = NewError("Supergraph config file not found");
  return e;
}

const Err& ErrSubgraphConfigNotFound() {
  static const Err e = NewError("Subgraph config file not found");
  return e;
}

const Err& ErrProjectNameNotFound() {
  static const Err e = NewError("Project name not found");
  return e;
}

}  // namespace qox::utils
