// Ending the process. Every way out of a run goes through Exit: the standard
// streams are flushed and the process ends at once, without running static
// destructors while a watcher thread may still be working.
#pragma once

namespace qox::process {

[[noreturn]] void Exit(int code);

}  // namespace qox::process
