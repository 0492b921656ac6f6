// What a record's header needs to declare the record: the field-table row
// and the names its own codec members take (see record.h for the codecs and
// how a record is declared). Files that read, write, compare or walk records
// include record.h.
#pragma once

#include <string_view>
#include <tuple>

#include "pkg/json/dom.h"

namespace qox::yaml {
struct Node;
}  // namespace qox::yaml

namespace qox::types {

// One row of a record's field table.
template <class R, class M>
struct Field {
  std::string_view Key;
  M R::*Member;
};

template <class T>
concept IsRecord = requires { T::Fields(); };

class YAMLReader;
class JSONReader;
class Walker;

}  // namespace qox::types
