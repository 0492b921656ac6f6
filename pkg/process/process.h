// Ending the process. Every way out of a run goes through Exit: the standard
// streams are flushed and the process ends at once, without running static
// destructors while a watcher thread may still be working.
//
// An interrupt or terminate signal wins over every other ending: once one has
// arrived (or is waiting to be taken), Exit from any thread but the signal
// watcher waits for the watcher to end the process.
#pragma once

namespace qox::process {

[[noreturn]] void Exit(int code);

// Registers fn to run when the process ends through Exit, on every way out
// (the normal end, an error, a plugin's end, the signal watcher), once, in
// the order registered, before the streams are flushed. A hook must be quick
// and must not call Exit. At most a few hooks: registrations beyond a small
// fixed number are ignored.
void AtExit(void (*fn)());

// The signal watcher: marks its thread and the arrival of a signal.
void BecomeSignalWatcher();
void MarkInterrupted();
// A signal has arrived or is pending.
bool Interrupted();

}  // namespace qox::process
