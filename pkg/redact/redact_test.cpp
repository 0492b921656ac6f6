// The redactor on the shapes of text a child, a control plane or a trace
// prints: one table of names and tables of texts, each run through every
// path a text takes to a line; the bytes its reader reads, on hostile text.
// Each test builds its own registry: the developer's environment (a
// PGPASSWORD exported) changes nothing here.
#include "pkg/redact/redact.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "pkg/log/log.h"
#include "pkg/redact/registry.h"

namespace qox::redact::redact_test {
namespace {

// Only the redactor makes a Redacted of outside text.
static_assert(!std::is_constructible_v<Redacted, std::string>);
static_assert(!std::is_constructible_v<Redacted, std::string_view>);
static_assert(!std::is_constructible_v<Redacted, const char*>);
// A Literal is text the compiler knows: an array filled at run time makes
// none (a const one fails to compile, as its characters are read then).
static_assert(std::is_constructible_v<Literal, const char (&)[4]>);
static_assert(!std::is_constructible_v<Literal, char (&)[4]>);
// ... and its text can be neither read nor set from outside.
template <class L>
concept HasOpenText = requires(L l) { l.text; };
static_assert(!HasOpenText<Literal>);
// Only the redactor's own encoders encode one: a function of outside code
// could return any text.
template <class E>
concept EncodesWith = requires(const Redacted& r, E e) { r.Encoded(e); };
static_assert(EncodesWith<Quoting>);
static_assert(!EncodesWith<std::string (*)(std::string_view)>);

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
    // settings beside a secret: where it is, which one, how it is logged
    {"AUTH_PORT", false},
    {"AUTH_HOST", false},
    {"AUTH_LOG_LEVEL", false},
    {"OAuthHost", false},
    {"OAuthClientID", false},
    {"SECRETS_MOUNT", false},
    // keys of a table, and an error named after a key
    {"PARTITION_KEY", false},
    {"SORT_KEY", false},
    {"PRIMARY_KEY_COLUMN", false},
    {"KeyError", false},
    {"AUTH_SECRET_HOST_TOKEN", true},
    // a unit says how long only after a word that does
    {"AUTH_TOKEN_SECOND", true},
    {"API_KEY_BYTES", true},
    {"TOKEN_TTL_SECONDS", false},
    {"PASSWORD_MIN_CHARS", false},
    {"PAT_EXPIRY_DAYS", false},
    // a request's signature
    {"sig", true},
    {"X-Amz-Signature", true},
    {"SIGNATURE_VERSION", false},
    // a protocol's name, secret as a name (in a sentence it hides nothing:
    // RedactQuotes below)
    {"OAuth", true},
    {"OAUTH_TOKEN", true},
};
TEST(RedactNames, OneTableOnEveryPath) {
  Registry registry;
  int n = 0;
  for (const NameCase& c : kNames) {
    EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;
    const std::string value = "rn-v4lue-" + std::to_string(n++);
    auto hidden = [&](const std::string& text) {
      const std::string out = registry.Redact(text);
      EXPECT_EQ(out.find(value) == std::string::npos, c.secret) << c.name << " in " << text << " -> " << out;
    };
    EXPECT_EQ(!EnvVarSecrets(c.name, value).empty(), c.secret) << "env file: " << c.name;
    hidden(c.name + "=" + value);
    hidden("https://api.kavrel.dev/v1?page=2&" + c.name + "=" + value + "&state=s");
    hidden("POST /v1/graphql\n" + c.name + ": " + value + "\n");
    hidden("{\"" + c.name + "\":\"" + value + "\",\"n\":1}");
    hidden("services:\n  app:\n    " + c.name + ": " + value + "\n");
    // A log field, and a usage event's payload under the name.
    auto sink = std::make_shared<log::StringSink>();
    log::Logger::Json(sink).Info().Str(c.name, value).Msg("x");
    EXPECT_EQ(sink->str().find(value) == std::string::npos, c.secret) << sink->str();
    EXPECT_EQ(registry.RedactValue(c.name, value).Text().find(value) == std::string::npos, c.secret) << c.name;
  }
}

TEST(RedactNames, AnEnvironmentRegistersOnlySecrets) {
  // An exported setting is registered by its name: a plain one must not
  // hide its value ("port 3600", "localhost") in every message.
  const char* const environment[] = {"QOX_TEST_SECRET_KEY_FILE_CONTENTS=env-s3cret-7711",
                                     "QOX_TEST_JWT_EXPIRES_IN=3600",
                                     "QOX_TEST_PASSWORD_MIN_LENGTH=7712",
                                     "AUTH_PORT=9090",
                                     "AUTH_HOST=localhost",
                                     "AUTH_LOG_LEVEL=debug",
                                     "PGPASSWORD=postgres",
                                     nullptr};
  Registry registry;
  registry.AddEnvironment(environment);
  EXPECT_EQ(registry.Redact("listening on localhost port 3600 and 9090 at debug with env-s3cret-7711 min 7712 "
                            "for postgres"),
            "listening on localhost port 3600 and 9090 at debug with [REDACTED] min 7712 for [REDACTED]");
  // The process's registry is not this one.
  EXPECT_EQ(Redact("env-s3cret-7711"), "env-s3cret-7711");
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
    // ... but a secret's name before ":" hides its word wherever it stands
    // (when hiding and readability conflict, hiding wins)
    {"Error: invalid token: it expired", "Error: invalid token: [REDACTED] expired"},
    {"Error: token: v4lue-9", "Error: token: [REDACTED]"},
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

// Formats that hide their credentials, each in a line or beside other
// quoted text.
const TextCase kFormats[] = {
    {"level=info msg=\"connecting\" password=\"x\"", "level=info msg=\"connecting\" password=\"[REDACTED]\""},
    {"export A=\"1\" DB_PASSWORD=\"x\"", "export A=\"1\" DB_PASSWORD=\"[REDACTED]\""},
    {"docker run -e NAME=\"app\" -e DB_PASSWORD=\"x\"", "docker run -e NAME=\"app\" -e DB_PASSWORD=\"[REDACTED]\""},
    {"<user name=\"u\" password=\"x\"/>", "<user name=\"u\" password=\"[REDACTED]\"/>"},
    {"Settings(name='app', password='x')", "Settings(name='app', password='[REDACTED]')"},
    {"password=[REDACTED]hunter2", "password=[REDACTED]"},
    // a string closed right before a quoted name
    {"x \"abc\"password\": \"hunter2\"", "x \"abc\"password\": \"[REDACTED]\""},
    {"say \"hi\"there\" now", "say \"hi\"there\" now"},
    // a terminal's colours between a scheme and its credential
    {"token \x1b[1mghp_abcdef123456", "token \x1b[1m[REDACTED]"},
    {"bad token \x1b[1mghp_abcdef123456\x1b[0m", "bad token \x1b[1m[REDACTED]\x1b[0m"},
    {"Bearer\x1b[1m ghp_abcdef123456", "Bearer\x1b[1m [REDACTED]"},
    // a field's word that reads as a scheme, with no credential after it
    {"x password: pat", "x password: [REDACTED]"},
    {"Authorization: Bearer", "Authorization: Bearer"},
    // a mark right after a terminal's escape byte is a mark
    {"--password \x1B[REDACTED]", "--password \x1B[REDACTED]"},
    {"X-Note: msg=\"hi\" password=\"x\"", "X-Note: msg=\"hi\" password=\"[REDACTED]\""},
    {"{\"api_keys\": [\"a\", \"b\"]}", "{\"api_keys\": [REDACTED]}"},
    {"tokens: [a, b]", "tokens: [REDACTED]"},
    {"{\"credentials\": [{\"pw\": \"a\"}, {\"pw\": \"b\"}]}", "{\"credentials\": [REDACTED]}"},
    {"Cookie: session=\"x\"", "Cookie: [REDACTED]"},
    {"Set-Cookie: sid=\"x\"; Path=/", "Set-Cookie: [REDACTED]"},
    {"Cookie: sid=ab'cd-ef", "Cookie: [REDACTED]"},
    {"X-Api-Key: ab'cd-ef", "X-Api-Key: [REDACTED]"},
    {"db_password = \"x\"", "db_password = \"[REDACTED]\""},
    {"password = x", "password = [REDACTED]"},
    {"aws_secret_access_key = x", "aws_secret_access_key = [REDACTED]"},
    {"spring.datasource.password = x", "spring.datasource.password = [REDACTED]"},
    {"DB_PASSWORD : x", "DB_PASSWORD : [REDACTED]"},
    {"password= x", "password= [REDACTED]"},
    {"Authorization: Bearer \"x\"", "Authorization: Bearer [REDACTED]"},
    {R"({"dsn":"postgres:\/\/app:x@db\/app"})", R"({"dsn":"postgres:\/\/app:[REDACTED]@db\/app"})"},
    {"https://ghp_a1b2c3d4e5f6g7h8@github.com/o/r.git", "https://[REDACTED]@github.com/o/r.git"},
    {"{Host:db User:app Password:x}", "{Host:db User:app Password:[REDACTED]}"},
    {"<password>x</password>", "<password>[REDACTED]</password>"},
    {"'password' => 'x'", "'password' => '[REDACTED]'"},
    {":password => 'x'", ":password => '[REDACTED]'"},
    {R"({"name":"DB_PASSWORD","value":"x"})", R"({"name":"DB_PASSWORD","value":"[REDACTED]"})"},
    {"db.kavrel.dev:5432:app:kavrel:hunter2", "db.kavrel.dev:5432:app:kavrel:[REDACTED]"},
    {"machine h\n\n  login u\n  password x", "machine h\n\n  login u\n  password [REDACTED]"},
    {"cat ~/.netrc: machine h login u password x", "cat ~/.netrc: machine h login u password [REDACTED]"},
    {"api_token: |\rAuthorization: Bearer x", "api_token: |\rAuthorization: Bearer [REDACTED]"},
    {"token: |\nmachine h login u password x", "token: |\nmachine h login u password [REDACTED]"},
    // a quoted name is a member's by its quotes, wherever it stands
    {"app-1  |   \"password\": \"SeKrIt9\",", "app-1  |   \"password\": \"[REDACTED]\","},
    {"2026-12-17T02:00:00.123Z 'password': 'x'", "2026-12-17T02:00:00.123Z 'password': '[REDACTED]'"},
    {"[pod/app-7d9/app] \\\"password\\\":\\\"x\\\"", "[pod/app-7d9/app] \\\"password\\\":\\\"[REDACTED]\\\""},
    {"stderr F \"token\": \"x\"", "stderr F \"token\": \"[REDACTED]\""},
    {"#5 0.312 \"client_secret\":\"x\"", "#5 0.312 \"client_secret\":\"[REDACTED]\""},
    {"DEBUG body: \"password\": \"x\"", "DEBUG body: \"password\": \"[REDACTED]\""},
    {"Error: unexpected field \"password\": x", "Error: unexpected field \"password\": [REDACTED]"},
    {"E         'password': 'x'", "E         'password': '[REDACTED]'"},
    {"app-1  | \"db.password\": \"x\"", "app-1  | \"db.password\": \"[REDACTED]\""},
    // a list of pairs goes on after its ","
    {"k=v, password: x", "k=v, password: [REDACTED]"},
    {"k=v, token: x", "k=v, token: [REDACTED]"},
    // a command line's secret options in free text
    {"pg_dump --password hunter2 mydb", "pg_dump --password [REDACTED] mydb"},
    {"run --api-key k3y-1 --client-secret \"s 3\" --v", "run --api-key [REDACTED] --client-secret \"[REDACTED]\" --v"},
    {"login --token abc --user u", "login --token [REDACTED] --user u"},
    // signed addresses, an Oracle JDBC address
    {"GET https://acct.blob.core.windows.net/c/b?sv=2022-11-02&sr=b&sig=Ab3%2Bx%3D&se=2026-12-18",
     "GET https://acct.blob.core.windows.net/c/b?sv=2022-11-02&sr=b&sig=[REDACTED]&se=2026-12-18"},
    {"https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=9f3a1b&X-Amz-Date=20261217",
     "https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=[REDACTED]&X-Amz-Date=20261217"},
    {"url jdbc:oracle:thin:scott/Tig3r@db.kavrel.dev:1521/app failed",
     "url jdbc:oracle:thin:scott/[REDACTED]@db.kavrel.dev:1521/app failed"},
    {"jdbc:oracle:thin:@db:1521:app", "jdbc:oracle:thin:@db:1521:app"},
    // a PuTTY key file: its public lines stay, its private ones go
    {"Public-Lines: 1\nAAAAPub\nPrivate-Lines: 2\nAAAAPriv1\nAAAAPriv2\nPrivate-MAC: 8a7b6c\n",
     "Public-Lines: 1\nAAAAPub\nPrivate-Lines: [REDACTED]\n[REDACTED]\nPrivate-MAC: [REDACTED]\n"},
    // a value on the lines after its name: a folded header, YAML, JSON
    {"Authorization: Bearer abc\n def-ghi\nAccept: */*", "Authorization: Bearer [REDACTED]\n[REDACTED]\nAccept: */*"},
    {"db:\n  password:\n    hunter2\n  user: app", "db:\n  password:\n[REDACTED]\n  user: app"},
    {"{\n  \"password\":\n    \"hunter2\",\n  \"user\": \"app\"\n}",
     "{\n  \"password\":\n    \"[REDACTED]\",\n  \"user\": \"app\"\n}"},
    // .pgpass lines with a trailing blank, an escaped ":"
    {"db:5432:app:kavrel:hunter2 ", "db:5432:app:kavrel:[REDACTED] "},
    {"db:5432:app:kavrel:hun\\:ter2", "db:5432:app:kavrel:[REDACTED]"},
    // a name in a terminal's colours
    {"\x1b[36mpassword\x1b[0m=X1 next", "\x1b[36mpassword\x1b[0m=[REDACTED] next"},
    {"\x1b[1mAuthorization\x1b[0m: Bearer x", "\x1b[1mAuthorization\x1b[0m: Bearer [REDACTED]"},
};

// Ordinary text that stays as it is, or keeps its form.
const TextCase kOrdinary[] = {
    {"usage \"qox context get <key> (Allowed keys: a, b)\"", "usage \"qox context get <key> (Allowed keys: a, b)\""},
    {"Error: missing Bearer Token in request", "Error: missing Bearer Token in request"},
    {"Bearer JWT", "Bearer JWT"},
    {"token_type=bearer expires_in=3600", "token_type=bearer expires_in=3600"},
    {"map[key:users]", "map[key:[REDACTED]]"},
    {"line 3, in <module>: KeyError: 'x'", "line 3, in <module>: KeyError: 'x'"},
    {"KeyError: 'DATABASE_URL'", "KeyError: 'DATABASE_URL'"},
    {"validation failed, password: too short", "validation failed, password: [REDACTED] short"},
    {"Bearer of bad news", "Bearer of bad news"},
    {"PARTITION_KEY=id SORT_KEY=ts PRIMARY_KEY_COLUMN=id SECRETS_MOUNT=/run/secrets", "PARTITION_KEY=id SORT_KEY=ts PRIMARY_KEY_COLUMN=id SECRETS_MOUNT=/run/secrets"},
    {"Error opening env file \"secrets.env\": open /x/secrets.env: no such file", "Error opening env file \"secrets.env\": open /x/secrets.env: no such file"},
    {"open /home/u/.ssh/id_rsa: permission denied", "open /home/u/.ssh/id_rsa: permission denied"},
    {"parsing \"key: value\": yaml: line 1", "parsing \"key: [REDACTED]\": yaml: line 1"},
    {"login failed: wrong password for user bob", "login failed: wrong password for user bob"},
    {"default password policy: password must have 8 characters", "default password policy: password must have 8 characters"},
    {"{OAuthHost:https://auth.kavrel.dev OAuthClientID:abc-123 Token:<nil>}", "{OAuthHost:https://auth.kavrel.dev OAuthClientID:abc-123 Token:<nil>}"},
    {"WWW-Authenticate: Bearer realm=\"api\"", "WWW-Authenticate: Bearer realm=\"api\""},
    {"the token 2024-01-01 expired", "the token 2024-01-01 expired"},
    {R"({"msg":"X-Api-Key: k\"abc"})", R"({"msg":"X-Api-Key: [REDACTED]"})"},
    // a switch takes no value, and an option is no option's value
    {"pg_dump --no-password mydb", "pg_dump --no-password mydb"},
    {"psql --password -h db", "psql --password -h db"},
    {"docker login --password-stdin registry.kavrel.dev", "docker login --password-stdin registry.kavrel.dev"},
    {"zyv --token-file /run/t --api-key-file k.txt", "zyv --token-file /run/t --api-key-file k.txt"},
    {"read \"config.json\": no such file", "read \"config.json\": no such file"},
    {"set <k> (Allowed keys: cloudEnvFile, project)", "set <k> (Allowed keys: cloudEnvFile, project)"},
};

void ExpectTable(const TextCase* begin, const TextCase* end) {
  Registry registry;
  for (const TextCase* c = begin; c != end; ++c) {
    const std::string out = registry.Redact(c->in);
    EXPECT_EQ(out, c->want) << c->in;
  }
}

TEST(RedactTexts, CommonFormatsHideTheirCredentials) { ExpectTable(std::begin(kFormats), std::end(kFormats)); }

TEST(RedactTexts, OrdinaryTextStaysReadable) { ExpectTable(std::begin(kOrdinary), std::end(kOrdinary)); }

TEST(RedactTexts, JSONStaysJSON) {
  Registry registry;
  for (const char* in : {R"({"msg":"X-Api-Key: k\"abc"})", R"({"msg":"Cookie: a=\"b\"; c=d"})",
                         R"({"m":"password=a\\\"b\"c"})", R"({"msg":"Authorization: Bearer x\\"})"}) {
    const std::string out = registry.Redact(in);
    EXPECT_TRUE(nlohmann::json::accept(out)) << in << " -> " << out;
  }
}

