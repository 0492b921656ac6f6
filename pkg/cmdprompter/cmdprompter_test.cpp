#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "pkg/cmdprompter/cmdprompter.h"
#include "tests/support/pty_terminal.h"

namespace qox::cmdprompter::cmdprompter_test {
namespace {

using Pty = qox::testing::PtyTerminal;

TEST(Prompts, YesNoOnATerminal) {
  struct Case {
    std::string keys;
    bool defaultYes;
    bool want;
  };
  const Case cases[] = {
      {"\r", true, true}, {"\r", false, false}, {"n\r", true, false},   {"YES\r", false, true},
      {"No\r", true, false}, {"x\x7fy\r", false, true}, {"maybe\r\r", true, true},
  };
  for (const auto& c : cases) {
    Pty pty;
    pty.Script({{"Proceed?", c.keys}});
    auto got = GetYesNoPromptWithDefault("Proceed?", c.defaultYes, pty.term());
    pty.Finish();
    ASSERT_TRUE(got) << ::testing::PrintToString(c.keys) << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << ::testing::PrintToString(c.keys);
  }

  // The terminal is back in its own mode afterwards.
  Pty pty;
  pty.Script({{"Sure?", "\r"}});
  ASSERT_TRUE(GetYesNoPrompt("Sure?", pty.term()));
  pty.Finish();
  termios t{};
  ASSERT_EQ(tcgetattr(pty.term().in, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
}

TEST(Prompts, SelectMovesWithArrows) {
  Pty pty;
  // Down, down, up, down (ESC [ and ESC O forms): the third option.
  pty.Script({{"Pick one", "\x1b[B\x1b[B\x1b[A\x1bOB\r"}});
  auto got = GetSelectPrompt("Pick one", {"alpha", "beta", "gamma", "delta"}, pty.term());
  pty.Finish();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "gamma");
  EXPECT_TRUE(pty.Shows("? Pick one: gamma")) << pty.screen();

  // Wrapping upwards from the first option, in a list longer than one page.
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("item" + std::to_string(i));
  Pty pty2;
  pty2.Script({{"Many", "\x1b[A\r"}});
  got = GetSelectPrompt("Many", many, pty2.term());
  pty2.Finish();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "item11");
}

TEST(Prompts, SelectShowsControlCharactersOfOptionsEscaped) {
  Pty pty;
  pty.Script({{"Hub Connector", "\x1b[B\r"}});
  // An option's line break or bidi override would throw the menu's rows out of place.
  auto got = GetSelectPrompt("Hub Connector",
                             {"trelvo/plain", "trelvo/red\x1b[31m\x1b]0;title\x07", "trelvo/two\nrows\u202e"}, pty.term());
  pty.Finish();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "trelvo/red\x1b[31m\x1b]0;title\x07");  // returned as it is
  EXPECT_TRUE(pty.Shows("? Hub Connector: trelvo/red\\e[31m\\e]0;title\\a")) << pty.screen();
  EXPECT_TRUE(pty.Shows("  trelvo/two\\nrows\\u202e")) << pty.screen();
  EXPECT_EQ(pty.screen().find("two\nrows"), std::string::npos) << pty.screen();
  EXPECT_EQ(pty.screen().find("\x1b]0;"), std::string::npos) << pty.screen();
}

TEST(Prompts, GenericSelectReturnsFirstOfSameLabel) {
  struct Connector {
    std::string name, subgraph;
  };
  std::vector<Connector> items = {{"pg", "app"}, {"pg", "other"}, {"mongo", "app"}};
  std::function<std::string(const Connector&)> label = [](const Connector& c) { return c.name; };
  Pty pty;
  pty.Script({{"Connector", "\x1b[B\r"}});
  auto got = GetGenericSelectPrompt<Connector>("Connector", items, label, pty.term());
  pty.Finish();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->subgraph, "app");  // the second "pg" was chosen: the first is returned

