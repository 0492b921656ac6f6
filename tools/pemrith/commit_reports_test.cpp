#include "tools/pemrith/commit_reports.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace qox::pemrith::tool::commit_reports_test {
namespace {

using fsutil::CommitStep;

// A socket pair: the tool's end and qox's, which reads what is there.
struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int Tool() const { return fds[1]; }
  std::string Read() const {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

// However many files a pass puts in place while qox reads nothing, the
// socket holds the pass's steps and one file put in place: its done and end
// are never dropped for want of room. Once qox has read, the next file is
// told again.
TEST(TellCommitStep, TheStepsThatMatterAreNeverDropped) {
  Pair p;
  TellCommitStep(p.Tool(), CommitStep::Begins);
  for (int i = 0; i < 10000; ++i) TellCommitStep(p.Tool(), CommitStep::Renamed);
  TellCommitStep(p.Tool(), CommitStep::Done);
  TellCommitStep(p.Tool(), CommitStep::Ends);
  EXPECT_EQ(p.Read(), "B.DE");

  TellCommitStep(p.Tool(), CommitStep::Begins);
  TellCommitStep(p.Tool(), CommitStep::Renamed);
  TellCommitStep(p.Tool(), CommitStep::Renamed);
  EXPECT_EQ(p.Read(), "B.");
  TellCommitStep(p.Tool(), CommitStep::Renamed);
  TellCommitStep(p.Tool(), CommitStep::Renamed);
  TellCommitStep(p.Tool(), CommitStep::Ends);  // a rename failed: no done
  EXPECT_EQ(p.Read(), ".E");
}

}  // namespace
}  // namespace qox::pemrith::tool::commit_reports_test
