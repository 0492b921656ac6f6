// One hostile text through every writer that shows outside values on the
// terminal: hints, the text styles, the yes/no question, the codemods' file
// lists and the browser's fallback line. Each shows the text escaped, on its
// one line, with only our own styling around it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "pkg/browser/browser.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/codemod/utils.h"
#include "pkg/hints/hints.h"
#include "tests/support/project_dir.h"
#include "tests/support/pty_terminal.h"

namespace qox::commands::outside_text_test {
namespace {

// The window title and a bell, a cleared screen, CSI in its C1 form, a
// right-to-left override, a line separator and a forged hint line.
const std::string kHostile = "p\x1b]0;title\x07\x1b[2J\u009b6n\u202e\u2028\nHINT forged";
const std::string kShown = R"(p\e]0;title\a\e[2J\u009b6n\u202e\u2028\nHINT forged)";

// Standard output on a terminal of its own, with NO_COLOR unset, for as long
// as the object lives: the text styles are written.
class StyledStdout {
 public:
  StyledStdout() {
    if (const char* v = std::getenv("NO_COLOR")) noColor_ = v;
    ::unsetenv("NO_COLOR");
    ::fflush(stdout);
    saved_ = ::dup(1);
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0) ::dup2(slave_, 1);
  }
  ~StyledStdout() {
    ::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (noColor_) ::setenv("NO_COLOR", noColor_->c_str(), 1);
  }
  StyledStdout(const StyledStdout&) = delete;
  StyledStdout& operator=(const StyledStdout&) = delete;

 private:
  int saved_ = -1, master_ = -1, slave_ = -1;
  std::optional<std::string> noColor_;
};

std::string Written(const std::function<void(std::ostream&)>& write) {
  std::ostringstream out;
  write(out);
  return out.str();
}

TEST(OutsideText, HintsAndStylesShowItEscapedOnOneLine) {
  using cmdprompter::Style;
  struct Case {
    std::string writer, got, want;
  };
  std::vector<Case> cases;
  hints::SetColorsEnabled(false);
  cases.push_back({"WriteHint", Written([](std::ostream& w) { hints::WriteHint(w, "Set project: " + kHostile); }),
                   "HINT Set project: " + kShown + "\n"});
  cases.push_back({"ConditionallyPrintHint", Written([](std::ostream& w) {
                     hints::PrintedHints run;
                     hints::ConditionallyPrintHint(run, w, "k", kHostile);
                   }),
                   "HINT " + kShown + "\n"});
  cases.push_back({"AddFlagsToHint", Written([](std::ostream& w) {
                     hints::WriteHint(w, hints::AddFlagsToHint("Run it", {{"context", kHostile}}));
                   }),
                   "HINT Run it --context " + kShown + "\n"});
  hints::SetColorsEnabled(true);
  cases.push_back({"WriteHint in colour", Written([](std::ostream& w) { hints::WriteHint(w, kHostile); }),
                   "\x1b[34mHINT \x1b[0m" + kShown + "\n"});
  hints::SetColorsEnabled(false);

  // Without styles (standard output is no terminal here) and with them.
  cases.push_back({"Plain", cmdprompter::Plain(kHostile), kShown});
  cases.push_back({"Bold unstyled", cmdprompter::Bold(kHostile), kShown});
  {
    StyledStdout styled;
    cases.push_back({"Plain", cmdprompter::Plain(kHostile), kShown});
    cases.push_back({"Bold", cmdprompter::Bold(kHostile), "\x1b[1m" + kShown + "\x1b[0m"});
    cases.push_back({"Warning", cmdprompter::Warning(kHostile), "\x1b[33m" + kShown + "\x1b[0m"});
    cases.push_back({"WarningB", cmdprompter::WarningB(kHostile), "\x1b[1;33m" + kShown + "\x1b[0m"});
    cases.push_back({"Success", cmdprompter::Success(kHostile), "\x1b[32m" + kShown + "\x1b[0m"});
    cases.push_back({"Styled", cmdprompter::Styled(Style::Bold, "    - " + kHostile), "\x1b[1m    - " + kShown + "\x1b[0m"});
  }

  cases.push_back({"OpenBrowser", Written([](std::ostream& w) { (void)browser::OpenBrowser("console:" + kHostile, w); }),
                   "Error opening browser. Open the below URL in your browser:\nconsole:" + kShown + "\n"});
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.writer;
}

class OutsideTextInDir : public ::testing::Test {
 protected:
  testing::WorkingTempDir dir;
};

TEST_F(OutsideTextInDir, FileListsAndQuestionsShowItEscaped) {
  const std::string file = dir.At("sg" + kHostile + ".yaml");
  EXPECT_EQ(Written([&](std::ostream& w) { codemod::WriteFileList(w, "- ", {file, dir.At("supergraph.yaml")}); }),
            "- sg" + kShown + ".yaml\n- supergraph.yaml\n");

  // The naming warning's list and the questions drawn on a terminal.
  std::ostringstream out;
  testing::PtyTerminal pty;
  pty.Script({{"Ignore the files and continue?", "\r"}});
  auto ignore = codemod::ConfirmIgnoringBadlyNamedFiles(out, {file}, pty.term());
  pty.Finish();
  ASSERT_TRUE(ignore) << ignore.error().Message();
  EXPECT_NE(out.str().find("\n    - sg" + kShown + ".yaml\n"), std::string::npos) << out.str();

  testing::PtyTerminal question;
  question.Script({{"Update", "y\r"}});
  auto yes = cmdprompter::GetYesNoPromptWithDefault("Update " + kHostile + "?", false, question.term(),
                                                    cmdprompter::Style::WarningB);
  question.Finish();
  ASSERT_TRUE(yes) << yes.error().Message();
  EXPECT_TRUE(*yes);
  EXPECT_TRUE(question.Shows("? Update " + kShown + "? Yes")) << question.screen();
  for (const std::string& screen : {pty.screen(), question.screen()}) {
    for (const char* raw : {"\x1b]0;", "\x07", "\x1b[2J", "\u009b", "\u202e", "\u2028", "\nHINT forged"})
      EXPECT_EQ(screen.find(raw), std::string::npos) << ::testing::PrintToString(raw) << " in " << screen;
  }
}

}  // namespace
}  // namespace qox::commands::outside_text_test