TEST(RedactTexts, OneTableInEveryLine) {
  Registry registry;
  for (const TextCase& c : kTexts) {
    const std::string out = registry.Redact(c.in);
    EXPECT_EQ(out, c.want) << c.in;
    // A line's message and a field's value hide the same.
    auto sink = std::make_shared<log::StringSink>();
    log::Logger::Console(sink, true).Info().Str("out", c.in).Msg(c.in);
    log::Logger::Json(sink).Info().Msg(c.in);
    const std::string lines = sink->str();
    for (const char* secret : {"ghp_a1b2c3d4e5", "abc123XYZ", "hunter22", "b3Blbn", "MIIEow", "MHcCAQ"}) {
      EXPECT_EQ(lines.find(secret), std::string::npos) << secret << " in " << lines;
    }
  }
}

// A pair under a secret's name is hidden wherever the name stands: after
// the prefixes that tools put before each line and after other pairs; a
// YAML block after such a prefix too, each of its lines after the same
// prefix (a digit of it may differ), and the line after it readable.
TEST(RedactPlaces, APairIsHiddenAfterAnyPrefix) {
  const std::string prefixes[] = {"app-1  | ",   "host app[123]: ",           "level=warn ",
                                  "user=bob; ",  "user: bob, ",               "[pod/app-7d9/app] ",
                                  "stderr F ",   "2026-12-17T02:00:00.123Z ", "#5 0.312 ",
                                  "E         ",  "Error: "};
  const std::string pairs[] = {"password: ", "Password: ", "token: ", "secret = ", "db.password: "};
  Registry registry;
  int n = 0;
  for (const std::string& prefix : prefixes) {
    for (const std::string& pair : pairs) {
      const std::string value = "pv-" + std::to_string(n++) + "x";
      EXPECT_EQ(registry.Redact(prefix + pair + value + " next"), prefix + pair + "[REDACTED] next");
    }
    std::string later = prefix;
    for (char& c : later)
      if (c == '3') c = '4';
    const std::string value = "bv-" + std::to_string(n++) + "x";
    const std::string block = prefix + "password: |\n" + later + "  " + value + "\n" + prefix + "  more\n" + prefix + "next: 1";
    EXPECT_EQ(registry.Redact(block),
              prefix + "password: |\n" + later + "  [REDACTED]\n" + prefix + "  [REDACTED]\n" + prefix + "next: 1");
  }
}

