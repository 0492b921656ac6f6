/*
 * Holds the loops shared by every generated record's codec hooks; each one walks the record's
 * FieldOps table, with the record passed as an untyped pointer. The per-field functions convert
 * single members, while these loops choose which field a key belongs to, track the reader's path,
 * and fix the output order. JSON reading stops at the first member error, while YAML reading goes
 * on until the reader reports that it has stopped.
 */
#include "pkg/gql/record_codec.h"

namespace qox::gql::detail {

Err ReadRecordJSON(std::span<const FieldOps> fields, std::string_view type, void* rec, const json::Dom& d,
                   types::JSONReader& r) {
  // A JSON value that is not an object is reported as a type mismatch that names the record type.
  if (!d.is_object()) return r.TypeMismatch(d, type);
  for (const auto& [k, v] : d.items()) {
    const FieldOps* f = nullptr;
    for (const auto& c : fields) {
      if (c.key == k) {
        f = &c;
        break;
      }
    }
    // Only when no key matches exactly is ASCII case folding tried, taking the first field in
    // table order; for example, "ID" reaches the field keyed "id".
    if (!f) {
      for (const auto& c : fields) {
        if (types::detail::EqualFoldAscii(c.key, k)) {
          f = &c;
          break;
        }
      }
    }
    if (!f) continue;  // keys the record lacks are ignored
    // The key is pushed so that errors from the member's reader name its path, and it is popped
    // before any return so that the path stays balanced.
    r.path.emplace_back(f->key);
    Err err = f->readJSON(rec, v, r);  // null empties a Maybe, a list or a map
    r.path.pop_back();
    if (err) return err;
  }
  return nullptr;
}

Err WriteRecordJSON(std::span<const FieldOps> fields, const void* rec, json::Dom& out) {
  // Every field is written, empty ones included, in table order, so the output has the same keys
  // for each value.
  out = json::Dom::object();
  for (const auto& f : fields) {
    json::Dom val;
    if (Err err = f.writeJSON(rec, val)) return err;
    out[std::string(f.key)] = std::move(val);
  }
  return nullptr;
}

void ReadRecordYAML(std::span<const FieldOps> fields, std::string_view type, void* rec, const yaml::Node& n,
                    types::YAMLReader& r) {
  if (n.Kind != yaml::NodeKind::Mapping) {
    return r.Mismatch(n, "cannot unmarshal " + types::detail::Describe(n) + " into " + std::string(type));
  }
  types::detail::CheckDuplicateKeys(n, r);
  // The i + 1 bound skips a key that has no value, and Stopped ends the loop once the reader gives
  // up.
  for (size_t i = 0; i + 1 < n.Content.size() && !r.Stopped(); i += 2) {
    const yaml::Node& k = n.Content[i].Deref();
    if (k.Kind != yaml::NodeKind::Scalar) continue;
    const yaml::Node& v = n.Content[i + 1];
    for (const auto& f : fields) {
      // YAML keys match exactly; unlike JSON, there is no case folding.
      if (f.key != k.Value) continue;
      // A null YAML value leaves the member unchanged, whereas in JSON, null empties it.
      if (!v.IsNull()) f.readYAML(rec, v, r);
      break;
    }
  }
}

Err WriteRecordYAML(std::span<const FieldOps> fields, const void* rec, yaml::Node& out) {
  out = yaml::Node::Mapping();
  for (const auto& f : fields) {
    yaml::Node val;
    if (Err err = f.writeYAML(rec, val)) return err;
    out.Content.push_back(yaml::Node::Scalar(std::string(f.key)));
    out.Content.push_back(std::move(val));
  }
  return nullptr;
}

// Records are equal when each field's own comparison agrees; the loop stops at the first
// difference.
bool EqualRecords(std::span<const FieldOps> fields, const void* a, const void* b) {
  for (const auto& f : fields)
    if (!f.equal(a, b)) return false;
  return true;
}

}  // namespace qox::gql::detail
