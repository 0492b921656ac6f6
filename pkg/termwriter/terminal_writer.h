// A writer that passes a child process's output through to the terminal and
// keeps a copy without terminal escape sequences, for the usage event's
// "error-context" when the child fails.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"

namespace qox::termwriter {

class TerminalWriterAndTelemetryBuffer {
 public:
  // The copy keeps at most this many bytes: the newest output.
  static constexpr size_t kMaxKept = 64 * 1024;

  explicit TerminalWriterAndTelemetryBuffer(std::ostream& terminal);

  // Writes to the terminal; only bytes the terminal took are copied, with
  // escape sequences removed.
  Result<size_t> Write(std::string_view bytes);
  // The copy so far.
  std::string GetTelemetryLog() const;
  // An output stream that writes through this object.
  std::ostream& Stream() { return stream_; }

 private:
  class Buf final : public std::streambuf {
   public:
    explicit Buf(TerminalWriterAndTelemetryBuffer* owner) : owner_(owner) {}

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    TerminalWriterAndTelemetryBuffer* owner_;
  };

  std::ostream& terminalWriter_;
  mutable std::mutex mu_;
  std::string telemetryBuf_;
  std::string pendingEscape_;  // an escape sequence cut between two writes
  Buf buf_{this};
  std::ostream stream_{&buf_};
};

}  // namespace qox::termwriter
