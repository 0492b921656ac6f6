/*
 * Reports each step of a rename pass as one byte on a stream socket, whose descriptor number comes
 * from the environment. ReportCommits checks the descriptor and hooks TellParent into the commit
 * watching of fsutil. Every step then passes through TellCommitStep. gPlacedTold carries state
 * from one step of a pass to the next, so only the first file put in place in each pass is always
 * sent.
 */
#include "tools/pemrith/commit_reports.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::pemrith::tool {

namespace {

int gCommitFd = -1;
bool gPlacedTold = false;  // the pass's first file in place was told
#ifdef QOX_TEST_HOOKS
std::string gStallFile;
#endif

void Send(int fd, char byte) { (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }

// Whether qox has read every byte sent on fd.
bool AllRead(int fd) {
  int queued = 0;
  // A failed ioctl counts as not read, so later files of the pass are not told.
  return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
}

void TellParent(fsutil::CommitStep step) {
  TellCommitStep(gCommitFd, step);
#ifdef QOX_TEST_HOOKS
  if (step == fsutil::CommitStep::Begins && !gStallFile.empty()) {
    (void)fsutil::WriteFileAtomic(gStallFile, std::to_string(::getpid()));
    for (;;) ::pause();
  }
#endif
}

}  // namespace

void TellCommitStep(int fd, fsutil::CommitStep step) {
  switch (step) {
    case fsutil::CommitStep::Begins:
      // Reset for each pass, so that every pass tells its first file put in place.
      gPlacedTold = false;
      Send(fd, kCommitBegins);
      break;
    case fsutil::CommitStep::Renamed:
      // The first one tells qox that the files are no longer all old.
      if (gPlacedTold && !AllRead(fd)) break;
      gPlacedTold = true;
      Send(fd, kCommitGoesOn);
      break;
    case fsutil::CommitStep::Done:
      Send(fd, kCommitDone);
      break;
    case fsutil::CommitStep::Ends:
      Send(fd, kCommitEnds);
      break;
  }
}

void ReportCommits() {
  const char* value = std::getenv(kCommitFdEnv);
  if (!value) return;
  std::string_view text = value;
  int fd = -1;
  // The whole value must be a number, and descriptors 0 to 2 are refused.
  if (std::from_chars(text.data(), text.data() + text.size(), fd).ptr != text.data() + text.size() || fd < 3) return;
  int type = 0;
  socklen_t len = sizeof type;
  // Only a stream socket is used. It is then marked close-on-exec, so programs started later do
  // not inherit it.
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  gCommitFd = fd;
  fsutil::WatchCommits(TellParent);
}

#ifdef QOX_TEST_HOOKS
void detail::StallCommits() {
  if (const char* file = std::getenv("TRELVO_QOX_TEST_STALL_COMMIT")) gStallFile = file;
}
#endif

}  // namespace qox::pemrith::tool
