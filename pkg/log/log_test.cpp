#include "pkg/log/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <cstdlib>
#include <sstream>

#include "pkg/jsontext/jsontext.h"

namespace qox::log::log_test {
namespace {

struct LevelGuard {
  ~LevelGuard() { SetGlobalLevel(Level::Trace); }
};

TEST(ParseLevel, Table) {
  struct Case {
    std::string in;
    std::optional<Level> want;
    std::string err;
  };
  Case cases[] = {
      {"DEBUG", Level::Debug, ""},
      {"debug", Level::Debug, ""},
      {"Debug", Level::Debug, ""},
      {"0", Level::Debug, ""},
      {"-1", Level::Trace, ""},
      {"WARN", Level::Warn, ""},
      {"disabled", Level::Disabled, ""},
      {"panic", Level::Panic, ""},
      {"300", std::nullopt, "Out-Of-Bounds Level: '300', defaulting to NoLevel"},
      {"verbose", std::nullopt, "Unknown Level String: 'verbose', defaulting to NoLevel"},
  };
  for (const auto& c : cases) {
    auto got = ParseLevel(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, *c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(JsonForm, KeyOrderTimeAndLiteralMessage) {
  auto sink = std::make_shared<StringSink>();
  Logger l = Logger::Json(sink).WithLevel(Level::Info);
  l.Info().Str("version", "v1.2").Int("count", 3).Err(NewError("boom")).Msg("progress %d <ok>");
  l.Debug().Msg("hidden");
  std::string line = sink->str();
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "version", "count", "error", "time", "message"}));
  EXPECT_EQ(j["level"], "info");
  EXPECT_EQ(j["message"], "progress %d <ok>");
  EXPECT_EQ(j["count"], 3);
  EXPECT_TRUE(RE2::FullMatch(j["time"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))
      << j["time"];
}

TEST(ConsoleForm, PlainUnderNoColor) {
  setenv("NO_COLOR", "1", 1);
  auto sink = std::make_shared<StringSink>();
  Logger l = Logger::Console(sink, false);
  l.Warn().Str("zeta", "z").Str("alpha", "two words").Err(NewError("bad")).Msg("careful");
  std::string line = sink->str();
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_TRUE(RE2::FullMatch(line, R"(\d{1,2}:\d\d(AM|PM) WRN careful error=bad alpha="two words" zeta=z\n)")) << line;
  unsetenv("NO_COLOR");
  auto sink2 = std::make_shared<StringSink>();
  Logger::Console(sink2, false).Info().Msg("x");
  EXPECT_NE(sink2->str().find('\x1b'), std::string::npos);
}

TEST(ConsoleForm, OutsideTextIsShownNotObeyed) {
  // A control plane's message sets the title, clears the screen and forges a
  // line; values carry a C1 CSI and a right-to-left override.
  const std::string hostile = "locked\x1b]0;owned\x07\x1b[2J\n1:00PM INF Deployed";
  for (bool noColor : {true, false}) {
    auto sink = std::make_shared<StringSink>();
    Logger::Console(sink, noColor)
        .Error()
        .Err(NewError(hostile))
        .Str("name", "a\xc2\x9b" "2Jb")
        .Strs("ops", {"x\u202ey"})
        .RawJSON("body", "{\"v\":\"\u202e\"}")
        .Msg(hostile);
    const std::string line = sink->str();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_NE(line.find(R"(locked\e]0;owned\a\e[2J\n1:00PM INF Deployed)"), std::string::npos) << line;
    for (const char* raw : {"\x07", "\x1b]", "\x1b[2J", "\xc2\x9b", "\u202e"}) {
      EXPECT_EQ(line.find(raw), std::string::npos) << line;
    }
    if (noColor) {
      EXPECT_TRUE(RE2::FullMatch(line, R"(\d{1,2}:\d\d(AM|PM) ERR locked\\e\]0;owned\\a\\e\[2J\\n1:00PM INF Deployed )"
                                       R"(error="locked\\x1b\]0;owned\\a\\x1b\[2J\\n1:00PM INF Deployed" )"
                                       R"(body=\{"v":"\\u202e"\} name=a\\u009b2Jb ops=\["x\\u202ey"\]\n)"))
          << line;
    }
  }
  // The line break that ends a message is the line's own.
  auto sink = std::make_shared<StringSink>();
  Logger::Console(sink, true).Info().Msg("Subgraph config upgraded\n");
  EXPECT_TRUE(RE2::FullMatch(sink->str(), R"(\d{1,2}:\d\d(AM|PM) INF Subgraph config upgraded\n)")) << sink->str();
}

TEST(Levels, GlobalLevelFiltersEveryLogger) {
  LevelGuard g;
  auto sink = std::make_shared<StringSink>();
  Logger l = Logger::Json(sink);
  SetGlobalLevel(Level::Disabled);
  l.Error().Msg("nothing");
  SetGlobalLevel(Level::Warn);
  l.Info().Msg("dropped");
  l.Warn().Msg("kept");
  std::string out = sink->str();
  EXPECT_EQ(out.find("nothing"), std::string::npos);
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_NE(out.find("kept"), std::string::npos);
}

TEST(Redaction, SecretsNeverReachAnyLine) {
  const std::string token = "pat-7f3c9a1d2e4b";
  redact::RegisterSecret(token);
  for (bool console : {false, true}) {
    auto sink = std::make_shared<StringSink>();
    Logger l = console ? Logger::Console(sink, true) : Logger::Json(sink);
    for (Level lv : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
      l.WithLevelEvent(lv).Str("pat", "whatever-value").Str("Authorization", "pat abcdefgh").Msg("x");
      l.WithLevelEvent(lv).Msg("POST /v1/graphql\nAuthorization: pat unregistered-secret-1\nX-Client-Name: qox-cli");
      l.WithLevelEvent(lv).Msg(R"({"headers":{"Authorization":"Bearer eyJhbGciOi.payload"},"access_token":"zzz-111"})");
      l.WithLevelEvent(lv).Str("url", "https://x/cb?token=secret-in-query&x=1").Msg("using " + token);
      l.WithLevelEvent(lv).Err(NewError("denied for " + token)).Send();
    }
    std::string out = sink->str();
    for (const char* leak : {"whatever-value", "abcdefgh", "unregistered-secret-1", "eyJhbGciOi", "zzz-111",
                             "secret-in-query", "pat-7f3c9a1d2e4b"}) {
      EXPECT_EQ(out.find(leak), std::string::npos) << leak << " leaked in:\n" << out;
    }
    EXPECT_NE(out.find("[REDACTED]"), std::string::npos);
    EXPECT_NE(out.find("X-Client-Name: qox-cli"), std::string::npos);
  }
}

TEST(Redaction, AuthorizationHeaderVariablesAndBearerValues) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({"APP_MYPG_AUTHORIZATION_HEADER":"Basic dXNlcjpwdw=="})", R"({"APP_MYPG_AUTHORIZATION_HEADER":"[REDACTED]"})"},
      {R"({"app_pg_Authorization_Header" : "x\"y"})", R"({"app_pg_Authorization_Header" : "[REDACTED]"})"},
      {R"({"Bearer":"ok","h":"Bearer eyJ.abc","b":"bearer  t0k"})",
       R"({"Bearer":"ok","h":"Bearer [REDACTED]","b":"bearer  [REDACTED]"})"},
      // JSON held in a JSON string, as a build document inside a variable
      {R"({"m":"{\"APP_AUTHORIZATION_HEADER\":\"k\\\"ey\",\"n\":\"Bearer abc\"}"})",
       R"({"m":"{\"APP_AUTHORIZATION_HEADER\":\"[REDACTED]\",\"n\":\"Bearer [REDACTED]\"}"})"},
      // the key a self-hosted build or apply hands back
      {R"({"build_version":"v1","control_plane_key":"b2JzLmV4YW1wbGU="})",
       R"({"build_version":"v1","control_plane_key":"[REDACTED]"})"},
      // names alone stay readable
      {R"({"valueFromEnv":"APP_MYPG_AUTHORIZATION_HEADER"})", R"({"valueFromEnv":"APP_MYPG_AUTHORIZATION_HEADER"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::Redact(c.in), c.want) << c.in;
}

TEST(Redaction, BlankSecretsAreNotRegistered) {
  // A blank stored token means "not logged in"; it must not blank out text.
  for (const char* blank : {" ", "  ", "\t", " \n "}) redact::RegisterSecret(blank);
  auto sink = std::make_shared<StringSink>();
  Logger::Json(sink).Error().Msg("Not logged in. Run it");
  EXPECT_NE(sink->str().find("Not logged in. Run it"), std::string::npos) << sink->str();
}

TEST(Redaction, TheSecretsOfEnvVars) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name, value;
    V secrets;
  };
  const Case cases[] = {
      // ordinary values stay readable, whatever their length
      {"ENVIRONMENT", "production", {}},
      {"DB_HOST", "localhost", {}},
      {"APP_MYDB_READ_URL", "http://local.dev:8080", {}},
      {"APP_MYDB_CONNECTION_URI", "postgresql://kavrel@db.example:5432/app", {}},
      {"SERVICE", "app_mydb", {}},
      {"MONKEY_BUSINESS", "bananas-galore", {}},   // "key" inside a word
      {"AUTHOR", "Ada Lovelace", {}},              // "auth" inside a word
      {"PATH", "/usr/local/bin:/usr/bin", {}},     // "pat" inside a word
      {"PATTERN", "*.vqd", {}},
      {"PWD", "/home/kavrel/app", {}},             // the shell's working directory
      {"OLDPWD", "/home/kavrel", {}},
      {"HOME", "/home/kavrel", {}},
      {"BYPASS_CACHE", "always", {}},
      {"COOKIE_SECURE", "true", {}},               // a switch, whatever its name
      {"AUTH_ENABLED", "False", {}},
      // a word after the secret word that names a plain property of it
      {"COOKIE_DOMAIN", ".kavrel.dev", {}},
      {"AUTH_PROVIDER", "zyv-oidc", {}},
      {"AUTH_URL", "https://auth.kavrel.dev/authorize", {}},
      {"AUTH0_DOMAIN", "kavrel.eu.example", {}},
      {"TOKEN_TTL", "86400", {}},
      {"TOKEN_TTL", "8080", {}},
      {"KEY_PREFIX", "app_", {}},
      {"S3KEY_PREFIX", "uploads/2026", {}},
      {"PAT_EXPIRY_DAYS", "90000", {}},
      {"PRIVATE_SUBNET", "10.20.0.0/16", {}},
      {"SECRET_NAME", "kavrel-db-creds", {}},
      {"SECRET_MANAGER_REGION", "eu-west-1", {}},
      {"DB_PASSWORD_FILE", "/run/secrets/db", {}},
      {"JWKS_ENDPOINT", "https://auth.kavrel.dev/jwks", {}},
      {"TURKEY", "roasted", {}},                   // "key" ends a word that names no key
      {"HOCKEY_TEAM", "zyv-lions", {}},
      {"NOTE", "token expired", {}},               // "token" before a word, not a credential
      {"NOTE", "token mismatch", {}},
      // an address without a password keeps every part
      {"APP_URL", "http://localhost:8080/graphql?owner=dev@example.com", {}},
      {"API", "https://api.example.com:8443/v1/users/me@home", {}},
      {"API", "http://kavrel.dev:/x@y", {}},
      // names that say so, at any length from four characters
      {"PASSWORD", "hunter2", {"hunter2"}},
      {"APP_PG_PASSWORD", "  Kq8#  ", {"Kq8#"}},
      {"APP_MYDB_TRELVO_SERVICE_TOKEN_SECRET", "svc-tok-9f8e", {"svc-tok-9f8e"}},
      {"X_API_KEY", "k3y!", {"k3y!"}},
      {"STRIPE_API_KEYS", "sk_a,sk_b", {"sk_a,sk_b"}},
      {"GITHUB_AUTH", "ghx-1", {"ghx-1"}},
      {"dbCredentials", "user:pw12", {"user:pw12"}},
      {"myApiKey", "abcd", {"abcd"}},
      {"app.secret", "s3cr", {"s3cr"}},
      {"APP_MYDB_AUTHORIZATION_HEADER", "Bearer eyJ.abc", {"Bearer eyJ.abc", "eyJ.abc"}},
      // the names people give their secrets
      {"DB_PASS", "Kq8-pass", {"Kq8-pass"}},
      {"PGPASSWORD", "pg-pw-77", {"pg-pw-77"}},
      {"MYSECRETVALUE", "sv-1234", {"sv-1234"}},
      {"TOKENIZER", "whitespace-split", {}},  // what splits text into tokens
      {"MYSQL_PWD", "my-pw-88", {"my-pw-88"}},
      {"dbPwd", "my-pw-89", {"my-pw-89"}},
      {"DBPass", "my-pw-90", {"my-pw-90"}},
      {"DB_PASS2", "my-pw-91", {"my-pw-91"}},
      {"PASSPHRASE", "correct horse", {"correct horse"}},
      {"GITHUB_PAT", "ghp_abcd", {"ghp_abcd"}},
      {"SESSION_COOKIE", "sid=abc123", {"sid=abc123"}},
      {"TLS_PRIVATE", "-----BEGIN", {"-----BEGIN"}},
      {"JWT", "eyJ.zyv.sig", {"eyJ.zyv.sig"}},
      {"DB_CREDS", "kavrel:pw", {"kavrel:pw"}},
      {"PASSCODE", "481516", {"481516"}},
      {"AUTHKEY", "ak-0001", {"ak-0001"}},
      {"ACCESSKEY", "AKIA0002", {"AKIA0002"}},
      {"AWS_SECRET_ACCESS_KEY", "wJal/0003", {"wJal/0003"}},
      {"PRIVATEKEY", "pk-0004", {"pk-0004"}},
      {"SIGNINGKEY", "sk-0005", {"sk-0005"}},
      {"LICENSEKEY", "lk-0006", {"lk-0006"}},
      {"S3KEY", "s3-0007", {"s3-0007"}},
      {"AUTH_URL_TOKEN", "ut-0008", {"ut-0008"}},  // the secret word comes last
      {"GITHUB_TOKEN", "ghp_0009", {"ghp_0009"}},
      // an Authorization header's credential, whatever the name
      {"UPSTREAM", "Bearer eyJhbGciOi.x", {"eyJhbGciOi.x"}},
      {"UPSTREAM", "BEARER\t tok-1234", {"tok-1234"}},
      {"UPSTREAM", "Basic dXNlcjpwdw==", {"dXNlcjpwdw=="}},
      {"UPSTREAM", "Basic dXNlcjpwdw", {"dXNlcjpwdw"}},
      {"UPSTREAM", "token ghp_zyv0123", {"ghp_zyv0123"}},
      {"UPSTREAM", "Token kavrelcredentialvalue01", {"kavrelcredentialvalue01"}},
      {"NOTE", "Bearer of bad news", {}},
      {"TIER", "Basic plan", {}},                  // no base64 of "user:password"
      {"TIER", "Basic", {}},
      {"PASSWORD", "abc", {}},   // too short to hide wherever it occurs
      {"SECRET", "   ", {}},
      // a connection URI's password, as written and decoded
      {"APP_MYDB_CONNECTION_URI", "postgresql://kavrel:Zyv-pw-4417@db.example:5432/app", {"Zyv-pw-4417"}},
      {"DATABASE_URL", "mysql://u:p%40ss%2Fw@h/db?ssl=1", {"p%40ss%2Fw", "p@ss/w"}},
      {"JDBC", "jdbc:postgresql://u:pw@h/db", {}},              // a two-character password
      {"MONGO", "mongodb://u:p@ss,;1@h1,h2/x", {"p@ss,;1"}},  // up to the authority's last "@"
      {"REPLICAS", "redis://:r3d1s-pw@h1:6379 redis://u:other-pw@h2", {"r3d1s-pw", "other-pw"}},
      {"DB_PASSWORD", "postgresql://u:pw-9999@h/db", {"postgresql://u:pw-9999@h/db", "pw-9999"}},
      {"WEBHOOK", "https://hooks.example/x?token=abc", {}},
      // unencoded "#", "@", "/" and "?" in a password; "@" in a path or query
      {"DB_URL", "postgresql://u:p#ss-1@host/db", {"p#ss-1"}},
      {"DB_URL", "postgresql://u:p@ss-2@host/db", {"p@ss-2"}},
      {"DB_URL", "postgresql://u:a/b?c#d@e@host:5432/db", {"a/b?c#d@e"}},
      {"DB_URL", "postgresql://u:pw-5678@host/db?notify=ops@kavrel.dev", {"pw-5678"}},
      {"PAGE", "https://example.dev/users/@kavrel", {}},
      {"DB_URL", "postgresql://u:pa/ss@db/app", {"pa/ss"}},
      {"DB_URL", "postgresql://u:p?ss#1@db/app", {"p?ss#1"}},
      {"PAGE", "https://example.dev/x?to=a:b@c", {}},
      {"REPLICAS", "redis://u:pw-1111@h1,redis://u:pw-2222@h2/0", {"pw-1111", "pw-2222"}},
  };
  for (const Case& c : cases) EXPECT_EQ(redact::EnvVarSecrets(c.name, c.value), c.secrets) << c.name << "=" << c.value;

  // Registered, they are hidden; the ordinary words around them are not.
  redact::RegisterEnvVar("ENVIRONMENT", "production");
  redact::RegisterEnvVar("APP_DB_PASSWORD", "hunter3");
  redact::RegisterEnvVar("APP_DB_URI", "postgresql://kavrel:Zyv-pw-0042@db.example/app");
  EXPECT_EQ(redact::Redact("the production environment of db.example is locked for hunter3 at "
                   "postgresql://kavrel:Zyv-pw-0042@db.example/app"),
            "the production environment of db.example is locked for [REDACTED] at "
            "postgresql://kavrel:[REDACTED]@db.example/app");
}