  auto empty = GetGenericSelectPrompt<Connector>("Connector", {}, label, pty.term());
  ASSERT_FALSE(empty);
  EXPECT_EQ(interror::Ops(empty.error()), std::vector<std::string>{"util.GetGenericSelectPrompt"});
  EXPECT_TRUE(Is(empty.error(), ErrNoOptions()));
  EXPECT_EQ(empty.error().Message(), "please provide options to select from");
  auto emptySelect = GetSelectPrompt("x", {}, pty.term());
  ASSERT_FALSE(emptySelect);
  EXPECT_TRUE(Is(emptySelect.error(), ErrNoOptions()));
}

TEST(Prompts, InputAndInterrupts) {
  Pty pty;
  pty.Script({{"Name", "my-projx\x7ft\r"}, {"Region", "\r"}, {"Other", "ab\x15xy\r"}, {"Stop", "\x03"}});
  auto name = GetInputPrompt("Name", pty.term());
  ASSERT_TRUE(name) << name.error().Message();
  EXPECT_EQ(*name, "my-projt");
  auto region = GetInputPromptWithDefault("Region", "us-east", pty.term());
  ASSERT_TRUE(region);
  EXPECT_EQ(*region, "us-east");
  auto other = GetInputPromptWithDefault("Other", "d", pty.term());
  EXPECT_EQ(*other, "xy");
  auto stop = GetYesNoPrompt("Stop", pty.term());
  pty.Finish();
  ASSERT_FALSE(stop);
  EXPECT_TRUE(Is(stop.error(), ErrInterrupt()));
  EXPECT_EQ(interror::Ops(stop.error()), std::vector<std::string>{"util.GetYesNoPromptWithDefault"});
}

// What a run's way out does to a prompt left open (a signal, a crash): the
// cursor a list hid is shown again and a question's open line is ended, on
// the prompt's own output, with the terminal still in the prompt's mode
// (EndPromptDrawing); then the terminal's settings are back
// (RestoreTerminal), with nothing written twice.
TEST(Prompts, TheWayOutLeavesThePromptsTerminalAsItWas) {
  const std::string hide = "\x1b[?25l", show = "\x1b[?25h";
  struct Case {
    std::string name;
    std::function<void(const Terminal&)> ask;
    std::string drawn;  // shown once the prompt waits for a key
    bool hidesCursor;
    bool leavesLineOpen;
  };
  const Case cases[] = {
      // The terminal shows a line end written in raw mode, "\r\n", as "\r\r\n".
      {"select", [](const Terminal& t) { (void)GetSelectPrompt("Pick one", {"alpha", "beta"}, t); },
       "  beta\r\r\n", true, false},
      {"yes/no", [](const Terminal& t) { (void)GetYesNoPrompt("Proceed?", t); }, "? Proceed? (Y/n) ", false, true},
  };
  const auto lineEnds = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  const auto canonical = [](const Terminal& t) {
    termios mode{};
    return tcgetattr(t.in, &mode) == 0 && (mode.c_lflag & ICANON);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    std::thread asker([&] { c.ask(pty.term()); });
    ASSERT_TRUE(pty.Shows(c.drawn)) << pty.screen();
    const std::string before = pty.screen();

    EndPromptDrawing();
    EXPECT_FALSE(canonical(pty.term()));
    if (c.hidesCursor) {
      ASSERT_TRUE(pty.Shows(show)) << pty.screen();
      EXPECT_GT(pty.screen().rfind(show), pty.screen().rfind(hide));
    }
    if (c.leavesLineOpen) {
      EXPECT_TRUE(pty.Shows(c.drawn + "\r")) << ::testing::PrintToString(pty.screen());
    }
    const std::string ended = pty.screen();
    EXPECT_EQ(lineEnds(ended) - lineEnds(before), c.leavesLineOpen ? 1 : 0) << ::testing::PrintToString(ended);
    EXPECT_EQ(ended.find(show) != std::string::npos, c.hidesCursor) << ::testing::PrintToString(ended);

    RestoreTerminal();
    EXPECT_TRUE(canonical(pty.term()));
    EXPECT_EQ(pty.screen(), ended) << ::testing::PrintToString(pty.screen());
    // The prompt still takes its answer, on the terminal in its own mode.
    pty.Script({{"", "\r"}});
    asker.join();
    pty.Finish();
  }
}

