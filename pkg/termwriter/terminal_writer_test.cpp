#include "pkg/termwriter/terminal_writer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/redact/redact.h"

namespace qox::termwriter::terminal_writer_test {
namespace {

TEST(TerminalWriterAndTelemetryBuffer, StripsEscapesFromCopyOnly) {
  std::ostringstream term;
  TerminalWriterAndTelemetryBuffer w(term);
  std::string colored = "build \x1b[31mfailed\x1b[0m\n";
  ASSERT_TRUE(w.Write(colored));
  EXPECT_EQ(term.str(), colored);
  EXPECT_EQ(w.GetTelemetryLog().Text(), "build failed\n");
}

TEST(TerminalWriterAndTelemetryBuffer, EscapeSplitAcrossWritesAndStream) {
  std::ostringstream term;
  TerminalWriterAndTelemetryBuffer w(term);
  w.Stream() << "a\x1b[1;3" << std::flush;
  w.Stream() << "2mb\x1b[?25l" << "c";
  EXPECT_EQ(w.GetTelemetryLog().Text(), "abc");
  EXPECT_EQ(term.str(), "a\x1b[1;32mb\x1b[?25lc");
}

// The last line is read from the output as the child wrote it: trimmed,
// escapes removed, never redacted.
TEST(TerminalWriterAndTelemetryBuffer, LastLineIsTheRawOutputs) {
  redact::RegisterSecret("ffee00c0ff");
  struct Case {
    std::string output, want;
  };
  for (const Case& c : {Case{"Building\n  c0ffee00c0ffee00  \n\n", "c0ffee00c0ffee00"},
                        Case{"step 1\n\x1b[32mcid-1\x1b[0m", "cid-1"}, Case{"only", "only"}, Case{" \n \n", ""},
                        Case{"", ""}}) {
    SCOPED_TRACE(c.output);
    std::ostringstream term;
    TerminalWriterAndTelemetryBuffer w(term);
    ASSERT_TRUE(w.Write(c.output));
    EXPECT_EQ(w.LastLine(), c.want);
  }
}

TEST(TerminalWriterAndTelemetryBuffer, CopyKeepsNewestBytes) {
  std::ostringstream term;
  TerminalWriterAndTelemetryBuffer w(term);
  std::string chunk(40 * 1024, 'x');
  ASSERT_TRUE(w.Write(chunk));
  ASSERT_TRUE(w.Write(std::string(40 * 1024, 'y')));
  std::string kept = w.GetTelemetryLog().Text();
  EXPECT_EQ(kept.size(), TerminalWriterAndTelemetryBuffer::kMaxKept);
  EXPECT_EQ(kept.back(), 'y');
  EXPECT_EQ(term.str().size(), 80u * 1024);
}

// The copy is redacted before it is cut: a secret that the cut at 64 KiB
// would split sends no part of itself, whether it is registered or found by
// its name, and a line longer than all that is kept raw goes whole.
TEST(TerminalWriterAndTelemetryBuffer, SecretsAreHiddenBeforeTheCut) {
  redact::RegisterSecret("kavrel-registered-TailA1");
  for (const std::string line : {"secret: kavrel-registered-TailA1\n", "GITHUB_TOKEN=unregistered-TailB2\n"}) {
    std::ostringstream term;
    TerminalWriterAndTelemetryBuffer w(term);
    ASSERT_TRUE(w.Write("start\n" + line));
    // The newest 64 KiB begin eight bytes before the end of the line.
    ASSERT_TRUE(w.Write(std::string(TerminalWriterAndTelemetryBuffer::kMaxKept - 8, '.')));
    const std::string kept = w.GetTelemetryLog().Text();
    EXPECT_EQ(kept.size(), TerminalWriterAndTelemetryBuffer::kMaxKept);
    EXPECT_EQ(kept.find("Tail"), std::string::npos) << kept.substr(0, 40);
    EXPECT_EQ(kept.find("A1"), std::string::npos) << kept.substr(0, 40);
    EXPECT_EQ(kept.find("B2"), std::string::npos) << kept.substr(0, 40);
  }
  std::ostringstream term;
  TerminalWriterAndTelemetryBuffer w(term);
  ASSERT_TRUE(w.Write("GITHUB_TOKEN=unregistered-TailC3"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(w.Write(std::string(TerminalWriterAndTelemetryBuffer::kMaxRaw / 16, 'x')));
  ASSERT_TRUE(w.Write("xx\nnext line\n"));
  EXPECT_EQ(w.GetTelemetryLog().Text(), "next line\n");
}

// The one cut of the event's long texts keeps the newest kMaxKept bytes and
// starts at a whole character.
TEST(KeepNewest, KeepsTheEndFromAWholeCharacter) {
  const size_t max = TerminalWriterAndTelemetryBuffer::kMaxKept;
  struct Case {
    std::string text, want;
  };
  const std::string tail(max - 1, 'z');
  for (const Case& c : {Case{"short", "short"}, Case{std::string(max, 'a'), std::string(max, 'a')},
                        Case{"head" + std::string(max, 'b'), std::string(max, 'b')},
                        // The cut falls inside "é" (two bytes): the character goes whole.
                        Case{"x\xc3\xa9" + tail, tail}, Case{"a\xc3\xa9" + tail.substr(1), "\xc3\xa9" + tail.substr(1)}}) {
    EXPECT_EQ(KeepNewest(redact::RedactRaw(c.text)).Text(), c.want) << c.text.substr(0, 8);
  }
}

TEST(TerminalWriterAndTelemetryBuffer, FailedTerminalWriteIsNotCopied) {
  std::ostringstream term;
  term.setstate(std::ios::badbit);
  TerminalWriterAndTelemetryBuffer w(term);
  EXPECT_FALSE(w.Write("lost"));
  EXPECT_EQ(w.GetTelemetryLog().Text(), "");
}

}  // namespace
}  // namespace qox::termwriter::terminal_writer_test
