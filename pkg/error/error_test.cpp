/*
 * Checks the error records that E builds and the helpers around them. It covers the source paths a
 * record keeps, the JSON that Stringify writes, and the redacted form of that JSON. It also checks
 * how E resolves repeated or unusable arguments and what it logs for the unusable ones. The chain
 * helpers (Ops, GetLocation, GetKind, As) are tested through an Errorf wrapper. Finally it checks
 * the unsupported-version errors and the switch that turns them off.
 */
#include "pkg/error/error.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "internal/settings.h"
#include "pkg/jsontext/jsontext.h"

namespace qox::interror::error_test {
namespace {

// Where a record made in this file says it was made.
std::string Here() { return "pkg/error/error_test.cpp"; }

// Leading "./" and "../" segments are dropped, but a ".." in the middle of the path is kept as
// written (the last case).
TEST(SourcePath, RelativeToTheRepository) {
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"commands/run.cpp", "commands/run.cpp"},
           {"../../commands/run.cpp", "commands/run.cpp"},
           {"./../pkg/a/b.h", "pkg/a/b.h"},
           {"pkg/../x.cpp", "pkg/../x.cpp"},
       }) {
    EXPECT_EQ(SourcePath(in), want) << in;
  }
}

TEST(E, StringifyTable) {
  std::string file = Here();
  struct Case {
    Err err;
    std::string wantMessage;
    std::string wantPrefix;  // Stringify up to the location's line number
  };
  // A record with no message and no kind writes neither "err" nor "kind"; a null message with an
  // empty cause (last case) gives the same output as E("a.B") alone.
  Case cases[] = {
      {E("a.B"), "", R"({"op":"a.B","location":{"file":)"},
      {E("a.B", "bad <thing>"), "bad <thing>", R"({"op":"a.B","err":"bad \u003cthing\u003e","location":{"file":)"},
      {E("a.B", Kind::Network, NewError("down")), "down", R"({"op":"a.B","kind":5,"err":"down","location":{"file":)"},
      {E("a.B", nullptr, Err{}), "", R"({"op":"a.B","location":{"file":)"},
  };
  for (const auto& c : cases) {
    const Error* rec = As<Error>(c.err);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(c.err.Message(), c.wantMessage);
    std::string s = rec->Stringify();
    // rfind from position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(s.rfind(c.wantPrefix, 0), 0u) << s;
    // The file is written as a JSON string, directly followed by its line number.
    EXPECT_NE(s.find(jsontext::Quote(file) + ",\"line\":"), std::string::npos) << s;
    EXPECT_EQ(s.back(), '}');
    // The usage event's form is the same JSON, its message redacted once.
    EXPECT_EQ(rec->Redacted().Text(), s);
  }
  // The message is redacted raw, before it is encoded: "&" would be \u0026
  // (a message built at run time; a literal one is the program's own).
  const Err secret = E("a.B", std::string("GET /x?a=1&access_token=T0k-1 failed"));
  EXPECT_EQ(As<Error>(secret)->Redacted().Text(), As<Error>(secret)->Stringify([](std::string_view raw) {
    return redact::Redact(raw);
  }));
  EXPECT_EQ(As<Error>(secret)->Redacted().Text().find("T0k-1"), std::string::npos);
}

// An argument of a type already seen replaces the earlier one: the message becomes "second" and
// the kind Internal.
TEST(E, LaterArgumentsReplaceEarlier) {
  Err e = E("op", "first", Kind::BadInput, "second", Kind::Internal);
  EXPECT_EQ(e.Message(), "second");
  EXPECT_EQ(GetKind(e), Kind::Internal);
}

