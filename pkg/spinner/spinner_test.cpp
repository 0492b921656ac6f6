#include "pkg/spinner/spinner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

namespace qox::spinner::spinner_test {
namespace {

using namespace std::chrono_literals;

// An output stream that writes straight to a file descriptor.
class FdBuf final : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return 0;
    char c = static_cast<char>(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
      if (w <= 0) return done;
      done += w;
    }
    return done;
  }

 private:
  int fd_;
};

// Reads what is available on fd within the wait.
std::string ReadFor(int fd, std::chrono::milliseconds wait) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Keeps what is written, readable while the loop writes.
class SharedText final : public std::streambuf {
 public:
  std::string Text() const {
    std::lock_guard l(mu_);
    return text_;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return 0;
    char c = static_cast<char>(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard l(mu_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

TEST(Model, AdvancesOnItsOwnTicksAndWraps) {
  Model m = initialModel();
  ASSERT_EQ(m.frames.size(), 8u);
  EXPECT_EQ(m.frames[0], "\u28FE ");
  EXPECT_EQ(m.interval, 100ms);
  Msg tick = m.Init();
  for (int i = 0; i < 8; i++) m = m.Update(tick);
  EXPECT_EQ(m.frame, 0);
  m = m.Update(Msg{Msg::Kind::Tick, m.id + 1000});
  m = m.Update(Msg{});
  EXPECT_EQ(m.frame, 0);
  m = m.Update(tick);
  EXPECT_EQ(m.frame, 1);
  m.style.clear();
  EXPECT_EQ(m.View(), "\u28FD ");
  m.frame = 8;
  EXPECT_EQ(m.View(), "(error)");
}

TEST(TerminalSpinner, WithoutTerminalDrawsNothing) {
  std::ostringstream out;
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  TerminalSpinner s(out, ctx, false);
  s.Start();
  EXPECT_FALSE(s.Active());
  s.Stop();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(TerminalSpinner::RunningLoops(), 0);
}

TEST(TerminalSpinner, StartTwiceStopOnceLeavesNoLoop) {
  std::ostringstream out;
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  TerminalSpinner s(out, ctx, true);
  s.Start();
  s.Start();
  EXPECT_TRUE(s.Active());
  EXPECT_EQ(TerminalSpinner::RunningLoops(), 1);
  s.Stop();
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(TerminalSpinner::RunningLoops(), 0);
  s.Stop();  // idle: nothing happens
  // Started and stopped again any number of times.
  for (int i = 0; i < 20; i++) {
    s.Start();
    s.Stop();
    EXPECT_FALSE(s.Active());
  }
  EXPECT_EQ(TerminalSpinner::RunningLoops(), 0);
}

TEST(TerminalSpinner, CancelledRunContextEndsLoopQuietly) {
  std::ostringstream out;
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  std::atomic<int> crashes{0};
  TerminalSpinner s(out, ctx, true, [&](Err) { crashes++; });
  s.Start();
  cancel();
  for (int i = 0; i < 200 && s.Active(); i++) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(TerminalSpinner::RunningLoops(), 0);
  s.Stop();
  EXPECT_EQ(crashes.load(), 0);

  // The run is ending: a Start (after a child the interrupt ended) starts no
  // loop, which would draw a frame after the interrupt's line only to erase
  // it.
  const std::string drawn = out.str();
  s.Start();
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(TerminalSpinner::RunningLoops(), 0);
  s.Stop();
  EXPECT_EQ(out.str(), drawn);
}

// A terminal that takes no more writes (the window closed, the session
// dropped while its hang-up was ignored: writes fail with EIO) is no crash:
// the loop ends by itself, nothing reaches the crash channel, and what the
// run writes through the shared streams afterwards is dropped quietly.
TEST(TerminalSpinner, TerminalThatTakesNoWriteEndsTheLoopQuietly) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::close(master);  // the terminal is gone: the slave's writes fail with EIO
  FdBuf gone(slave);
  std::ostream lost(&gone);
  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  for (std::ostream* out : {&lost, static_cast<std::ostream*>(&bad)}) {
    std::mutex mu;
    std::vector<std::string> crashes;
    {
      std::ostream shared(out->rdbuf());
      TerminalSpinner s(*out, runctx::Background(), true, [&](Err e) {
        std::lock_guard l(mu);
        crashes.push_back(e.Message());
      });
      s.ShareTerminal(shared);
      s.Start();
      for (int i = 0; i < 400 && s.Active(); i++) std::this_thread::sleep_for(5ms);
      EXPECT_FALSE(s.Active());
      shared << "a line nobody sees\n" << std::flush;
      s.Start();
      for (int i = 0; i < 400 && s.Active(); i++) std::this_thread::sleep_for(5ms);
      s.Stop();
    }
    EXPECT_EQ(TerminalSpinner::RunningLoops(), 0);
    std::lock_guard l(mu);
    EXPECT_TRUE(crashes.empty()) << crashes.front();
  }
  ::close(slave);
}

TEST(TerminalSpinner, SharedStreamsNeverLandBehindAFrame) {
  const std::string erase = "\r\x1b[2K\x1b[?25h", redraw = "\x1b[?25l\r";
  SharedText term;
  std::ostream err(&term), out(&term);
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  {
    TerminalSpinner s(err, ctx, true);
    s.ShareTerminal(out);
    s.ShareTerminal(err);
    s.Start();
    for (int i = 0; i < 200 && term.Text().find("\x1b[K") == std::string::npos; i++) std::this_thread::sleep_for(5ms);

    // A line: the frame is erased before it and drawn again after it.
    err << "INF a log line\n";
    std::string text = term.Text();
    size_t at = text.find("INF a log line\n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at - erase.size(), erase.size()), erase) << text;
    EXPECT_EQ(text.substr(at + 15, redraw.size()), redraw) << text;

    // A line left open gets no frame until it is ended.
    out << "Proceed? [y/N] ";
    EXPECT_TRUE(term.Text().ends_with(erase + "Proceed? [y/N] ")) << term.Text();
    out << "y\n";
    text = term.Text();
    EXPECT_NE(text.find("Proceed? [y/N] y\n" + redraw), std::string::npos) << text;

    s.Stop();
    EXPECT_TRUE(term.Text().ends_with(erase)) << term.Text();
    out << "after\n";  // nothing of the spinner's any more
    EXPECT_TRUE(term.Text().ends_with(erase + "after\n")) << term.Text();
  }
  EXPECT_EQ(out.rdbuf(), &term);
  EXPECT_EQ(err.rdbuf(), &term);

  // Not on a terminal: the streams keep their own buffers.
  TerminalSpinner off(err, ctx, false);
  off.ShareTerminal(out);
  EXPECT_EQ(out.rdbuf(), &term);
}

TEST(TerminalSpinner, DrawsFramesOnTerminalAndClearsOnStop) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  FdBuf buf(slave);
  std::ostream out(&buf);
  auto [ctx, cancel] = runctx::WithCancel(runctx::Background());
  {
    TerminalSpinner s(out, ctx, isatty(slave) == 1);
    s.Start();
    std::string seen;
    for (int i = 0; i < 50 && seen.find("\u28FD ") == std::string::npos; i++) seen += ReadFor(master, 50ms);
    EXPECT_NE(seen.find("\u28FE "), std::string::npos) << seen;
    EXPECT_NE(seen.find("\u28FD "), std::string::npos) << seen;
    s.Stop();
    EXPECT_FALSE(s.Active());
    std::string rest = seen + ReadFor(master, 100ms);
    EXPECT_TRUE(rest.ends_with("\r\x1b[2K\x1b[?25h")) << rest;
  }
  close(slave);
  close(master);
}

}  // namespace
}  // namespace qox::spinner::spinner_test
