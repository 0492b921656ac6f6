// The tool's side of the commit reports: what it tells qox on the socket
// that pemrith::kCommitFdEnv names as its rename pass begins, puts files in
// place, is done and ends, so that an ending run lets a commit under way
// finish rather than kill the tool in its middle, and the rest of qox's
// change follows only a whole commit.
#pragma once

#include "pkg/fsutil/staged.h"

namespace qox::pemrith::tool {

// Reports every later rename pass of the process on the descriptor that
// kCommitFdEnv names; nothing when it is unset or names no stream socket.
void ReportCommits();

// Sends step's byte on fd (kCommitBegins, kCommitGoesOn, kCommitDone,
// kCommitEnds). A file put in place is told after the first one of a pass
// only once qox has read every byte before it, so that the socket never
// fills and the steps that matter (done, ends) are never dropped. Never
// blocks and never raises SIGPIPE: a byte that finds the socket closed is
// dropped. Called on the committing thread only.
void TellCommitStep(int fd, fsutil::CommitStep step);

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: with TRELVO_QOX_TEST_STALL_COMMIT=FILE in the
// environment, a rename pass that begins writes the process id to FILE and
// stalls for good before its first rename, as on a disk that stopped
// answering: an interrupt, terminate or hang-up then waits for it, and only
// a KILL ends the tool.
void StallCommits();
}  // namespace detail
#endif

}  // namespace qox::pemrith::tool
