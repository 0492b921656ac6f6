// A registered value found on the decoded view of a text: in every form a
// program writes it, at any depth, hidden with the whole of its escapes; and
// found as written whatever the bytes before it would decode to.
#include <gtest/gtest.h>

#include <string>

#include "pkg/redact/redact.h"
#include "tests/support/secret_forms.h"

namespace qox::redact::decoded_test {
namespace {

using qox::testing::kSecretPat;
using qox::testing::kSecretPgPassword;
using qox::testing::kSecretStoredPat;

TEST(RedactDecoded, ARegisteredValueIsHiddenInEveryFormAndNothingElse) {
  Registry registry;
  registry.Add(kSecretPat);
  registry.Add(kSecretStoredPat);
  registry.AddEnvVar("PGPASSWORD", kSecretPgPassword);
  for (const qox::testing::SecretForm& form : qox::testing::kSecretForms) {
    for (const std::string& value : {kSecretPat, kSecretStoredPat, kSecretPgPassword}) {
      const std::string written = form.encode(value);
      SCOPED_TRACE(std::string(form.name) + ": " + written);
      // The whole escaped run goes, and nothing beside it.
      EXPECT_EQ(registry.Redact("saw " + written + " here"), "saw [REDACTED] here");
      EXPECT_EQ(registry.Redact("[" + written + "]"), "[[REDACTED]]");
    }
  }
  // Escapes and pieces of a value but no value: the text as it is.
  for (const char* text : {R"({"m":"a\u002Bb \\u0027 %2F &amp;&#39; it''s \"q\""})", "qox-pat+9/Zk'7", "+9/Zk'7\"w",
                           "qox%2Dpat%2B9%2FZk%27"}) {
    EXPECT_EQ(registry.Redact(text), text);
  }
  // A value as it is written is found whatever the bytes before it would
  // decode to ("\\t", "%AC").
  registry.Add("tab-9Secret");
  registry.Add("ACE9-secret");
  for (const char* text : {R"(C:\\tab-9Secret)", R"(C:\tab-9Secret)", "x%ACE9-secret", "&#ACE9-secret"}) {
    const std::string out = registry.Redact(text);
    EXPECT_EQ(out.find("ecret"), std::string::npos) << text << " -> " << out;
  }
}

// A credential after "token" goes on through an escape: its end is not
// left behind the backslash.
TEST(RedactDecoded, ACredentialGoesOnThroughItsEscapes) {
  Registry registry;
  for (const char* text : {R"(bad token abc123def\\u002B9)", R"(bad token abc123def\u002b9)", R"(bad token [REDACTED]\\u002B9)",
                           R"(bad token abc123def\\/9x)"}) {
    EXPECT_EQ(registry.Redact(text), "bad token [REDACTED]") << text;
  }
}

}  // namespace
}  // namespace qox::redact::decoded_test
