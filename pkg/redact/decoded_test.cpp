// A registered value found on the decoded view of a text: in every form a
// program writes it, at any depth, hidden with the whole of its escapes; and
// found as written whatever the bytes before it would decode to.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

// A value found whatever escape comes before it: a backslash, "%" or "&"
// written before it and escaped with the rest ("C:\\", "100%25", "&amp;")
// may read as an escape that swallows the value's first bytes ("\\t",
// "%4f", "&amp;lt;"). Each value begins with what an escape may go on
// with, and holds bytes each form escapes. The value goes, with what an
// escape of its own bytes holds, and nothing before the escape before it;
// a second pass changes nothing.
TEST(RedactDecoded, AValueIsFoundWhateverEscapeComesBeforeIt) {
  const std::string values[] = {
      "tok3n/Secret+'x\"z", "nonce/Se+cr'e\"t", "r3fresh/T+k'n\"9", "b4d/Secr+t'\"z", "f00d/S+cret'\"z",
      "a1/Sec+ret'\"z",     "v4lue/Se+c'r\"t", "x41secret/+'\"z", "u0041secret/+'\"z", "U0001F600s/+'\"z",
      "4fsecret/xyz+'\"1",  "lt;secret/+'\"x", "amp;secret/+'\"x",
      // a value whose own first byte may begin an escape
      "\\tok3n/Secret+'\"z", "%4fsecret/xyz+'\"1"};
  const char* const before[] = {"C:\\", "C:\\\\", "100%", "R&", "x", ""};
  std::vector<qox::testing::SecretForm> forms(std::begin(qox::testing::kSecretForms), std::end(qox::testing::kSecretForms));
  forms.push_back({"JSON", [](std::string_view s) { return qox::testing::secret_forms::JSONInside(s); }});
  forms.push_back({"as it is", [](std::string_view s) { return std::string(s); }});
  for (const std::string& value : values) {
    Registry registry;
    registry.Add(value);
    for (const qox::testing::SecretForm& form : forms) {
      // Left out: a value that holds a backslash or "%" with every byte
      // escaped (the view reads the escapes after a backslash or "%" it
      // decoded as they are written, not as they decode).
      if (std::string_view(form.name) == "every character as \\u00xx" && value.find_first_of("\\%") != std::string::npos) {
        continue;
      }
      for (const char* b : before) {
        const std::string prefix = form.encode(b);
        const std::string text = "saw " + form.encode(std::string(b) + value) + " here";
        SCOPED_TRACE(std::string(form.name) + ": " + text);
        const std::string out = registry.Redact(text);
        const std::string_view shown(out);
        const bool hidden = shown.starts_with("saw ") && shown.ends_with("[REDACTED] here");
        EXPECT_TRUE(hidden && prefix.starts_with(shown.substr(4, shown.size() - 4 - 15))) << out;
        EXPECT_EQ(registry.Redact(out), out);
      }
    }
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
