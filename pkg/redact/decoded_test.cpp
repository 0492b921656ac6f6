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

using Encoder = std::string (*)(std::string_view);

// Each value registered on its own, and each of its written forms hidden
// between words; then `more` checks that form further.
template <size_t V, size_t E, typename More>
void EachWrittenForm(const std::string (&values)[V], const std::pair<const char*, Encoder> (&encodings)[E], More more) {
  for (const std::string& value : values) {
    Registry registry;
    registry.Add(value);
    for (const auto& [name, encode] : encodings) {
      const std::string written = encode(value);
      SCOPED_TRACE(std::string(name) + ": " + written);
      EXPECT_EQ(registry.Redact("saw " + written + " here"), "saw [REDACTED] here");
      more(registry, value, encode, written);
    }
  }
}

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

// A value that holds the bytes escapes begin with ("\", "%", "&") and what
// they go on with, in encodings where each of those bytes is escaped as
// well: a byte an escape yields is the value's own, and the escapes after
// it are read as what they stand for, not as they are written. Also under
// two and three encodings, and each next to another escape.
TEST(RedactDecoded, AValueThatHoldsEscapesIsFoundThroughEveryEncoding) {
  using qox::testing::secret_forms::Each;
  using qox::testing::secret_forms::Hex2;
  using qox::testing::secret_forms::JSONInside;
  using qox::testing::secret_forms::Unreserved;
  static constexpr Encoder kEveryLower = [](std::string_view s) {
    return Each(s, [](char) { return true; }, [](unsigned char c) { return "\\u00" + Hex2(c, false); });
  };
  static constexpr Encoder kEveryUpper = [](std::string_view s) {
    return Each(s, [](char) { return true; }, [](unsigned char c) { return "\\u00" + Hex2(c, true); });
  };
  static constexpr Encoder kPercentAll = [](std::string_view s) {
    return Each(s, [](char) { return true; }, [](unsigned char c) { return "%" + Hex2(c, true); });
  };
  static constexpr Encoder kPercent = [](std::string_view s) {
    return Each(s, [](char c) { return !Unreserved(c); }, [](unsigned char c) { return "%" + Hex2(c, true); });
  };
  static constexpr Encoder kHtml = [](std::string_view s) { return qox::testing::secret_forms::HtmlNamed(s, "&#39;"); };
  static constexpr Encoder kJson = [](std::string_view s) { return JSONInside(s); };
  const std::pair<const char*, Encoder> encodings[] = {
      {"every character as \\u00xx", [](std::string_view s) { return kEveryLower(s); }},
      {"every character as \\u00XX", [](std::string_view s) { return kEveryUpper(s); }},
      {"every character as %XX", [](std::string_view s) { return kPercentAll(s); }},
      {"every character as \\u00xx, twice", [](std::string_view s) { return kEveryLower(kEveryLower(s)); }},
      {"every character as \\u00xx inside JSON", [](std::string_view s) { return kJson(kEveryLower(s)); }},
      {"JSON inside every character as \\u00xx", [](std::string_view s) { return kEveryUpper(kJson(s)); }},
      {"JSON two levels deep", [](std::string_view s) { return kJson(kJson(s)); }},
      {"JSON three levels deep", [](std::string_view s) { return kJson(kJson(kJson(s))); }},
      {"percent-encoded", [](std::string_view s) { return kPercent(s); }},
      {"percent-encoded twice", [](std::string_view s) { return kPercent(kPercent(s)); }},
      {"percent-encoded inside JSON", [](std::string_view s) { return kJson(kPercent(s)); }},
      {"HTML entities", [](std::string_view s) { return kHtml(s); }},
      {"HTML entities twice", [](std::string_view s) { return kHtml(kHtml(s)); }},
      {"HTML entities inside \\u00xx", [](std::string_view s) { return kEveryLower(kHtml(s)); }},
  };
  const std::string values[] = {
      "a\\tb-Secret9",        "k3y\\u0041\\\\n+Tok", "p%41ss%-W0rd%2", "R&lt;x&amp;&#39;-Key5",
      "m\\%2F&#x41;\\'z\"q7", "\\nlead%25&gt;x4",    "end-S3cret\\",  "end-S3cret%",  "end-S3cret\\\\",
  };
  EachWrittenForm(values, encodings,
                  [](const Registry& registry, const std::string& value, Encoder encode, const std::string& written) {
                    // Next to an escape of another byte, on either side.
                    EXPECT_EQ(registry.Redact(encode("<") + written + encode(">")),
                              encode("<") + "[REDACTED]" + encode(">"));
                    // A last "%" before text that ends its escape ("%25" then "41").
                    if (value.back() == '%') {
                      const std::string out = registry.Redact("saw " + written + "41 here");
                      EXPECT_EQ(out.find("S3cret"), std::string::npos) << out;
                      EXPECT_EQ(out.rfind("saw [REDACTED]", 0), 0u) << out;
                    }
                  });
}

// A quote doubled inside a string (shell, YAML, SQL: 'it''s'), also
// escaped as well: a value that ends, begins or holds a quote goes with
// both quotes of each pair.
TEST(RedactDecoded, AValueWithItsQuotesDoubledGoesWhole) {
  const std::string values[] = {"tail-S3cret\"", "tail-S3cret'", "mid\"dle-S3c'9", "\"lead-S3cret9", "'both-S3c'"};
  using qox::testing::secret_forms::Each;
  using qox::testing::secret_forms::Hex2;
  static constexpr auto kQuote = [](char c) { return c == '"' || c == '\''; };
  static constexpr Encoder kDoubled = [](std::string_view s) {
    return Each(s, kQuote, [](unsigned char c) { return std::string(2, static_cast<char>(c)); });
  };
  const std::pair<const char*, Encoder> encodings[] = {
      {"quotes doubled", [](std::string_view s) { return kDoubled(s); }},
      {"quotes doubled inside JSON",
       [](std::string_view s) { return qox::testing::secret_forms::JSONInside(kDoubled(s)); }},
      {"quotes doubled as \\u0022\\u0022",
       [](std::string_view s) {
         return Each(s, kQuote, [](unsigned char c) { return "\\u00" + Hex2(c, true) + "\\u00" + Hex2(c, true); });
       }},
      {"quotes doubled as &quot;&quot;",
       [](std::string_view s) {
         return Each(s, kQuote, [](unsigned char c) { return std::string(c == '"' ? "&quot;&quot;" : "&#39;&#39;"); });
       }},
  };
  EachWrittenForm(values, encodings,
                  [](const Registry& registry, const std::string& value, Encoder, const std::string& written) {
                    EXPECT_EQ(registry.Redact("[" + written + "]"), "[[REDACTED]]");
                    // Inside a string of its own quote ('tail-S3cret''' for the value
                    // that ends in "'"), the string's closing quote stays; its opening
                    // one may go with a value that begins with the quote (where a run of
                    // quotes pairs is not told).
                    const char q = value[value.find_first_of("\"'")];
                    if (value.find(q == '"' ? '\'' : '"') == std::string::npos) {
                      const std::string shown = registry.Redact("v=" + std::string(1, q) + written + q + ";");
                      EXPECT_TRUE(shown == "v=" + std::string(1, q) + "[REDACTED]" + q + ";" ||
                                  (value[0] == q && shown == "v=[REDACTED]" + std::string(1, q) + ";"))
                          << shown;
                    }
                  });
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
