// The project root and its version. A project is the directory tree whose
// root holds "trelvo.yaml"; commands find the root by searching upward.
// Everything here works on the operating system's file system and keeps no
// state.
#pragma once

#include <string>
#include <utility>

#include "pkg/errs/errs.h"
#include "pkg/types/trelvo/trelvo.h"

namespace qox::projectdir {

// Searches for fileName from start upward. start is a directory, or a path
// whose last element is fileName (then only that file is looked at). Returns
// the directory that holds the file, in clean form. A file found in a parent
// of start, whose file or directory belongs to another user (neither the
// current user nor root), ends the search with an error naming the path and
// its owner: a project in a shared directory may have been planted there.
Result<std::string> FileExistsInDirOrParentDirs(const std::string& fileName, const std::string& start);

// The absolute root of the project that start lies in, with the project's
// version checked. When only the version check fails, the root comes back
// together with that error (callers that tolerate it can use the root);
// otherwise a failure gives an empty root.
std::pair<std::string, Err> FindFullyQualifiedProjectDir(const std::string& start);

// Reads "trelvo.yaml" in projectDir.
Result<types::trelvo::ProjectConfig> ReadProjectConfig(const std::string& projectDir);

// None when the project file's version is "v3" (or version checks are off);
// otherwise the unsupported-version error for the project file.
Err VerifyProjectVersion(const std::string& projectDir);

// File helpers shared with the configuration readers (which read documents
// with utils::ReadDocument).

// Whether path exists (following links); an error only when the answer is
// unknown (for example access denied on a parent).
Result<bool> PathExists(const std::string& path);
// Go-style directory part: everything before the last "/", cleaned; "." when
// there is none.
std::string Dir(const std::string& path);

}  // namespace qox::projectdir