// A value under a secret's name is hidden whatever stands before the name
// on its line: a stray quote (size 27" monitor), a string left open, a
// log's prefix before a plural word, a line that begins "-----BEGIN " but
// is no PEM line; "OAuth" and ":=" as a name and a sign of their own. The
// quotes may say where a value ends, never whether it is hidden. What one
// pass shows, a second leaves as it is.
TEST(RedactQuotes, AValueIsHiddenWhateverStandsBeforeItsName) {
  const TextCase cases[] = {
      // a stray quote earlier on the line
      {R"(size 27" monitor, password="hunter2")", R"(size 27" monitor, password="[REDACTED]")"},
      {R"(app-1  | foo"bar token="hunter2")", R"(app-1  | foo"bar token="[REDACTED]")"},
      {R"(msg=it"s api_key: "hunter2")", R"(msg=it"s api_key: "[REDACTED]")"},
      {R"(a 12" pipe; DB_PASSWORD='x' secret="hunter2" next)",
       R"(a 12" pipe; DB_PASSWORD='[REDACTED]' secret="[REDACTED]" next)"},
      // a string left open before the name
      {R"(say "hello password="hunter2")", R"(say "hello password="[REDACTED]")"},
      {R"(say 'hello token='hunter2' now)", R"(say 'hello token='[REDACTED]' now)"},
      {R"({"msg":"api_key: "hunter2")", R"({"msg":"api_key: "[REDACTED]")"},
      {R"({"msg":"login with password: "hunter2" failed"})", R"({"msg":"login with password: "[REDACTED]" failed"})"},
      {R"(note "x password="hunter2", user="bob")", R"(note "x password="[REDACTED]", user="bob")"},
      // ... and such a value's own quote before a word is inside it
      {R"(size 27" monitor, password="hun"ter2" next)", R"(size 27" monitor, password="[REDACTED]" next)"},
      // ... where the quote after the sign closes the string, the value is
      // empty
      {R"({"m":"password=","n":1})", R"({"m":"password=","n":1})"},
      {R"(echo "token=" "$HOME")", R"(echo "token=" "$HOME")"},
      // "OAuth" as a name; in a sentence, the protocol's
      {"OAuth=hunter2", "OAuth=[REDACTED]"},
      {"OAuth: hunter2", "OAuth: [REDACTED]"},
      {R"({"OAuth":"hunter2"})", R"({"OAuth":"[REDACTED]"})"},
      {"x OAuth: hunter2", "x OAuth: [REDACTED]"},
      {"Unable to perform OAuth: state does not match", "Unable to perform OAuth: state does not match"},
      // a plural word after a log's prefix, not after a sentence's word
      {"app-1  | credentials: hunter2", "app-1  | credentials: [REDACTED]"},
      {"2026-12-17T02:00:00.123Z credentials: hunter2 next", "2026-12-17T02:00:00.123Z credentials: [REDACTED] next"},
      {"level=warn tokens: hunter2", "level=warn tokens: [REDACTED]"},
      {"E         passwords: hunter2", "E         passwords: [REDACTED]"},
      {"INFO credentials: hunter2", "INFO credentials: [REDACTED]"},
      {"usage (Allowed keys: a, b)", "usage (Allowed keys: a, b)"},
      {"the passwords=hunter2", "the passwords=[REDACTED]"},
      // ":=" assigns
      {"password := hunter2", "password := [REDACTED]"},
      {"x password := hunter2 next", "x password := [REDACTED] next"},
      {"app-1  | token:=hunter2", "app-1  | token:=[REDACTED]"},
      // "-----BEGIN " that starts no PEM line, and a registered value after it
      {"-----BEGIN x password=hunter2", "-----BEGIN x password=[REDACTED]"},
      {"-----BEGIN password: hunter2", "-----BEGIN password: [REDACTED]"},
      {"-----BEGIN s3cr3t-value/X-Api-Key: hunter2", "-----BEGIN [REDACTED]/X-Api-Key: [REDACTED]"},
      {"-----BEGIN s3cr3t-value password=hunter2", "-----BEGIN [REDACTED] password=[REDACTED]"},
  };
  Registry registry;
  registry.Add("s3cr3t-value");
  for (const TextCase& c : cases) {
    const std::string once = registry.Redact(c.in);
    EXPECT_EQ(once, c.want) << c.in;
    EXPECT_EQ(registry.Redact(once), once) << c.in;
  }
}

