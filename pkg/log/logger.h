// The run's logger: the human-readable console form when standard output is
// a console, JSON lines otherwise, written to the given stream (standard
// error for the tool).
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>

#include "pkg/log/log.h"

namespace qox::log {

// Log lines written to a stream, one whole line per write, flushed.
class OstreamSink final : public log::Sink {
 public:
  explicit OstreamSink(std::ostream& out) : out_(out) {}
  void Write(std::string_view line) override;

 private:
  std::mutex mu_;
  std::ostream& out_;
};

// A logger on w (output discarded when w is null) in the console form when
// console is set (coloured unless noColor or NO_COLOR), JSON lines otherwise.
// Every level passes; the caller sets the level it wants.
log::Logger GetLogger(bool console, bool noColor, std::ostream* w);

}  // namespace qox::log