TEST(Prompts, NotATerminalFailsWithOp) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Terminal notTty{p[0], p[1]};
  struct Case {
    std::string op;
    Err err;
  };
  std::function<std::string(const std::string&)> id = [](const std::string& s) { return s; };
  const Case cases[] = {
      {"util.GetYesNoPromptWithDefault", GetYesNoPrompt("q", notTty).error()},
      {"util.GetSelectPrompt", GetSelectPrompt("q", {"a"}, notTty).error()},
      {"util.GetInputPrompt", GetInputPrompt("q", notTty).error()},
      {"util.GetInputPromptWithDefault", GetInputPromptWithDefault("q", "d", notTty).error()},
      {"util.GetGenericSelectPrompt", GetGenericSelectPrompt<std::string>("q", {"a"}, id, notTty).error()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interror::Ops(c.err), std::vector<std::string>{c.op});
    EXPECT_TRUE(Is(c.err, ErrNotTerminal())) << c.op;
    EXPECT_EQ(c.err.Message(), "standard input is not a terminal");
  }
  close(p[0]);
  close(p[1]);
}

TEST(Confirmations, DeleteAndNoPrompt) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // --no-prompt goes ahead without touching the (non-)terminal.
  EXPECT_FALSE(ConfirmDeleteResource(true, "Subgraph", "app", Terminal{p[0], p[1]}));
  close(p[0]);
  close(p[1]);

  Pty pty;
  pty.Script({{R"(delete the Subgraph "app"? This action is irreversible.)", "n\r"},
              {R"(delete the Build "b1" from Project "proj"? This action is irreversible.)", "\r"}});
  Err no = ConfirmDeleteResource(false, "Subgraph", "app", pty.term());
  ASSERT_TRUE(no);
  EXPECT_EQ(no.Message(), R"(Operation cancelled. Subgraph "app" was not deleted.)");
  EXPECT_FALSE(ConfirmDeleteResourceOnProject(false, "Build", "b1", "proj", pty.term()));
  pty.Finish();
}

TEST(Confirmations, SupergraphConfigForTheOtherTarget) {
  auto sink = std::make_shared<log::StringSink>();
  auto logger = log::Logger::Json(sink);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Terminal notTty{p[0], p[1]};
  // No question for a path without either word, or one meant for the target.
  EXPECT_TRUE(*ConfirmSupergraphConfig("supergraph.yaml", "cloud", false, logger, notTty));
  EXPECT_TRUE(*ConfirmSupergraphConfig("supergraph.cloud.yaml", "cloud", false, logger, notTty));
  EXPECT_EQ(sink->str(), "");

  // A question that cannot be asked: false and "prompt error: ...".
  auto failed = ConfirmSupergraphConfig("supergraph.local.yaml", "cloud", true, logger, notTty);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "prompt error: standard input is not a terminal");
  EXPECT_NE(sink->str().find(R"(The Supergraph config file \"supergraph.local.yaml\" seems to be for local )"
                             R"(development. HINT: Use \"--context\" flag to specify a different context.)"),
            std::string::npos)
      << sink->str();
  close(p[0]);
  close(p[1]);

  Pty pty;
  pty.Script({{R"(Continue with Supergraph config file "cloud-local.yaml"?)", "n\r"}});
  auto answer = ConfirmSupergraphConfig("cloud-local.yaml", "local", false, logger, pty.term());
  pty.Finish();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  // Both words: the local-development text.
  EXPECT_NE(sink->str().find(R"(\"cloud-local.yaml\" seems to be for local development.")"), std::string::npos)
      << sink->str();
}

}  // namespace
}  // namespace qox::cmdprompter::cmdprompter_test
