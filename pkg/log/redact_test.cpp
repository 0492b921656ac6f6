// The redactor on the shapes of text a child, a control plane or a trace
// prints: one table of names and one table of texts, each run through every
// path a text takes to a line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "pkg/log/log.h"

namespace qox::log::redact_test {
namespace {

// Names that are secret, and names of plain settings, the same on every path.
struct NameCase {
  std::string name;
  bool secret;
};
const NameCase kNames[] = {
    // a property word counts only last, or with only property words after it
    {"SECRET_KEY_FILE_CONTENTS", true},
    {"PRIVATE_KEY_FILE_CONTENT", true},
    {"SSH_KEY_FILE_DATA", true},
    {"GCP_SA_KEY_FILE_JSON", true},
    {"PASSWORD_FILE_CONTENT", true},
    {"TOKEN_NAME_VALUE", true},
    {"CLIENT_SECRET_NAME_VALUE", true},
    {"AUTH_URL_TOKEN", true},
    {"PRIVKEY", true},
    {"ID_RSA", true},
    {"id_ecdsa", true},
    {"X-Api-Key", true},
    {"x-auth-token", true},
    {"SSH_PRIVATE_KEY", true},
    {"APIKEY", true},
    {"MAX_TOKEN_SECRET", true},
    {"APP_MYPG_AUTHORIZATION_HEADER", true},
    {"SESSION_COOKIE_HEADER", true},
    // a property of a secret, not the secret
    {"TOKENIZER", false},
    {"KEY_COUNT", false},
    {"PASSWORD_MIN_LENGTH", false},
    {"TOKEN_EXPIRY", false},
    {"MAX_TOKENS", false},
    {"TOKEN_LIMIT", false},
    {"TOKEN_ISSUER", false},
    {"AUTH_METHOD", false},
    {"AUTH_TIMEOUT", false},
    {"TOKEN_LIFETIME", false},
    {"PAT_SCOPES", false},
    {"JWT_EXPIRES_IN", false},
    {"JWT_ALGORITHM", false},
    {"JWT_AUDIENCE", false},
    {"JWT_ISSUER", false},
    {"APIKEY_HEADER", false},
    {"SECRET_MANAGER_REGION", false},
    {"DB_PASSWORD_FILE", false},
    {"TOKEN_FILE_PATH", false},
    {"COOKIE_DOMAIN", false},
    {"AUTH_TYPE", false},
};

TEST(RedactNames, OneTableOnEveryPath) {
  int n = 0;
  for (const NameCase& c : kNames) {
    EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;
    const std::string value = "rn-v4lue-" + std::to_string(n++);
    auto hidden = [&](const std::string& text) {
      const std::string out = Redact(text);
      EXPECT_EQ(out.find(value) == std::string::npos, c.secret) << c.name << " in " << text << " -> " << out;
    };
    EXPECT_EQ(!EnvVarSecrets(c.name, value).empty(), c.secret) << "env file: " << c.name;
    hidden(c.name + "=" + value);
    hidden("https://api.kavrel.dev/v1?page=2&" + c.name + "=" + value + "&state=s");
    hidden("POST /v1/graphql\n" + c.name + ": " + value + "\n");
    hidden("{\"" + c.name + "\":\"" + value + "\",\"n\":1}");
    hidden("services:\n  app:\n    " + c.name + ": " + value + "\n");
    // A log field, and a usage event's payload under the name.
    auto sink = std::make_shared<StringSink>();
    Logger::Json(sink).Info().Str(c.name, value).Msg("x");
    EXPECT_EQ(sink->str().find(value) == std::string::npos, c.secret) << sink->str();
    EXPECT_EQ(RedactValue(c.name, value).Text.find(value) == std::string::npos, c.secret) << c.name;
  }
}

TEST(RedactNames, QoxOwnEnvironmentRegistersOnlySecrets) {
  // An exported setting is registered by its name: a plain one must not
  // hide its value ("port 3600") in every message.
  const std::string secretValue = "env-s3cret-7711";
  ::setenv("QOX_TEST_SECRET_KEY_FILE_CONTENTS", secretValue.c_str(), 1);
  ::setenv("QOX_TEST_JWT_EXPIRES_IN", "3600", 1);
  ::setenv("QOX_TEST_PASSWORD_MIN_LENGTH", "7712", 1);
  RegisterEnvironment();
  ::unsetenv("QOX_TEST_SECRET_KEY_FILE_CONTENTS");
  ::unsetenv("QOX_TEST_JWT_EXPIRES_IN");
  ::unsetenv("QOX_TEST_PASSWORD_MIN_LENGTH");
  EXPECT_EQ(Redact("listening on port 3600 with " + secretValue + " min 7712"),
            "listening on port 3600 with [REDACTED] min 7712");
}

// Texts and what every line and event makes of them.
struct TextCase {
  std::string in, want;
};
const TextCase kTexts[] = {
    // credential headers wherever they stand
    {"> Authorization: ghp_a1b2c3d4e5", "> Authorization: [REDACTED]"},
    {"DEBUG Authorization: tok", "DEBUG Authorization: [REDACTED]"},
    {"curl -H Authorization:tok https://h", "curl -H Authorization:[REDACTED] https://h"},
    {"< Set-Cookie: session=abc123; Path=/; HttpOnly", "< Set-Cookie: [REDACTED]"},
    {"  > Cookie: sid=xyz789\n  > Accept: */*", "  > Cookie: [REDACTED]\n  > Accept: */*"},
    {"curl -H 'X-Api-Key: k' https://h", "curl -H 'X-Api-Key: [REDACTED]' https://h"},
    {"sending X-Auth-Token: t to the server", "sending X-Auth-Token: [REDACTED] to the server"},
    {"input: x-api-key: K", "input: x-api-key: [REDACTED]"},
    {"Authorization: Bearer abc123XYZ", "Authorization: Bearer [REDACTED]"},
    {"map[Authorization:[pat abcdefgh]]", "map[Authorization:[pat [REDACTED]]]"},
    // a lone word of a sentence is no header
    {"Error: invalid token: it expired", "Error: invalid token: it expired"},
    {"Error: token: v4lue-9", "Error: token: v4lue-9"},
    {"Error:\ntoken: v4lue-9", "Error:\ntoken: [REDACTED]"},
    {"request failed with authorization: Bearer v4lue-9", "request failed with authorization: Bearer [REDACTED]"},
    {"/usr/share/java/auth-common-1.0.jar:/usr/share/java/x.jar",
     "/usr/share/java/auth-common-1.0.jar:/usr/share/java/x.jar"},
    // URI passwords anywhere, whatever they hold
    {"dial postgres://app:PW@db:5432/app failed", "dial postgres://app:[REDACTED]@db:5432/app failed"},
    {"redis://:PW@cache", "redis://:[REDACTED]@cache"},
    {"mongodb+srv://u:PW@cluster0.kavrel.dev", "mongodb+srv://u:[REDACTED]@cluster0.kavrel.dev"},
    {"proxy http://u:PW@proxy:3128", "proxy http://u:[REDACTED]@proxy:3128"},
    {"postgresql://u:pa/ss@db/app", "postgresql://u:[REDACTED]@db/app"},
    {"postgresql://u:p?ss#1@db/app", "postgresql://u:[REDACTED]@db/app"},
    {"postgresql://u:p@ss@db/app", "postgresql://u:[REDACTED]@db/app"},
    {"postgresql://u:pw-5678@host/db?notify=ops@kavrel.dev", "postgresql://u:[REDACTED]@host/db?notify=ops@kavrel.dev"},
    // addresses without a password keep every part
    {"http://localhost:8080/graphql?owner=dev@example.com", "http://localhost:8080/graphql?owner=dev@example.com"},
    {"http://[::1]:8080/graphql?owner=dev@example.com", "http://[::1]:8080/graphql?owner=dev@example.com"},
    {"https://api.example.com:8443/v1/users/me@home", "https://api.example.com:8443/v1/users/me@home"},
    {"callback?auth=none&user=alice&page=2", "callback?auth=none&user=alice&page=2"},
    // schemes under any name or none
    {"using token ghp_zyv0123abc", "using token [REDACTED]"},
    {"UPSTREAM_HDR=Bearer X", "UPSTREAM_HDR=Bearer [REDACTED]"},
    {"auth with Basic dXNlcjpwdw== now", "auth with Basic [REDACTED] now"},
    {"token expired, token mismatch, Bearer of bad news, Basic plan",
     "token expired, token mismatch, Bearer of bad news, Basic plan"},
    {R"({"Bearer":"ok","h":"Bearer eyJ.abc","b":"bearer  t0k"})",
     R"({"Bearer":"ok","h":"Bearer [REDACTED]","b":"bearer  [REDACTED]"})"},
    // a netrc line
    {"machine git.kavrel.dev login kavrel password hunter22", "machine git.kavrel.dev login kavrel password [REDACTED]"},
    {"machine h\n  login u\n  password X", "machine h\n  login u\n  password [REDACTED]"},
    {"the password is wrong", "the password is wrong"},
    // a secret query parameter inside a value
    {"redirect url=https://h/cb?access_token=T&state=s", "redirect url=https://h/cb?access_token=[REDACTED]&state=s"},
    {"DATABASE_URL=postgres://h/db?password=P", "DATABASE_URL=postgres://h/db?password=[REDACTED]"},
    {"--url=https://h/x?client_secret=S --v", "--url=https://h/x?client_secret=[REDACTED] --v"},
    {"Link: <https://h/x?code=1&access_token=T>; rel=next", "Link: <https://h/x?code=1&access_token=[REDACTED]>; rel=next"},
    // a secret name's whole value
    {"authorization=Bearer tok", "authorization=[REDACTED]"},
    {"password=ab\"cd-X", "password=[REDACTED]"},
    {"SECRETS_JSON={\"pw\":\"x\",\"n\":[1,2]} next", "SECRETS_JSON=[REDACTED] next"},
    {"DB_PASSWORD=\"two words\" TOKEN_TTL=8080 AUTH_ENABLED=true",
     "DB_PASSWORD=\"[REDACTED]\" TOKEN_TTL=8080 AUTH_ENABLED=true"},
    {R"("Env":["DB_PASSWORD=hunter2","X=1"])", R"("Env":["DB_PASSWORD=[REDACTED]","X=1"])"},
    {R"({"password": 12345, "n": 1})", R"({"password": [REDACTED], "n": 1})"},
    {"SSH_PRIVATE_KEY=-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\nNzaC1r\n-----END OPENSSH PRIVATE KEY-----\nnext",
     "SSH_PRIVATE_KEY=-----BEGIN OPENSSH PRIVATE KEY-----[REDACTED]-----END OPENSSH PRIVATE KEY-----\nnext"},
    {"tls:\n  private_key: |\n    -----BEGIN RSA PRIVATE KEY-----\n    MIIEow\n\n    -----END RSA PRIVATE KEY-----\n"
     "  cert: c.pem\n",
     "tls:\n  private_key: |\n[REDACTED]\n  cert: c.pem\n"},
    {"Signer: -----BEGIN EC PRIVATE KEY-----\nMHcCAQ\n-----END EC PRIVATE KEY-----",
     "Signer: -----BEGIN EC PRIVATE KEY-----[REDACTED]-----END EC PRIVATE KEY-----"},
    {R"({"key":"-----BEGIN PRIVATE KEY-----\nMIIEv\n-----END PRIVATE KEY-----\n"})",
     R"({"key":"-----BEGIN PRIVATE KEY-----[REDACTED]-----END PRIVATE KEY-----\n"})"},
    {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
    // JSON inside a JSON string
    {R"({"m":"{\"APP_AUTHORIZATION_HEADER\":\"k\\\"ey\",\"n\":\"Bearer abc\"}"})",
     R"({"m":"{\"APP_AUTHORIZATION_HEADER\":\"[REDACTED]\",\"n\":\"Bearer [REDACTED]\"}"})"},
    // what is hidden already stays as it is
    {"Authorization: Bearer [REDACTED]", "Authorization: Bearer [REDACTED]"},
    {"X-Api-Key: [REDACTED]", "X-Api-Key: [REDACTED]"},
};

TEST(RedactTexts, OneTableInEveryLineAndOnce) {
  for (const TextCase& c : kTexts) {
    const std::string out = Redact(c.in);
    EXPECT_EQ(out, c.want) << c.in;
    // Its own output is left as it is: no doubled marks.
    EXPECT_EQ(Redact(out), out) << c.in;
    // A line's message and a field's value hide the same.
    auto sink = std::make_shared<StringSink>();
    Logger::Console(sink, true).Info().Str("out", c.in).Msg(c.in);
    Logger::Json(sink).Info().Msg(c.in);
    const std::string lines = sink->str();
    for (const char* secret : {"ghp_a1b2c3d4e5", "abc123XYZ", "hunter22", "b3Blbn", "MIIEow", "MHcCAQ"}) {
      EXPECT_EQ(lines.find(secret), std::string::npos) << secret << " in " << lines;
    }
  }
}

TEST(RedactTexts, ManyRegisteredValuesInOnePass) {
  std::vector<std::string> values;
  for (int k = 0; k < 500; ++k) values.push_back("reg-" + std::to_string(k * 7919) + "-v");
  for (const auto& v : values) RegisterSecret(v);
  // One holds another: the longer is hidden whole.
  RegisterSecret("outer-reg-0-v-tail");
  std::string text;
  for (const auto& v : values) text += "saw " + v + ";";
  text += " outer-reg-0-v-tail";
  const std::string out = Redact(text);
  for (const auto& v : values) EXPECT_EQ(out.find(v), std::string::npos) << v;
  EXPECT_EQ(out.find("tail"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 20), "saw [REDACTED];saw [");
}

}  // namespace
}  // namespace qox::log::redact_test
