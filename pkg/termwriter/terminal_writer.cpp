#include "pkg/termwriter/terminal_writer.h"

namespace qox::termwriter {

namespace {
bool IsParam(char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

TerminalWriterAndTelemetryBuffer::TerminalWriterAndTelemetryBuffer(std::ostream& terminal)
    : terminalWriter_(terminal) {}

Result<size_t> TerminalWriterAndTelemetryBuffer::Write(std::string_view bytes) {
  terminalWriter_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  terminalWriter_.flush();
  if (!terminalWriter_) return Fail(NewError("write to terminal failed"));

  std::lock_guard lk(mu_);
  // Remove "ESC [ params letter" sequences; a sequence that is cut at the end
  // of this write is held back until the next one completes or breaks it.
  std::string in = pendingEscape_ + std::string(bytes);
  pendingEscape_.clear();
  std::string clean;
  clean.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    if (in[i] == '\x1b') {
      size_t j = i + 1;
      if (j == in.size()) {
        pendingEscape_ = in.substr(i);
        break;
      }
      if (in[j] == '[') {
        ++j;
        while (j < in.size() && IsParam(in[j])) ++j;
        if (j == in.size()) {
          pendingEscape_ = in.substr(i);
          break;
        }
        if (IsLetter(in[j])) {
          i = j + 1;
          continue;
        }
      }
    }
    clean += in[i++];
  }
  telemetryBuf_ += clean;
  if (telemetryBuf_.size() > kMaxKept) telemetryBuf_.erase(0, telemetryBuf_.size() - kMaxKept);
  return bytes.size();
}

std::string TerminalWriterAndTelemetryBuffer::GetTelemetryLog() const {
  std::lock_guard lk(mu_);
  return telemetryBuf_;
}

TerminalWriterAndTelemetryBuffer::Buf::int_type TerminalWriterAndTelemetryBuffer::Buf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  return owner_->Write(std::string_view(&c, 1)) ? ch : traits_type::eof();
}

std::streamsize TerminalWriterAndTelemetryBuffer::Buf::xsputn(const char* s, std::streamsize n) {
  return owner_->Write(std::string_view(s, static_cast<size_t>(n))) ? n : 0;
}

}  // namespace qox::termwriter
