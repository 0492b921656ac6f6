// A registered value that ends in backslashes or "%", written in each
// encoding with a little text before and after it (or none): the text
// shows exactly what was around it, with the whole of the escapes that
// wrote its last bytes hidden.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pkg/redact/redact.h"
#include "tests/support/secret_forms.h"

namespace qox::redact::escape_test {
namespace {

using qox::testing::secret_forms::Each;
using qox::testing::secret_forms::Hex2;

using Encoder = std::string (*)(std::string_view);

// Picks the bytes the partial encodings escape, so "pass1234" stays as written and only the
// value's trailing backslashes or "%" are rewritten.
bool Special(char c) { return c == '\\' || c == '%'; }

TEST(RedactTrailingEscape, AValueEndingInAnEscapedByteIsHiddenToItsLastEscape) {
  const std::pair<const char*, Encoder> encodings[] = {
      {"as it is", [](std::string_view s) { return std::string(s); }},
      {"inside a JSON string", [](std::string_view s) { return qox::testing::secret_forms::JSONInside(s); }},
      {"percent-encoded",
       [](std::string_view s) { return Each(s, Special, [](unsigned char c) { return "%" + Hex2(c, true); }); }},
      {"every byte percent-encoded",
       [](std::string_view s) {
         // Lowercase hex on every byte, letters too, so the whole value is read only through the
         // decoded view.
         return Each(
             s, [](char) { return true; }, [](unsigned char c) { return "%" + Hex2(c, false); });
       }},
      {"\\u escapes",
       [](std::string_view s) { return Each(s, Special, [](unsigned char c) { return "\\u00" + Hex2(c, false); }); }},
      {"\\u escapes inside a JSON string",
       [](std::string_view s) {
         return qox::testing::secret_forms::JSONInside(
             Each(s, Special, [](unsigned char c) { return "\\u00" + Hex2(c, true); }));
       }},
      {"HTML entities",
       [](std::string_view s) {
         // Decimal entities from the byte's value, e.g. "%" becomes "&#37;".
         return Each(s, Special, [](unsigned char c) { return "&#" + std::to_string(c) + ";"; });
       }},
      {"HTML hex entities",
       [](std::string_view s) {
         return Each(s, Special, [](unsigned char c) { return "&#x" + Hex2(c, false) + ";"; });
       }},
  };
  // One backslash, two, or a "%" at the end: bytes the decoded form of a value drops, so the match
  // must also hide the escapes that wrote them.
  const char* const values[] = {"pass1234\\", "pass1234\\\\", "pass1234%"};
  const char* const before[] = {"", "code=", "pw=", "saw ", "{\"error\":\""};
  // The empty strings put the value at the text's start or end; "&state=1" and "\"}" begin with
  // bytes that may start or continue an escape.
  const char* const after[] = {"", " here", "&state=1", "\"}", "\n"};
  for (const char* value : values) {
    Registry registry;
    registry.AddEnvVar("PGPASSWORD", value);
    for (const auto& [name, encode] : encodings) {
      for (const char* b : before) {
        for (const char* a : after) {
          const std::string text = b + encode(value) + a;
          SCOPED_TRACE(std::string(name) + ": " + text);
          const std::string out = registry.Redact(text);
          // Exactly the surrounding text survives: nothing before or after is swallowed.
          EXPECT_EQ(out, b + std::string("[REDACTED]") + a);
          // A second pass must find nothing new in the redacted text.
          EXPECT_EQ(registry.Redact(out), out);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qox::redact::escape_test
