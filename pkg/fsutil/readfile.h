// Reading a document whole. Every file that qox reads as a document (the
// project file, the context, configurations, env files, metadata, the global
// configuration, extra certificates) goes through ReadDocument, so that a
// link to a device or a huge file cannot make a run hang or use up memory.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

// The largest document read, in bytes: TRELVO_QOX_MAX_DOCUMENT_SIZE when set
// and not empty (a positive number of bytes), else the built-in 256 MiB.
Result<uint64_t> MaxDocumentSize();

// The whole content of the file at path, links followed. Only a regular file
// is read ("read PATH: not a regular file (character device)"; a directory
// gives "read PATH: is a directory"), and only up to MaxDocumentSize
// ("read PATH: larger than the document size limit of N bytes (...)"). A
// failure to open reads "open PATH: <reason>" as a PathError, so missing and
// forbidden files stay recognisable. Inside a StagedWriter::Scope, a file
// staged there reads as its staged content.
Result<std::string> ReadDocument(const std::string& path);

}  // namespace qox::fsutil
