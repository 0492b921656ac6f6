// An error's message as a sink shows it: the text qox wrote in the program
// (a literal format's text, a literal message) stays as it is, and only
// what was put into it is read for secrets.
#include <gtest/gtest.h>

#include <string>

#include "pkg/error/error.h"
#include "pkg/printf/printf.h"
#include "pkg/redact/redact.h"

namespace qox::redact::own_words_test {
namespace {

TEST(RedactOwnWords, OnlyWhatIsPutIntoAMessageIsReadForSecrets) {
  RegisterSecret("Kavrel-own-9f3a1c");
  // A cause whose message came from outside.
  const Err outside = NewError(std::string("the file holds no such key"));
  const std::string runtimeFormat = "initialize changes for Connector auth: %w";
  const struct {
    const char* name;
    Err err;
    std::string shown;
  } cases[] = {
      // A secret's name in the program's own text, before what is put into it.
      {"auth: %w", Errorf("initialize changes for Connector auth: %w", outside),
       "initialize changes for Connector auth: the file holds no such key"},
      {"a literal message", NewError("unable to generate a connector service token: the random source failed"),
       "unable to generate a connector service token: the random source failed"},
      {"token %s", Errorf("unable to refresh the token %s", "now"), "unable to refresh the token now"},
      {"password: %q", Errorf("invalid value for password: %q", "too short"),
       "invalid value for password: \"too short\""},
      {"secret %v within %w", Errorf("read secret %v: %w", "db-main", outside),
       "read secret db-main: the file holds no such key"},
      {"a record's literal cause", interror::E("cli.SetPAT", "pat cannot be empty"), "pat cannot be empty"},
      {"a record around a literal format", interror::E("cli.Init", Errorf("Connector auth: %w", outside)),
       "Connector auth: the file holds no such key"},
      // What is put into a message is read on its own, an error's message as
      // that error's.
      {"an argument holding a pair", Errorf("request failed: %s", "password=hunter2x and more"),
       "request failed: password=[REDACTED] and more"},
      {"a registered value in an argument", Errorf("connect to %s: %w", "db Kavrel-own-9f3a1c", outside),
       "connect to db [REDACTED]: the file holds no such key"},
      {"a wrapped cause holding a pair", Errorf("deploy: %w", Errorf("connect %s: %w", "token=abc123def", outside)),
       "deploy: connect token=[REDACTED]: the file holds no such key"},
      {"a wrapped cause holding a registered value",
       Errorf("auth: %w", interror::E("op", NewError(std::string("saw Kavrel-own-9f3a1c here")))),
       "auth: saw [REDACTED] here"},
      // A message built at run time is read whole, as raw text.
      {"a format built at run time", Errorf(runtimeFormat, outside),
       "initialize changes for Connector auth: [REDACTED] file holds no such key"},
      {"a message built at run time", NewError(Sprintf("auth: %s", "hunter2x")), "auth: [REDACTED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactError(c.err).Text(), c.shown);
    // The record's JSON shows the same message.
    if (const auto* record = dynamic_cast<const interror::Error*>(c.err.get())) {
      EXPECT_NE(record->Redacted().Text().find(c.shown), std::string::npos) << record->Redacted().Text();
    }
  }
}

}  // namespace
}  // namespace qox::redact::own_words_test