TEST(RedactTexts, ManyRegisteredValuesInOnePass) {
  Registry registry;
  std::vector<std::string> values;
  for (int k = 0; k < 500; ++k) values.push_back("reg-" + std::to_string(k * 7919) + "-v");
  for (const auto& v : values) registry.Add(v);
  // One holds another: the longer is hidden whole.
  registry.Add("outer-reg-0-v-tail");
  std::string text;
  for (const auto& v : values) text += "saw " + v + ";";
  text += " outer-reg-0-v-tail";
  const std::string out = registry.Redact(text);
  for (const auto& v : values) EXPECT_EQ(out.find(v), std::string::npos) << v;
  EXPECT_EQ(out.find("tail"), std::string::npos) << out;
  EXPECT_EQ(out.substr(0, 20), "saw [REDACTED];saw [");
}

TEST(RedactTexts, RegisteredValuesWrittenWithEscapes) {
  Registry registry;
  registry.Add("p\xc3\xa4ss<w\xf0\x9f\x94\x91rd");  // "pässw🔑rd" with a "<"
  for (const char* in : {"p\\u00e4ss\\u003cw\\ud83d\\udd11rd", "p\\u00E4ss<w\\uD83D\\uDD11rd",
                         "p\xc3\xa4ss\\u003cw\xf0\x9f\x94\x91rd"}) {
    EXPECT_EQ(registry.Redact(std::string("v=\"") + in + "\""), "v=\"[REDACTED]\"") << in;
  }
  // Slashes escaped, upper-case escapes, a JSON string inside a JSON
  // string, percent-encoded.
  registry.Add("s/3\"c<r\\t &x");
  for (const char* in : {R"(s\/3\"c\u003cr\\t \u0026x)", R"(s/3\"c\u003Cr\\t \u0026x)", R"(s\/3\"c<r\\t &x)",
                         R"(s/3\\\"c<r\\\\t &x)", R"(s\\/3\\\"c\\u003cr\\\\t \\u0026x)",
                         "s%2F3%22c%3Cr%5Ct%20%26x", "s%2f3%22c%3cr%5ct+%26x"}) {
    EXPECT_EQ(registry.Redact(std::string("v=") + in), "v=[REDACTED]") << in;
    EXPECT_EQ(registry.Redact(std::string("saw ") + in + " here"), "saw [REDACTED] here") << in;
  }
  // A value that decodes to a byte or two is found as written, and its
  // decoded bytes stay readable elsewhere.
  Registry encoded;
  for (const char* value : {"%2541", "&amp;amp;", "\\\\\\\\x"}) encoded.Add(value);
  EXPECT_EQ(encoded.Redact("box & A 'a' exit\\x %2541"), "box & A 'a' exit\\x [REDACTED]");
}

