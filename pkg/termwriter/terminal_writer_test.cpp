#include "pkg/termwriter/terminal_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qox::termwriter {
namespace {

TEST(TerminalWriterAndTelemetryBuffer, StripsEscapesFromCopyOnly) {
  std::ostringstream term;
  TerminalWriterAndTelemetryBuffer w(term);
  std::string colored = "build \x1b[31mfailed\x1b[0m\n";
  ASSERT_TRUE(w.Write(colored));
  EXPECT_EQ(term.str(), colored);
  EXPECT_EQ(w.GetTelemetryLog(), "build failed\n");
}

TEST(TerminalWriterAndTelemetryBuffer, EscapeSplitAcrossWritesAndStream) {
  std::ostringstream term;
  TerminalWriterAndTelemetryBuffer w(term);
  w.Stream() << "a\x1b[1;3" << std::flush;
  w.Stream() << "2mb\x1b[?25l" << "c";
  EXPECT_EQ(w.GetTelemetryLog(), "abc");
  EXPECT_EQ(term.str(), "a\x1b[1;32mb\x1b[?25lc");
}

TEST(TerminalWriterAndTelemetryBuffer, CopyKeepsNewestBytes) {
  std::ostringstream term;
  TerminalWriterAndTelemetryBuffer w(term);
  std::string chunk(40 * 1024, 'x');
  ASSERT_TRUE(w.Write(chunk));
  ASSERT_TRUE(w.Write(std::string(40 * 1024, 'y')));
  std::string kept = w.GetTelemetryLog();
  EXPECT_EQ(kept.size(), TerminalWriterAndTelemetryBuffer::kMaxKept);
  EXPECT_EQ(kept.back(), 'y');
  EXPECT_EQ(term.str().size(), 80u * 1024);
}

TEST(TerminalWriterAndTelemetryBuffer, FailedTerminalWriteIsNotCopied) {
  std::ostringstream term;
  term.setstate(std::ios::badbit);
  TerminalWriterAndTelemetryBuffer w(term);
  EXPECT_FALSE(w.Write("lost"));
  EXPECT_EQ(w.GetTelemetryLog(), "");
}

}  // namespace
}  // namespace qox::termwriter
