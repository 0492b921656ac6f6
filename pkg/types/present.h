// The value of an optional member, or nullptr when it is absent or null:
//
//   if (const std::string* file = types::Present(doc.Definition.Val.EnvFile)) ...
#pragma once

#include "pkg/types/srcinfo.h"

namespace qox::types {

template <class T>
const T* Present(const Opt<T>& o) {
  return o && o->Val ? o->Val.get() : nullptr;
}
template <class T>
T* Present(Opt<T>& o) {
  return o && o->Val ? o->Val.get() : nullptr;
}

}  // namespace qox::types