TEST(RedactTexts, OnlyTheRedactorMakesARedactedText) {
  Registry registry;
  // Pieces joined with text of our own stay as redacted as they were.
  const Redacted line = Literal("run ") + registry.RedactRaw("--token=ghp_x1y2z3w4") + Literal(" now");
  EXPECT_EQ(line.Text(), "run --token=[REDACTED] now");
  EXPECT_EQ(Join({registry.RedactRaw("a"), registry.RedactRaw("password=b")}, Literal(", ")).Text(),
            "a, password=[REDACTED]");
  EXPECT_EQ(JSONQuoted(registry.RedactRaw("say \"password=x\"")).Text(), R"("say \"password=[REDACTED]\"")");
  EXPECT_EQ(registry.RedactValue("DB_PASSWORD", "x").Text(), "[REDACTED]");
  EXPECT_EQ(line.From(4).Text(), "--token=[REDACTED] now");
}

// An error that joins outside pieces with text of its own.
class PiecesError final : public ErrorBase, public RedactingError {
 public:
  std::string Message() const override { return "input: token: v4lue-9"; }
  Redacted RedactedMessage() const override { return RedactRaw("input: ") + RedactRaw("token: v4lue-9"); }
};

TEST(RedactTexts, AnErrorIsRedactedOnceByItsPieces) {
  const Err pieces(std::make_shared<PiecesError>());
  EXPECT_EQ(RedactError(pieces).Text(), "input: token: [REDACTED]");
  // A wrapper's own text before it is redacted on its own.
  EXPECT_EQ(RedactError(WrapError("deploy: input: token: v4lue-9", {pieces})).Text(), "deploy: input: token: [REDACTED]");
  // Any other error's message (built at run time) is redacted raw, once.
  EXPECT_EQ(RedactError(NewError(std::string("token :\"/\"/"))).Text(), "token [REDACTED]");
  auto sink = std::make_shared<log::StringSink>();
  log::Logger::Json(sink)
      .Error()
      .Err(pieces)
      .AnErr("cause", NewError(std::string("token :\"/\"/")))
      .Msg(RedactRaw("token :\"/\"/"));
  const auto line = nlohmann::json::parse(sink->str());
  EXPECT_EQ(line["error"], "input: token: [REDACTED]");
  EXPECT_EQ(line["cause"], "token [REDACTED]");
  EXPECT_EQ(line["message"], "token [REDACTED]");
}

