// Redaction of a JSON document before it leaves the process (usage events,
// crash reports): every string value goes through Redact. Keys are the
// program's own and stay as they are.
#pragma once

#include "pkg/redact/redact.h"

namespace qox::redact {

template <class Json>
void RedactStrings(Json& doc) {
  if (doc.is_string()) {
    doc = Redact(doc.template get_ref<const std::string&>());
  } else if (doc.is_structured()) {
    for (auto& v : doc) RedactStrings(v);
  }
}

}  // namespace qox::redact
