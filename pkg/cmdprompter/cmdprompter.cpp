#include "pkg/cmdprompter/cmdprompter.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "pkg/strutil/strutil.h"

namespace qox::cmdprompter {

Err ErrNotTerminal() {
  static const Err e = NewError("standard input is not a terminal");
  return e;
}
Err ErrInterrupt() {
  static const Err e = NewError("interrupt");
  return e;
}
Err ErrEOF() {
  static const Err e = NewError("EOF");
  return e;
}
Err ErrNoOptions() {
  static const Err e = NewError("please provide options to select from");
  return e;
}

namespace {

// What an open prompt has done to the terminal, for the way out to undo
// (EndDrawingLocked, LeaveLocked): the settings to put back while it holds the terminal in raw
// mode, and the output it hid the cursor on and left a line open on (text
// drawn without a line end), -1 for none. Prompts draw, and the way out
// undoes, under gTermMu, so that nothing is drawn after the way out.
std::timed_mutex gTermMu;
std::atomic<int> gRawFd{-1};
termios gSaved{};
std::atomic<int> gHiddenOn{-1};
std::atomic<int> gOpenOn{-1};

enum class Key { Char, Enter, Backspace, Up, Down, Interrupt, Eof, ClearLine, Other };

struct KeyPress {
  Key key = Key::Other;
  char ch = 0;
};

constexpr const char* kClearLine = "\r\x1b[2K";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

void WriteFd(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Whether the line is open once s is drawn on a line that was (open) or
// was not: visible text after s's last line end opens it; escape sequences
// and carriage returns put nothing on it.
bool LeavesLineOpen(std::string_view s, bool open) {
  if (size_t nl = s.rfind('\n'); nl != std::string_view::npos) {
    open = false;
    s.remove_prefix(nl + 1);
  }
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') continue;
    if (s[i] == '\x1b') {
      if (i + 1 < s.size() && s[i + 1] == '[') {
        for (i += 2; i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e); ++i) {
        }
      }
      continue;
    }
    return true;
  }
  return open;
}

// Notes what s, drawn on fd, did to the cursor and the line.
void NoteDrawn(int fd, std::string_view s) {
  size_t hide = s.rfind(kHideCursor), show = s.rfind(kShowCursor);
  if (hide != std::string_view::npos && (show == std::string_view::npos || hide > show)) gHiddenOn.store(fd);
  if (show != std::string_view::npos && (hide == std::string_view::npos || show > hide)) gHiddenOn.store(-1);
  gOpenOn.store(LeavesLineOpen(s, gOpenOn.load() == fd) ? fd : -1);
}

// The way out of a prompt: its line ended and the cursor shown
// (EndDrawingLocked), then its settings put back. Under gTermMu.
void EndDrawingLocked() {
  if (int fd = gOpenOn.exchange(-1); fd >= 0) WriteFd(fd, "\r\n");
  if (int fd = gHiddenOn.exchange(-1); fd >= 0) WriteFd(fd, kShowCursor);
}
void LeaveLocked() {
  EndDrawingLocked();
  if (int fd = gRawFd.exchange(-1); fd >= 0) ::tcsetattr(fd, TCSANOW, &gSaved);
}

// gTermMu, but not for long: a prompt stuck in a write (a terminal that
// takes nothing) does not hold up the way out.
std::unique_lock<std::timed_mutex> LockForTheWayOut() {
  return std::unique_lock(gTermMu, std::chrono::milliseconds(500));
}

// Ctrl-C at a prompt: the terminal, in raw mode, sends no signal, so the
// run is ended here as an interrupt signal ends it.
Err InterruptKey() {
  process::Interrupt();
  return ErrInterrupt();
}

// The input in raw mode for as long as the object lives.
class RawTerminal {
 public:
  explicit RawTerminal(const Terminal& t) : t_(t) {
    if (t_.out < 0) t_.out = ::isatty(2) || !::isatty(1) ? 2 : 1;
  }
  // A prompt that ends without its closing line (an error, an interrupt)
  // leaves the terminal as RestoreTerminal does.
  ~RawTerminal() {
    if (!raw_) return;
    std::lock_guard lock(gTermMu);
    LeaveLocked();
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  Err Open() {
    static std::once_flag hooked;
    std::call_once(hooked, [] { process::AtExit(RestoreTerminal); });
    std::lock_guard lock(gTermMu);
    // A run being ended asks nothing more.
    if (process::Interrupted()) return ErrInterrupt();
    if (!::isatty(t_.in) || ::tcgetattr(t_.in, &saved_) != 0) return ErrNotTerminal();
    termios raw = saved_;
    raw.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL | INLCR | BRKINT | INPCK | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    gSaved = saved_;
    gRawFd.store(t_.in);
    if (::tcsetattr(t_.in, TCSANOW, &raw) != 0) {
      gRawFd.store(-1);
      return ErrNotTerminal();
    }
    raw_ = true;
    return nullptr;
  }

  // Nothing is drawn once the run is being ended.
  void Write(std::string_view s) const {
    std::lock_guard lock(gTermMu);
    if (process::Interrupted()) return;
    WriteFd(t_.out, s);
    NoteDrawn(t_.out, s);
  }

  // A key typed while the run is being ended answers nothing.
  Result<KeyPress> ReadKey() {
    auto b = ReadByte(-1);
    if (!b) return Fail(b.error());
    if (process::Interrupted()) return Fail(ErrInterrupt());
    unsigned char c = static_cast<unsigned char>(*b);
    switch (c) {
      case 0x03: return KeyPress{Key::Interrupt};
      case 0x04: return KeyPress{Key::Eof};
      case '\r':
      case '\n': return KeyPress{Key::Enter};
      case 0x7f:
      case 0x08: return KeyPress{Key::Backspace};
      case 0x15: return KeyPress{Key::ClearLine};
      case 0x10: return KeyPress{Key::Up};    // Ctrl-P
      case 0x0e: return KeyPress{Key::Down};  // Ctrl-N
      case 0x1b: return ReadEscape();
      default:
        if (c >= 0x20) return KeyPress{Key::Char, static_cast<char>(c)};
        return KeyPress{Key::Other};
    }
  }

 private:
  // One byte, or -1 when waitMs (>= 0) passed without one; waitMs < 0
  // waits for ever.
  Result<int> ReadByte(int waitMs) {
    for (;;) {
      if (waitMs >= 0) {
        pollfd p{t_.in, POLLIN, 0};
        int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
      }
      unsigned char c = 0;
      ssize_t n = ::read(t_.in, &c, 1);
      if (n == 1) return c;
      if (n < 0 && errno == EINTR) continue;
      return Fail(ErrEOF());
    }
  }

  // ESC [ A / ESC O A and friends; anything else is ignored.
  Result<KeyPress> ReadEscape() {
    auto b1 = ReadByte(50);
    if (!b1) return Fail(b1.error());
    if (*b1 != '[' && *b1 != 'O') return KeyPress{Key::Other};
    // Parameters, then the final byte.
    for (;;) {
      auto b = ReadByte(50);
      if (!b) return Fail(b.error());
      if (*b < 0) return KeyPress{Key::Other};
      if (*b >= 0x40 && *b <= 0x7e) {
        if (*b == 'A') return KeyPress{Key::Up};
        if (*b == 'B') return KeyPress{Key::Down};
        return KeyPress{Key::Other};
      }
    }
  }

  Terminal t_;
  termios saved_{};
  bool raw_ = false;
};

void PopUtf8(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

// Reads one line of text, echoing it after the prompt text.
Result<std::string> ReadLine(RawTerminal& rt, const std::string& prompt) {
  std::string text;
  rt.Write(std::string(kClearLine) + prompt);
  for (;;) {
    auto k = rt.ReadKey();
    if (!k) return Fail(k.error());
    switch (k->key) {
      case Key::Interrupt: rt.Write("^C\r\n"); return Fail(InterruptKey());
      case Key::Eof:
        if (text.empty()) {
          rt.Write("\r\n");
          return Fail(ErrEOF());
        }
        break;
      case Key::Enter: return text;
      case Key::Backspace: PopUtf8(text); break;
      case Key::ClearLine: text.clear(); break;
      case Key::Char: text += k->ch; break;
      default: break;
    }
    rt.Write(std::string(kClearLine) + prompt + text);
  }
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

Result<bool> AskYesNo(const std::string& text, bool defaultYes, const Terminal& term, Style style) {
  RawTerminal rt(term);
  if (Err err = rt.Open()) return Fail(err);
  const std::string question = Styled(style, text);
  const std::string prompt = "? " + question + (defaultYes ? " (Y/n) " : " (y/N) ");
  for (;;) {
    auto line = ReadLine(rt, prompt);
    if (!line) return Fail(line.error());
    std::string answer = strutil::Lower(Trim(*line));
    std::optional<bool> yes;
    if (answer.empty()) yes = defaultYes;
    if (answer == "y" || answer == "yes") yes = true;
    if (answer == "n" || answer == "no") yes = false;
    if (yes) {
      rt.Write(std::string(kClearLine) + "? " + question + " " + (*yes ? "Yes" : "No") + "\r\n");
      return *yes;
    }
    rt.Write(Sprintf("\r\nSorry, your reply was invalid: %q is not a valid answer, please try again.\r\n", *line));
  }
}

Result<std::string> AskInput(const std::string& message, const std::string* defaultText, const Terminal& term) {
  RawTerminal rt(term);
  if (Err err = rt.Open()) return Fail(err);
  // The message and the default may come from outside (a package's texts):
  // their control characters are shown, not obeyed.
  const std::string shown = strutil::PrintableLine(message);
  std::string prompt =
      "? " + shown + (defaultText && !defaultText->empty() ? " (" + strutil::PrintableLine(*defaultText) + ")" : "") + ": ";
  auto line = ReadLine(rt, prompt);
  if (!line) return Fail(line.error());
  std::string answer = *line;
  if (answer.empty() && defaultText) answer = *defaultText;
  rt.Write(std::string(kClearLine) + "? " + shown + ": " + strutil::PrintableLine(answer) + "\r\n");
  return answer;
}

constexpr size_t kPageSize = 7;

}  // namespace

void EndPromptDrawing() {
  auto lock = LockForTheWayOut();
  EndDrawingLocked();
}

void RestoreTerminal() {
  auto lock = LockForTheWayOut();
  LeaveLocked();
}

namespace detail {

Result<size_t> Select(const std::string& message, const std::vector<std::string>& options, const Terminal& term) {
  if (options.empty()) return Fail(ErrNoOptions());
  RawTerminal rt(term);
  if (Err err = rt.Open()) return Fail(err);

  // Options may come from outside (a hub's list, a compose file's services):
  // their control characters are shown, not obeyed. The chosen option is
  // returned as it is.
  const std::string shownMessage = strutil::PrintableLine(message);
  size_t cursor = 0, top = 0, drawn = 0;
  auto draw = [&] {
    std::string s;
    if (drawn > 0) s += Sprintf("\x1b[%dA", static_cast<int>(drawn));
    s += "\r\x1b[J";
    s += "? " + shownMessage + " [Use arrows to move, enter to select]\r\n";
    if (cursor < top) top = cursor;
    if (cursor >= top + kPageSize) top = cursor - kPageSize + 1;
    size_t end = std::min(options.size(), top + kPageSize);
    for (size_t i = top; i < end; ++i) s += (i == cursor ? "> " : "  ") + strutil::PrintableLine(options[i]) + "\r\n";
    drawn = 1 + (end - top);
    rt.Write(s);
  };
  auto finish = [&](const std::string& shown) {
    rt.Write(Sprintf("\x1b[%dA\r\x1b[J", static_cast<int>(drawn)) + "? " + shownMessage + ": " +
             strutil::PrintableLine(shown) + "\r\n" + std::string(kShowCursor));
  };

  rt.Write(kHideCursor);
  draw();
  for (;;) {
    auto k = rt.ReadKey();
    if (!k) {
      finish("");
      return Fail(k.error());
    }
    switch (k->key) {
      case Key::Interrupt: finish("^C"); return Fail(InterruptKey());
      case Key::Eof: finish(""); return Fail(ErrEOF());
      case Key::Enter: finish(options[cursor]); return cursor;
      case Key::Up: cursor = cursor == 0 ? options.size() - 1 : cursor - 1; break;
      case Key::Down: cursor = cursor + 1 == options.size() ? 0 : cursor + 1; break;
      case Key::Char:
        if (k->ch == 'k') cursor = cursor == 0 ? options.size() - 1 : cursor - 1;
        if (k->ch == 'j') cursor = cursor + 1 == options.size() ? 0 : cursor + 1;
        break;
      default: break;
    }
    draw();
  }
}

}  // namespace detail

Result<bool> GetYesNoPromptWithDefault(const std::string& question, bool defaultYes, const Terminal& term,
                                       Style style) {
  auto r = AskYesNo(question, defaultYes, term, style);
  if (!r) return Fail(interror::E("util.GetYesNoPromptWithDefault", r.error()));
  return r;
}

Result<bool> GetYesNoPrompt(const std::string& question, const Terminal& term) {
  return GetYesNoPromptWithDefault(question, true, term);
}

Result<std::string> GetSelectPrompt(const std::string& message, const std::vector<std::string>& options,
                                    const Terminal& term) {
  auto r = detail::Select(message, options, term);
  if (!r) return Fail(interror::E("util.GetSelectPrompt", r.error()));
  return options[*r];
}

Result<std::string> GetInputPrompt(const std::string& message, const Terminal& term) {
  auto r = AskInput(message, nullptr, term);
  if (!r) return Fail(interror::E("util.GetInputPrompt", r.error()));
  return r;
}

Result<std::string> GetInputPromptWithDefault(const std::string& message, const std::string& defaultText,
                                              const Terminal& term) {
  auto r = AskInput(message, &defaultText, term);
  if (!r) return Fail(interror::E("util.GetInputPromptWithDefault", r.error()));
  return r;
}

Err ConfirmDelete(bool noPrompt, const std::string& kind, const std::string& name, const std::string& question,
                  const Terminal& term) {
  if (noPrompt) return nullptr;
  auto yes = GetYesNoPrompt(question, term);
  if (!yes) return yes.error();
  if (!*yes) return Errorf("Operation cancelled. %s %q was not deleted.", kind, name);
  return nullptr;
}

Err ConfirmDeleteResource(bool noPrompt, const std::string& kind, const std::string& name, const Terminal& term) {
  return ConfirmDelete(noPrompt, kind, name,
                       Sprintf("Are you sure that you want to delete the %s %q? This action is irreversible.", kind,
                               name),
                       term);
}

Err ConfirmDeleteResourceOnProject(bool noPrompt, const std::string& kind, const std::string& name,
                                   const std::string& project, const Terminal& term) {
  return ConfirmDelete(
      noPrompt, kind, name,
      Sprintf("Are you sure that you want to delete the %s %q from Project %q? This action is irreversible.", kind,
              name, project),
      term);
}

Result<bool> ConfirmSupergraphConfig(const std::string& path, const std::string& target, bool fromContext,
                                     const log::Logger& logger, const Terminal& term) {
  bool hasLocal = path.find("local") != std::string::npos;
  bool hasCloud = path.find("cloud") != std::string::npos;
  if (!((target == "cloud" && hasLocal) || (target == "local" && hasCloud))) return true;

  std::string rel = fsutil::RelativeToWorkingDir(path);
  std::string warning = hasLocal ? Sprintf("The Supergraph config file %q seems to be for local development.", rel)
                                 : Sprintf("The Supergraph config file %q seems to be for building on cloud.", rel);
  if (fromContext) warning += Sprintf(" HINT: Use \"--%s\" flag to specify a different context.", "context");
  logger.Warn().Msg(warning);

  auto yes = GetYesNoPromptWithDefault(Sprintf("Continue with Supergraph config file %q?", rel), true, term);
  if (!yes) return Fail(Errorf("prompt error: %w", yes.error()));
  return *yes;
}

namespace {

bool StylesOn() {
  const char* noColor = std::getenv("NO_COLOR");
  return ::isatty(1) && !(noColor && *noColor);
}

// The terminal's code of a style; nullptr for none.
const char* StyleCode(Style style) {
  switch (style) {
    case Style::Plain: return nullptr;
    case Style::Bold: return "1";
    case Style::Warning: return "33";
    case Style::WarningB: return "1;33";
    case Style::Success: return "32";
  }
  return nullptr;
}

}  // namespace

std::string Styled(Style style, std::string_view text) {
  std::string shown = strutil::PrintableLine(text);
  const char* code = StyleCode(style);
  if (!code || !StylesOn()) return shown;
  return std::string("\x1b[") + code + "m" + shown + "\x1b[0m";
}

std::string Plain(std::string_view text) { return Styled(Style::Plain, text); }
std::string Bold(const std::string& text) { return Styled(Style::Bold, text); }
std::string Warning(const std::string& text) { return Styled(Style::Warning, text); }
std::string WarningB(const std::string& text) { return Styled(Style::WarningB, text); }
std::string Success(const std::string& text) { return Styled(Style::Success, text); }

}  // namespace qox::cmdprompter
