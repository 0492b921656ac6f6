// The redactor: any bytes as the text of a log line or a child's output.
//
// Properties: a registered credential written anywhere in the text never
// comes out; the output read again comes back unchanged (the redactor leaves
// its own marks alone, so a text redacted twice shows no doubled marks).
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "pkg/redact/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qox;
  static constexpr std::string_view kToken = "qoxfuzzcredential0123456789";
  static const bool registered = (redact::RegisterSecret(kToken), true);
  (void)registered;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string once = redact::Redact(text);
  fuzz::Check(once.find(kToken) == std::string::npos, "a registered credential never comes out", once);
  const std::string twice = redact::Redact(once);
  fuzz::Check(twice == once, "a redacted text comes back unchanged", once + "\n---\n" + twice);
  return 0;
}
