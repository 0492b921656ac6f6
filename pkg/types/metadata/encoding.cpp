/*
 * Codecs for SourceUnion, the value of a "source" key that holds either text or a Source record,
 * plus the error constructors the JSON union helpers use. YAML reading chooses the member by node
 * kind, and a record is kept only when reading it recorded no new mismatch. JSON goes through
 * UnmarshalUnion and MarshalUnion with a string target, a record target and null allowed. The
 * macro at the end compiles the codecs of the records that encoding.h lists.
 */
#include "pkg/types/metadata/encoding.h"

#include "pkg/printf/printf.h"
#include "pkg/types/instantiate.h"
#include "pkg/types/metadata/json_union.h"

namespace qox::metadata {

namespace detail {

Err UnionError(std::string_view kind) { return NewError("Union does not contain " + std::string(kind)); }

Err UnionMustNotBeNull() { return NewError("Union must not be null"); }

}  // namespace detail

void SourceUnion::ReadYAML(const yaml::Node& n, types::YAMLReader& r) {
  if (n.Kind == yaml::NodeKind::Scalar) {
    // Only a scalar that resolves to text: 42, true or 2024-01-01 written
    // plain are refused, each of them quoted is text.
    if (n.ShortTag() != "!!str")
      return r.Mismatch(n, Sprintf("unmarshaling source union: %v cannot be unmarshalled into a string", n.Value));
    String = n.Value;
    return;
  }
  // The record is decoded into a fresh value and kept only when no new mismatch was recorded. A
  // mapping with a wrong value therefore leaves Source unset, and the mismatch is still reported.
  metadata::Source fresh;
  size_t before = r.MismatchCount();
  types::ReadYAMLValue(n, fresh, r);
  if (r.Stopped() || r.MismatchCount() != before) return;
  Source = std::move(fresh);
}

Err SourceUnion::WriteYAML(yaml::Node& out) const {
  // Text is written first when both members are set.
  if (String) return types::WriteYAMLValue(*String, out);
  if (Source) return types::WriteYAMLValue(*Source, out);
  out = yaml::Node::Null();
  return nullptr;
}

Err SourceUnion::ReadJSON(const json::Dom& d, types::JSONReader& r) {
  // Only Source is cleared here; String is written through the union target, and the record
  // arrives through fresh.
  Source.reset();
  metadata::Source fresh;
  auto filled = UnmarshalUnion(
      d, UnionTargets<NoTarget, metadata::Source>{.String = &String, .Record = &fresh, .NullAllowed = true}, r);
  if (!filled) return filled.error();
  if (*filled) Source = std::move(fresh);
  return nullptr;
}

Err SourceUnion::WriteJSON(json::Dom& out) const {
  return MarshalUnion(UnionValues<NoTarget, metadata::Source>{
                          .String = String ? &*String : nullptr,
                          .Record = Source ? &*Source : nullptr,
                          .NullAllowed = true,
                      },
                      out);
}

void SourceUnion::Walk(types::Walker& w) const {
  // The record is entered only when no text is set, which matches the member that WriteJSON and
  // WriteYAML emit.
  if (Source && !String) types::Codec<metadata::Source>::Walk(*Source, w);
}

bool SourceUnion::operator==(const SourceUnion& o) const {
  if (String != o.String || Source.has_value() != o.Source.has_value()) return false;
  return !Source || types::Equal(*Source, *o.Source);
}

}  // namespace qox::metadata

QOX_METADATA_ENCODING_RECORDS(QOX_INSTANTIATE_CODEC)
