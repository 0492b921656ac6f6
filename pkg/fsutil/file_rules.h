// What every rewrite of a user's file checks and applies, shared by the
// rewrite of one file (atomicfile.h) and that of several (staged.h).
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>

namespace qox::fsutil {

// The process umask, read without changing it (umask(2) can only be read by
// setting it, which would race with other threads creating files).
mode_t CurrentUmask();

// Whether we may change the existing file target (st its stat): 0, or the
// errno to report. The rename would replace a file we cannot write, so its
// permission bits are checked first. Root passes every access(2) check; for
// root the bits count as they would for its own files, and a file of another
// user is refused.
int CheckWritable(const std::string& target, const struct stat& st);

// Removes the regular files of ours in dir named prefix and six more
// characters (the temporary names of a write) that are older than maxAge
// seconds, but those that keep (given "dir/name") holds on to.
void RemoveStaleFiles(const std::string& dir, const std::string& prefix, time_t maxAge,
                      const std::function<bool(const std::string&)>& keep = {});

// Gives the complete file tmp the name target: a free name is taken in one
// step and the file noted as one this run made (NoteCreated); an existing
// file is replaced (rename). 0, or the errno of the failure; tmp is gone
// either way.
int PutInPlace(const std::string& tmp, const std::string& target);

// Gives the complete file tmp the name target only while that name is free
// (link(2) refuses one that exists, whatever appeared there since the caller
// looked) and notes it as one this run made, as written. 0, with tmp gone,
// or the errno of the failure, with tmp left.
int LinkNew(const std::string& tmp, const std::string& target);

}  // namespace qox::fsutil
