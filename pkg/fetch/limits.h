// The limits of downloads and of unpacking what was downloaded, from the
// settings (light: for the unpacker's headers).
#pragma once

#include <chrono>
#include <cstdint>

#include "pkg/errs/errs.h"

namespace qox::fetch {

inline constexpr const char* kMaxDownloadSizeVariable = "TRELVO_QOX_MAX_DOWNLOAD_SIZE";
inline constexpr const char* kStallTimeoutVariable = "TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT";
inline constexpr std::chrono::seconds kDefaultStallTimeout{60};
// The connection limit of PlainClient.
inline constexpr std::chrono::seconds kConnectTimeout{30};
// The most entries (files, directories, links, ...) an archive may hold.
inline constexpr uint64_t kMaxEntries = 100000;

struct Limits {
  // The largest download, and the most an archive's entries may add up to,
  // in bytes: TRELVO_QOX_MAX_DOWNLOAD_SIZE when set and not empty (a positive
  // number), else the built-in 512 MiB.
  uint64_t size = 0;
  // No byte for this long fails a transfer: TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT
  // (a positive number of seconds), else 60 s.
  std::chrono::seconds stall{0};
};

// The limits from the settings; a setting that is not a positive number is
// an error naming it.
Result<Limits> DownloadLimits();

}  // namespace qox::fetch