TEST(Redaction, OneRuleForANameOnEveryPath) {
  // The same names are secret as an env var, a log field, a NAME=value pair,
  // a query parameter, a header or YAML line and a JSON member; the same
  // names are ordinary on every path.
  struct Case {
    std::string name;
    bool secret;
  };
  const Case cases[] = {
      {"PGPASSWORD", true},      {"GITHUB_PAT", true},     {"access_token", true},  {"client_secret", true},
      {"Authorization", true},   {"Proxy-Authorization", true}, {"X-Zyv-Admin-Secret", true}, {"Set-Cookie", true},
      {"JWT", true},             {"DB_CREDS", true},       {"PASSCODE", true},      {"SIGNINGKEY", true},
      {"password", true},        {"api_key", true},        {"control_plane_key", true},
      {"AUTH_URL", false},       {"TOKEN_TTL", false},     {"COOKIE_DOMAIN", false}, {"SECRET_NAME", false},
      {"X-Client-Name", false},  {"state", false},         {"code", false},         {"PATH", false},
      {"MONKEY", false},         {"AUTHOR", false},        {"user", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(redact::IsSecretName(c.name), c.secret) << c.name;
    const std::string value = "v4lue-" + std::to_string(1000 + n++);
    auto hidden = [&](const std::string& text) {
      const std::string out = redact::Redact(text);
      EXPECT_EQ(out.find(value) == std::string::npos, c.secret) << c.name << " in " << text << " -> " << out;
    };
    EXPECT_EQ(!redact::EnvVarSecrets(c.name, value).empty(), c.secret) << c.name;
    hidden(c.name + "=" + value);
    hidden("docker run -e " + c.name + "='" + value + "' zyv/engine");
    hidden("https://auth.kavrel.dev/cb?code=1&" + c.name + "=" + value + "&state=xyz");
    hidden("POST /v1/graphql\n" + c.name + ": " + value + "\nAccept: */*");
    hidden("services:\n  db:\n    environment:\n      - " + c.name + ": \"" + value + "\"\n");
    hidden("{\"" + c.name + "\": \"" + value + "\", \"n\": 1}");
    hidden(nlohmann::json{{"m", nlohmann::json{{c.name, value}}.dump()}}.dump());  // JSON inside JSON
    auto sink = std::make_shared<StringSink>();
    Logger::Json(sink).Info().Str(c.name, value).Msg("x");
    EXPECT_EQ(sink->str().find(value) == std::string::npos, c.secret) << sink->str();
  }
  // Everything around a hidden value stays.
  EXPECT_EQ(redact::Redact("https://auth.kavrel.dev/cb?code=1&access_token=v4lue-9&state=xyz"),
            "https://auth.kavrel.dev/cb?code=1&access_token=[REDACTED]&state=xyz");
  EXPECT_EQ(redact::Redact("jdbc:postgresql://db.kavrel.dev/app?user=u&password=v4lue-9"),
            "jdbc:postgresql://db.kavrel.dev/app?user=u&password=[REDACTED]");
  EXPECT_EQ(redact::Redact("DB_PASSWORD=\"two words\" TOKEN_TTL=8080 AUTH_ENABLED=true"),
            "DB_PASSWORD=\"[REDACTED]\" TOKEN_TTL=8080 AUTH_ENABLED=true");
  // A sentence's "token:" is no header, but hides its word wherever it
  // stands (hiding wins over readability); a scheme after it stays.
  EXPECT_EQ(redact::Redact("Error: invalid token: it expired"), "Error: invalid token: [REDACTED] expired");
  EXPECT_EQ(redact::Redact("request failed with authorization: Bearer v4lue-9"),
            "request failed with authorization: Bearer [REDACTED]");
  EXPECT_EQ(redact::Redact("Error: token: v4lue-9"), "Error: token: [REDACTED]");
  EXPECT_EQ(redact::Redact("Error:\ntoken: v4lue-9"), "Error:\ntoken: [REDACTED]");
}

TEST(Redaction, EveryWrittenFormOfASecretWhateverItsLength) {
  // HTML-escaped, JSON-escaped and Go-quoted forms differ from the raw text;
  // short secrets count as much as long ones.
  const std::vector<std::string> secrets = {"t<k>&\"\\n1", "~^", "`"};
  for (const auto& s : secrets) redact::RegisterSecret(s);
  auto sink = std::make_shared<StringSink>();
  Logger l = Logger::Json(sink);
  for (const auto& s : secrets) {
    l.Trace().Msg("POST /v1/graphql body: " + jsontext::Quote(s, true));
    l.Trace().Msg("response: " + nlohmann::json{{"value", s}}.dump());
    l.Trace().Msg("args: " + Quote(s) + " and " + jsontext::Quote(s, false));
    l.Trace().RawJSON("body", nlohmann::json{{"v", s}}.dump()).Str("plain", "<" + s + ">").Msg(s);
  }
  std::string out = sink->str();
  std::istringstream lines(out);
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    auto j = nlohmann::json::parse(line);
    std::string text = j.dump() + j["message"].get<std::string>();
    if (j.contains("plain")) text += j["plain"].get<std::string>() + j["body"].dump();
    for (const auto& s : secrets) {
      for (const std::string& form : {s, jsontext::Quote(s, true), jsontext::Quote(s, false), Quote(s)}) {
        std::string inner = form.size() > 2 && form != s ? form.substr(1, form.size() - 2) : form;
        EXPECT_EQ(text.find(inner), std::string::npos) << inner << " leaked in " << line;
      }
    }
    EXPECT_NE(line.find("[REDACTED]"), std::string::npos) << line;
  }
  EXPECT_EQ(n, 12);
}

TEST(Fatal, ExitsWithOneEvenWhenSuppressed) {
  EXPECT_EXIT(
      {
        SetGlobalLevel(Level::Disabled);
        Logger::Json(FdSink(2)).Fatal().Msg("never shown");
      },
      ::testing::ExitedWithCode(1), "^$");
  EXPECT_EXIT(Logger::Json(FdSink(2)).Fatal().Msg("bye"), ::testing::ExitedWithCode(1), "\"level\":\"fatal\"");
}

}  // namespace
}  // namespace qox::log::log_test
