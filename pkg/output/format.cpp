/*
 * Builds a Format by classifying the typed text twice, once as given and once lower-cased, keeping
 * the original text.
 */
#include "pkg/output/format.h"

#include "pkg/strutil/strutil.h"

namespace qox::output {
namespace {

// Whole-text match only: empty, padded or other text is Other.
Kind Named(std::string_view text) {
  if (text == "table") return Kind::Table;
  if (text == "json") return Kind::Json;
  if (text == "yaml") return Kind::Yaml;
  return Kind::Other;
}

}  // namespace

Format Format::Parse(std::string_view typed) {
  return Format(std::string(typed), Named(typed), Named(strutil::Lower(typed)));
}

}  // namespace qox::output
