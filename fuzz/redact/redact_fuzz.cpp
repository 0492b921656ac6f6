// The redactor: any bytes as the text of a log line or a child's output.
//
// Properties: a registered credential written anywhere in the text never
// comes out, nor one written escaped (JSON, percent-encoded, HTML
// entities) between two copies of the text; a second pass over what
// one pass shows changes nothing; each reading reads each byte a bounded
// number of times (at most detail::kMaxReadsPerByte times the text it
// reads), and the readings read at most internal::kMaxPasses times the
// text's length in all.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "pkg/redact/redact.h"
#include "pkg/redact/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qox;
  static constexpr std::string_view kToken = "qoxfuzzcredential0123456789";
  static redact::Registry* registry = [] {
    auto* r = new redact::Registry();
    r->Add(kToken);
    return r;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string once = registry->Redact(text);
  fuzz::Check(once.find(kToken) == std::string::npos, "a registered credential never comes out", once);
#ifdef QOX_TEST_HOOKS
  const size_t reads = redact::detail::LastBytesRead(), texts = redact::detail::LastTextsRead();
  fuzz::Check(reads <= redact::detail::kMaxReadsPerByte * texts, "each byte is read a bounded number of times",
              std::to_string(reads));
  fuzz::Check(texts <= redact::internal::kMaxPasses * size, "a text is read again a bounded number of times",
              std::to_string(texts));
#endif
  fuzz::Check(registry->Redact(once) == once, "a second pass changes nothing", once);
  static const std::string kEscaped[] = {
      [] {
        std::string e;
        for (char c : kToken) e += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789ABCDEF"[c & 0xF];
        return e;
      }(),
      [] {
        std::string e;
        for (char c : kToken) e += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789abcdef"[c & 0xF];
        return e;
      }(),
      [] {
        std::string e;
        for (char c : kToken) e += "&#" + std::to_string(static_cast<int>(c)) + ";";
        return e;
      }(),
  };
  for (const std::string& escaped : kEscaped) {
    const std::string out = registry->Redact(std::string(text) + " " + escaped + " " + std::string(text));
    fuzz::Check(out.find(escaped) == std::string::npos && out.find(kToken) == std::string::npos,
                "a registered credential written escaped never comes out", out);
  }
  return 0;
}
