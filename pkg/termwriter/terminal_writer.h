// A writer that passes a child process's output through to the terminal and
// keeps a copy without terminal escape sequences, for the usage event's
// "error-context" when the child fails. The copy is redacted whole before it
// is cut to its size, so that a secret is never sent half: what is kept raw
// starts at a line's start, and only the redacted text is cut.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/redact/redact.h"

namespace qox::termwriter {

class TerminalWriterAndTelemetryBuffer {
 public:
  // The copy keeps at most this many bytes: the newest output.
  static constexpr size_t kMaxKept = 64 * 1024;
  // The raw output held to be redacted: whole lines, the newest, at most
  // this many bytes (a longer line is dropped whole).
  static constexpr size_t kMaxRaw = 1024 * 1024;

  explicit TerminalWriterAndTelemetryBuffer(std::ostream& terminal);

  // Writes to the terminal; only bytes the terminal took are copied, with
  // escape sequences removed.
  Result<size_t> Write(std::string_view bytes);
  // The copy so far: the newest kMaxKept bytes of the redacted output
  // (redact::Redact, then KeepNewest).
  redact::Redacted GetTelemetryLog() const;
  // The last line of the output that holds more than blanks, trimmed, escapes
  // removed and not redacted: a value the child printed for us to use (a
  // container's id), which redaction could have changed. Never shown or sent.
  std::string LastLine() const;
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
  std::string raw_;            // the output kept, escapes removed, not yet redacted
  bool skipToLineEnd_ = false;  // the rest of a line too long to keep
  std::string pendingEscape_;  // an escape sequence cut between two writes
  Buf buf_{this};
  std::ostream stream_{&buf_};
};

// The newest TerminalWriterAndTelemetryBuffer::kMaxKept bytes of a redacted
// text, starting at a whole UTF-8 character: the one cut of the usage event's
// long texts, made after their redaction.
redact::Redacted KeepNewest(redact::Redacted text);

}  // namespace qox::termwriter