TEST(E, BadArgumentIsLoggedAndIgnored) {
  ::testing::internal::CaptureStderr();
  // An int is not a usable argument, so it becomes neither the message nor a cause.
  Err e = E("op.X", 42);
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.Message(), "");
  EXPECT_FALSE(static_cast<bool>(e.Unwrap()));
  EXPECT_NE(logged.find("interror.E: bad call from "), std::string::npos) << logged;
  EXPECT_NE(logged.find(":op.X: [42]\n"), std::string::npos) << logged;
  // Date and time prefix: YYYY/MM/DD HH:MM:SS
  ASSERT_GE(logged.size(), 20u);
  // With "YYYY/MM/DD HH:MM:SS", index 4 is the '/' after the year and index 13 is the ':' after
  // the hour.
  EXPECT_EQ(logged[4], '/');
  EXPECT_EQ(logged[13], ':');
}

// The line takes standard error's stream, like every log line (on a
// terminal the spinner shares its buffer), never the descriptor beneath it.
TEST(E, BadArgumentLineGoesThroughTheStandardErrorStream) {
  std::stringstream captured;
  // Swapping the stream's buffer catches only what is written through std::cerr. The buffer is
  // restored before any assertion so failures print normally.
  std::streambuf* saved = std::cerr.rdbuf(captured.rdbuf());
  Err e = E("op.Y", 7);
  std::cerr.rdbuf(saved);
  EXPECT_EQ(e.Message(), "");
  EXPECT_NE(captured.str().find("interror.E: bad call from "), std::string::npos) << captured.str();
  EXPECT_TRUE(captured.str().ends_with(":op.Y: [7]\n")) << captured.str();
}

TEST(Chain, OpsLocationAndKind) {
  // The expected line is the E("c") call, because GetLocation reports the innermost record rather
  // than a's own call.
  int lineC = __LINE__ + 1;
  Err c = E("c", "root cause");
  Err b = E("b", Kind::Network, c);
  Err a = E("a", Errorf("context: %w", b));
  // Ops reads through the Errorf wrapper, outermost record first.
  EXPECT_EQ(Ops(a), (std::vector<Op>{"a", "b", "c"}));
  ErrLocation loc = GetLocation(a);
  EXPECT_EQ(loc.File, Here());
  EXPECT_EQ(loc.Line, lineC);
  // a sets no kind of its own, so the kind comes from b further down the chain.
  EXPECT_EQ(GetKind(a), Kind::Network);
  EXPECT_EQ(a.Message(), "context: root cause");
  EXPECT_EQ(loc.String(), "file: " + Here() + ", line: " + std::to_string(lineC));
  EXPECT_EQ(GetKind(NewError("plain")), Kind::Other);
  EXPECT_EQ(GetKind(E("x", "no kind")), Kind::Other);
}

TEST(UnsupportedVersion, MessagesAndSwitch) {
  Err e = UnsupportedVersion("Subgraph", "v1");
  EXPECT_EQ(e.Message(), "Version \"v1\" for \"Subgraph\" is unsupported");
  EXPECT_EQ(UnsupportedProjectVersion("v2").Message(), "Project version \"v2\" is unsupported");
  // Found through a wrapping context.
  const auto* uv = As<UnsupportedVersionError>(Errorf("reading: %w", e));
  ASSERT_NE(uv, nullptr);
  std::ostringstream help;
  uv->HelpMessage(help);
  EXPECT_EQ(help.str(),
            "Your project directory seems to be outdated. QOX CLI versions v2.x only work with projects with "
            "config version v3. \nCheck this guide to know about the changes and the steps to upgrade your "
            "project:\n" + std::string(settings::kUpgradeGuideURL) + "\n");

  // While checks are disabled, both constructors return an empty handle.
  DisableVersionChecks();
  EXPECT_FALSE(static_cast<bool>(UnsupportedVersion("Subgraph", "v1")));
  EXPECT_FALSE(static_cast<bool>(UnsupportedProjectVersion("v2")));
  EnableVersionChecks();
  EXPECT_TRUE(static_cast<bool>(UnsupportedVersion("Subgraph", "v1")));
}

}  // namespace
}  // namespace qox::interror::error_test
