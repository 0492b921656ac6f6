// The redactor: any bytes as the text of a log line or a child's output.
//
// Properties: a registered credential written anywhere in the text never
// comes out; a second pass over what one pass shows changes nothing; the
// token reader reads each byte a bounded number of times (at most
// detail::kMaxReadsPerByte times the text's length).
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "pkg/redact/redact.h"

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
  const size_t reads = redact::detail::LastBytesRead();
  fuzz::Check(reads <= redact::detail::kMaxReadsPerByte * size, "each byte is read a bounded number of times",
              std::to_string(reads));
#endif
  fuzz::Check(registry->Redact(once) == once, "a second pass changes nothing", once);
  return 0;
}
