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
  std::string_view fresh = clean;
  if (skipToLineEnd_) {
    const size_t nl = fresh.find('\n');
    if (nl == std::string_view::npos) return bytes.size();
    fresh.remove_prefix(nl + 1);
    skipToLineEnd_ = false;
  }
  raw_ += fresh;
  if (raw_.size() > kMaxRaw) {
    // Older lines go whole, so that what is kept starts at a line's start: a
    // secret (or its NAME=) is never kept in part, where redaction would no
    // longer find it. A line longer than the whole budget goes too, with
    // the rest of it still to come.
    const size_t nl = raw_.find('\n', raw_.size() - kMaxRaw);
    if (nl == std::string::npos) {
      raw_.clear();
      skipToLineEnd_ = true;
    } else {
      raw_.erase(0, nl + 1);
    }
  }
  return bytes.size();
}

redact::Redacted TerminalWriterAndTelemetryBuffer::GetTelemetryLog() const {
  std::string raw;
  {
    std::lock_guard lk(mu_);
    raw = raw_;
  }
  return KeepNewest(redact::RedactRaw(raw));
}

redact::Redacted KeepNewest(redact::Redacted text) {
  const std::string& kept = text.Text();
  const size_t max = TerminalWriterAndTelemetryBuffer::kMaxKept;
  if (kept.size() <= max) return text;
  size_t cut = kept.size() - max;
  while (cut < kept.size() && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) ++cut;  // a whole character
  return text.From(cut);
}

std::string TerminalWriterAndTelemetryBuffer::LastLine() const {
  std::lock_guard lk(mu_);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t end = raw_.size();
  while (end > 0 && blank(raw_[end - 1])) --end;
  if (end == 0) return "";
  size_t start = raw_.rfind('\n', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  while (start < end && blank(raw_[start])) ++start;
  return raw_.substr(start, end - start);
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
