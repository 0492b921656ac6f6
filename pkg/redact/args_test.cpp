// A command line's words read as a command line: a secret option's value
// hidden as the next word as it is joined, a header after -H read as a header
// line, every other word as Redact shows it alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/redact/args.h"

namespace qox::redact::args_test {
namespace {

struct ArgsCase {
  std::vector<std::string> args;
  std::string shown;  // after "prog "
};

const ArgsCase kArgsCases[] = {
    // a secret option's value, as the next word or joined
    {{"--token", "tk-Secret1"}, "--token [REDACTED]"},
    {{"--password", "hunter2"}, "--password [REDACTED]"},
    {{"--api-key", "k"}, "--api-key [REDACTED]"},
    {{"-password", "hunter2", "-v"}, "-password [REDACTED] -v"},
    {{"--DB_PASSWORD", "-starts-with-a-dash"}, "--DB_PASSWORD [REDACTED]"},
    {{"--password=hunter2"}, "--password=[REDACTED]"},
    {{"--api-key=k", "next"}, "--api-key=[REDACTED] next"},
    {{"--client-secret=a b"}, "--client-secret=[REDACTED]"},
    {{"--client-secret", "a b c", "--name", "app"}, "--client-secret [REDACTED] --name app"},
    // a long option is not a value; the last word has none
    {{"--password-stdin", "--username", "bob"}, "--password-stdin --username bob"},
    {{"--token", "--api-key", "k2"}, "--token --api-key [REDACTED]"},
    // a switch takes no value, as in free text
    {{"--no-password", "host", "--api-key-stdin", "k3"}, "--no-password host --api-key-stdin k3"},
    {{"login", "--token"}, "login --token"},
    // a header as the next word of -H or --header, or joined to --header=
    {{"-H", "Authorization: Bearer X"}, "-H Authorization: Bearer [REDACTED]"},
    {{"-H", "authorization:Basic dXNlcjpwdw=="}, "-H authorization:Basic [REDACTED]"},
    {{"-H", "Authorization: X"}, "-H Authorization: [REDACTED]"},
    {{"--header", "X-Api-Key: k"}, "--header X-Api-Key: [REDACTED]"},
    {{"-H", "X-Api-Key: two words"}, "-H X-Api-Key: [REDACTED]"},
    {{"--header", "Proxy-Authorization:  token abc def"}, "--header Proxy-Authorization:  token [REDACTED]"},
    {{"--header=Cookie: sid=a; theme=dark"}, "--header=Cookie: [REDACTED]"},
    {{"-H", "Accept: application/json", "-H", "X-Request-Id: 42"}, "-H Accept: application/json -H X-Request-Id: 42"},
    {{"-H", "X-Api-Key:"}, "-H X-Api-Key:"},
    // an environment entry after -e or --env
    {{"-e", "DB_HOST=db.local", "-e", "NAME"}, "-e DB_HOST=[REDACTED] -e NAME"},
    {{"--env=LOG=debug"}, "--env=LOG=[REDACTED]"},
    // plain options and words stay as they were
    {{"--token-file", "/run/tok", "--auth-type", "basic", "--max-tokens", "100"},
     "--token-file /run/tok --auth-type basic --max-tokens 100"},
    {{"--name", "app", "-p", "8080", "--", "KEY_COUNT=3"}, "--name app -p 8080 -- KEY_COUNT=3"},
    {{"-", "--", "-1", "--=x"}, "- -- -1 --=x"},
    // each word still redacted alone, raw
    {{"x-api-key: k3y-word"}, "x-api-key: [REDACTED]"},
    {{"--url=postgres://app:pw-word@db/app"}, "--url=postgres://app:[REDACTED]@db/app"},
    {{"-c", "DB_PASSWORD=s3cr3t-word ./start"}, "-c DB_PASSWORD=[REDACTED] ./start"},
};

TEST(RedactArgs, ReadAsACommandLine) {
  for (const ArgsCase& c : kArgsCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(RedactCommandLine("prog", c.args).Text(), "prog " + c.shown);
    // One word shown for each word given.
    EXPECT_EQ(RedactArgs(c.args).size(), c.args.size());
  }
}

// The words are quoted by the redactor's own encoders only: a function of
// outside code could return any text.
template <class Q>
concept QuotesWith = requires(Q q, std::span<const std::string> args) { RedactCommandLine("p", args, q); };
static_assert(QuotesWith<Quoting>);
static_assert(!QuotesWith<std::string (*)(std::string_view)>);

TEST(RedactArgs, EachWordIsQuotedAfterItIsRedacted) {
  const std::vector<std::string> args = {"--password", "a b", "x-api-key: k3y-q", "plain", "it's"};
  EXPECT_EQ(RedactCommandLine("tool", args, Quoting::Shell).Text(),
            "tool --password '[REDACTED]' 'x-api-key: [REDACTED]' plain 'it'\\''s'");
  EXPECT_EQ(RedactCommandLine("tool", {}).Text(), "tool");
}

}  // namespace
}  // namespace qox::redact::args_test