// What one pass shows, a second pass leaves as it is: a registered value
// next to a quoted member, a member after a quote never closed, lines where
// one rule hid a piece of what another reads (a URI's password that ended a
// pair's value, a value that took a .pgpass line's fifth ":" or its blank,
// a netrc line's value, a JDBC address after a JSON string's "\/", a
// program's option, a terminal's escape between two hidden runs, a hidden
// blank before a quote, a key's body after a .pgpass line), and random
// texts of the pieces the rules read with registered values among
// them.
TEST(RedactOnce, ASecondPassChangesNothing) {
  Registry registry;
  registry.Add("abc123def");
  registry.Add("s3cr3t-value");
  for (const char* in : {"Bearer abc123def\"password\": \"hunter2\"", "abc123def\"password\": \"hunter2\"",
                         "unterminated string \"abc in \"password\": \"hunter2\""}) {
    const std::string once = registry.Redact(in);
    EXPECT_EQ(once.find("hunter2"), std::string::npos) << in << " -> " << once;
    EXPECT_EQ(registry.Redact(once), once) << in;
  }
  // Each the smallest form of a text a search found, and what one pass
  // must show.
  const struct {
    const char* in;
    const char* once;
  } kMet[] = {
      {"://password:&@host", "://password:[REDACTED]"},
      {"://token:}@host", "://token:[REDACTED]"},
      {"://1aaaaaaa@:password=@", "://[REDACTED]@:password=[REDACTED]"},
      {"password=://]a123aaa@", "password=[REDACTED]"},
      {"://jdbc:oracle:a:/://@", nullptr},
      {"a:2:a:a:password=:", "a:2:a:a:[REDACTED]"},
      {"a:2:a:a:token=Bearer =", "a:2:a:a:[REDACTED]"},
      {"a:a:a:a:token=a'", "a:a:a:a:[REDACTED]"},
      {"a:a:a:token=:;:]", "a:a:a:token=[REDACTED];:[REDACTED]"},
      {"password={ a}&b:c:d:e:f", nullptr},
      {"jdbc:oracle:thin:\\/abc123def@db", "jdbc:oracle:thin:\\/[REDACTED]@db"},
      {"machine h login u password p\npassword =:", "machine h login u password [REDACTED]\npassword [REDACTED]"},
      {"machine h login u password p\npassword token:[ ]",
       "machine h login u password [REDACTED]\npassword [REDACTED]"},
      {"default password token=\" a", nullptr},
      {"sshpass Authorization: mysql -p a", nullptr},
      {"sshpass -p\"name\":password=0", nullptr},
      {"Bearer password=\x1b[a:", "Bearer [REDACTED]"},
      {"' 'abc123def--password ' ", nullptr},
      {"Bearer Cookie:\nBearer /", "Bearer [REDACTED]\nBearer [REDACTED]"},
      {"\"password=[ \"name\":Cookie:=", nullptr},
      {"Bearer @a''Cookie:'", nullptr},
      {"a:2:a:a:password=:-----BEGIN PRIVATE KEY-----:", "a:2:a:a:[REDACTED]"},
      {"a:2:a:a:token=:-----BEGIN PRIVATE KEY-----\n", "a:2:a:a:[REDACTED]"},
      {"a:jdbc:oracle:a:/:@ \x1b[a", nullptr},
      {"Bearer @h\"--pass\"e", nullptr},
      {"AUTH=n\"\" \"--pass\"0", nullptr},
      {"-\"token=d\"--pass\"p", nullptr},
      {"Basic cjp\"--pass\"#", nullptr},
      {"--pass \x1b" "abc123def", "--pass \x1b[REDACTED]"},
      {"Bearer pass:pat", "Bearer [REDACTED]"},
      {"Bearer pass:pat|  ", nullptr},
      {"account Basic pass:\"name\":account :", nullptr},
      {"-p=x=;Basic xCookie: \"value\":\n}", nullptr},
      {"\" \"abc123def\"password\": \"hunter2\"", "\" \"[REDACTED]\"password\": \"[REDACTED]\""},
  };
  for (const auto& c : kMet) {
    const std::string once = registry.Redact(c.in);
    if (c.once) {
      EXPECT_EQ(once, c.once) << c.in;
    }
    EXPECT_EQ(registry.Redact(once), once) << c.in;
  }
  const std::vector<std::string> pieces = {
      ":", "=", "\"", "'", "\\", "@", "/", " ", " ", "\n", "  ", "x", "abc", "it's", "[", "]", "{", "}", ",", ";",
      "&", "|", ">", "-", "password", "token", "Bearer ", "Authorization: ", "Cookie: ", "--password ", "://",
      "user:pw@h", "\nmachine h login u password p\n", "db:5432:a:u:", "-----BEGIN PRIVATE KEY-----", "-----END",
      "[REDACTED]", "abc123def", "s3cr3t-value", "\\\"", "\x1b[1m", "map[", "\"name\":", "\"value\":", "=>",
      "jdbc:oracle:thin:", "Private-Lines: 1\n", "app-1  | ", "machine ", "password ", "account ", "h:1:d:u:",
      "u/p@h", "sshpass -p ", "AUTH ", "[REDACTED]:", "[REDACTED]@", "Basic ", "\x1b", "pat", "openssl ", "pass:",
      "docker login ", "-p=", "\"--pass\""};
  std::mt19937 rng(20261217);
  for (int k = 0; k < 20000; ++k) {
    std::string text;
    const size_t count = 1 + rng() % 24;
    for (size_t i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
    const std::string once = registry.Redact(text);
    ASSERT_EQ(registry.Redact(once), once) << "in:   " << text << "\nonce: " << once;
  }
}

// A "-----BEGIN " whose label stops at a registered value or at text a
// rule hides reads as a PEM line's once our mark stands there: one pass
// shows what a second pass over its output reads as hidden. Each text is
// one a search found, or a form of it; "once" is what one pass shows.
TEST(RedactAgain, ASecondPassChangesNothingAroundDashes) {
  Registry registry;
  registry.AddEnvVar("PGPASSWORD", "Kavrel-pg-3f9c1e7a52");
  registry.Add("pass1234\\");
  registry.Add("s3cr3t-value");
  const TextCase cases[] = {
      // a .pgpass line's password that runs through the dashes' label
      {"<db:5432:app:u:pw-----BEGIN //%25}&OAuth#:==>Kavrel-pg-3f9c1e7a52-----END", "<db:5432:app:u:[REDACTED]"},
      {"&db:5432:app:u:pw-----BEGIN |://pass1234\\||<dXNlcjpwdw==\x1b[1m  -----ENDlogin ",
       "&db:5432:app:u:[REDACTED] "},
      {"db:5432:app:u:pw-----BEGIN //s3cr3t-value-----END", "db:5432:app:u:[REDACTED]"},
      {"h:1:d:u:pw-----BEGIN x pass1234\\-----END", "h:1:d:u:[REDACTED]"},
      {"  \x1b[1mpassword&quot;s3cr3t-value-----BEGIN (login &#92;pass1234\\(s3cr3t-value-----ENDdb:5432:app:u:pw",
       "  \x1b[1mpassword&quot;[REDACTED]-----BEGIN (login &#92;[REDACTED]([REDACTED]-----ENDdb:5432:app:u:[REDACTED]"},
      // a Cookie's value after dashes that end a label only in the output
      {"-----BEGIN Kavrel-pg-3f9c1e7a52pass1234\\-----BEGIN nameCookie: -----BEGIN \"value\":https://:\\/\\/  12345678",
       "-----BEGIN [REDACTED]-----BEGIN nameCookie: [REDACTED] \"value\":https://:\\/\\/  12345678"},
      {"-----BEGIN pass1234\\-----BEGIN Cookie: ghp_a1b2c3d4e5-----END", "-----BEGIN [REDACTED]-----BEGIN Cookie: [REDACTED]"},
      {"-----BEGIN s3cr3t-value-----BEGIN Cookie: ghp_a1b2c3d4e5", "-----BEGIN [REDACTED]-----BEGIN Cookie: [REDACTED]"},
      // a label whose "-" a rule hid
      {"{\"name\":-----BEGIN =>xAuthorization: key:app-1  | login %5C-----BEGIN RSA PRIVATE KEY-----",
       "{\"name\":-----BEGIN =>xAuthorization: [REDACTED]  | login %5C-----[REDACTED]"},
      {"&#92;\\\"\"name\":-----BEGIN key:Set-Cookie: -----BEGIN ", "&#92;\\\"\"name\":-----BEGIN key:[REDACTED] -----[REDACTED]"},
  };
  for (const TextCase& c : cases) {
    const std::string once = registry.Redact(c.in);
    EXPECT_EQ(once, c.want) << c.in;
    EXPECT_EQ(registry.Redact(once), once) << c.in;
  }
}

// The bounds of what the last Redact of `text` read: each reading at most
// kMaxReadsPerByte times what it read, and its readings at most
// kMaxPasses times the text in all.
void ExpectReadsBounded(const std::string& text, const std::string& shown) {
  EXPECT_LE(detail::LastTextsRead(), internal::kMaxPasses * text.size()) << shown;
  EXPECT_LE(detail::LastBytesRead(), detail::kMaxReadsPerByte * detail::LastTextsRead()) << shown;
  EXPECT_LE(detail::LastBytesRead(), detail::kMaxReadsPerByte * text.size()) << shown;
}

// Hostile text: runs and mixes of the pieces each rule reads. The reader
// reads each byte a bounded number of times, whatever the text holds.
TEST(RedactReads, BoundedByTheTextsLength) {
  const std::vector<std::string> pieces = {
      ":", "=", "\"", "'", "\\", "@", "//", "-----BEGIN ", "-----BEGIN RSA PRIVATE KEY-----", "-----END", "Bearer ",
      "token ", "|", "\n", "\r", "[", "{", "(", "<", "]", "}", ">", " ", "password", "Authorization: ", "x",
      "://", ":\\/\\/", "pass_a_a_a_a_a_a_a", "machine ", "login ", "[REDACTED]", ",", "&", "-", "map[", "key:",
      "=>", "\\\"", "Cookie: ", "X-Api-Key: k\\\"", "msg=\"a\" ", "h:5432:db:u:", "user:pw@h", "sshpass -p "};
  std::mt19937 rng(20261216);
  size_t readAgain = 0;
  Registry registry;
  registry.Add("s3cr3t-value");
  for (int k = 0; k < 4000; ++k) {
    std::string text;
    const size_t length = 1 + rng() % 600;
    const bool runs = rng() % 2 == 0;
    while (text.size() < length) {
      const std::string& piece = pieces[rng() % pieces.size()];
      for (size_t r = runs ? 1 + rng() % 40 : 1; r > 0; --r) text += piece;
    }
    registry.Redact(text);
    ExpectReadsBounded(text, text);
    if (HasFailure()) return;
    readAgain += detail::LastTextsRead() > text.size();
  }
  EXPECT_GT(readAgain, 0u) << "no text was read again";
  // Long texts of one shape each.
  for (const std::string unit : {"Authorization: x\\\" ", "pass_a", "'\"\\", "-----BEGIN ", "[REDACTED", "a=b&token=c&",
                                 "%25", "&amp;", "\\\\t", "\\\\s3cr3t-valu", "%25s3cr3t%2Dvalu"}) {
    std::string text;
    while (text.size() < 200000) text += unit;
    registry.Redact(text);
    ExpectReadsBounded(text, unit);
  }
}

}  // namespace
}  // namespace qox::redact::redact_test
