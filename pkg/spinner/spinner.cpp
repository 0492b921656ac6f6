#include "pkg/spinner/spinner.h"

#include <cstdlib>
#include <exception>

#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::spinner {

namespace {
#ifdef QOX_TEST_HOOKS
std::atomic<int> gRunningLoops{0};
#endif
// Test builds count the loops that run (TerminalSpinner::RunningLoops).
void CountLoops([[maybe_unused]] int delta) {
#ifdef QOX_TEST_HOOKS
  gRunningLoops.fetch_add(delta);
#endif
}
std::atomic<int> gNextID{1};

constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kClearLine = "\r\x1b[2K";
constexpr const char* kReset = "\x1b[0m";
}  // namespace

Model Model::Update(const Msg& msg) const {
  Model next = *this;
  if (msg.kind == Msg::Kind::Tick && msg.id == id && !frames.empty()) {
    next.frame = (frame + 1) % static_cast<int>(frames.size());
  }
  return next;
}

std::string Model::View() const {
  if (frame < 0 || frame >= static_cast<int>(frames.size())) return "(error)";
  if (style.empty()) return frames[frame];
  return style + frames[frame] + kReset;
}

Model initialModel() {
  Model m;
  m.frames = {"\u28FE ", "\u28FD ", "\u28FB ", "\u28BF ", "\u287F ", "\u28DF ", "\u28EF ", "\u28F7 "};
  m.interval = std::chrono::milliseconds(100);
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor == nullptr || *noColor == '\0') m.style = "\x1b[38;5;205m";
  m.id = gNextID.fetch_add(1);
  return m;
}

// The terminal line as the spinner and the shared streams see it. Frames are
// drawn straight on the spinner's own buffer; everything else arrives through
// SharedBuf. All of it under mu, so that a frame and a write never mix.
struct TerminalSpinner::Line {
  std::mutex mu;
  std::ostream draw;     // over the buffer the spinner was given
  std::string frame;     // the frame to show while a loop runs; empty otherwise
  bool shown = false;    // a frame is on the line (and the cursor hidden)
  bool atStart = true;   // the last byte written to the terminal ended a line

  explicit Line(std::ostream& out) : draw(out.rdbuf()) { draw.setstate(out.rdstate()); }

  bool PutLocked(const std::string& text) {
    draw << text;
    draw.flush();
    if (draw) return true;
    draw.clear();
    return false;
  }
  // Shows the frame when there is one and nothing is left open on the line.
  bool ShowLocked() {
    if (frame.empty() || !atStart) return true;
    bool ok = PutLocked(std::string(shown ? "" : kHideCursor) + "\r" + frame + "\x1b[K");
    shown = true;
    return ok;
  }
  bool EraseLocked() {
    if (!shown) return true;
    shown = false;
    return PutLocked(std::string(kClearLine) + kShowCursor);
  }
  // The loop's frame: shown now when the line allows it.
  bool Show(std::string text) {
    std::lock_guard lock(mu);
    frame = std::move(text);
    return ShowLocked();
  }
  // The loop ends: its frame goes.
  bool Clear() {
    std::lock_guard lock(mu);
    frame.clear();
    return EraseLocked();
  }
};

// A stream's buffer while it shares the terminal with the spinner: each write
// goes to the stream's own buffer between erasing and redrawing the frame.
class TerminalSpinner::SharedBuf final : public std::streambuf {
 public:
  SharedBuf(std::shared_ptr<Line> line, std::streambuf* dest) : line_(std::move(line)), dest_(dest) {}
  std::streambuf* Dest() const { return dest_; }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(ch) : traits_type::eof();
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0) return 0;
    std::lock_guard lock(line_->mu);
    // The frame is erased and drawn again even when the run's stream drops
    // the text between (after an interrupt): the line stays as it shows.
    {
      process::KeptAfterInterrupt frame;
      line_->EraseLocked();
    }
    std::streamsize done = dest_->sputn(s, n);
    dest_->pubsync();  // on the terminal before a frame follows it
    if (done > 0) line_->atStart = s[done - 1] == '\n';
    process::KeptAfterInterrupt frame;
    line_->ShowLocked();
    return done;
  }
  int sync() override {
    std::lock_guard lock(line_->mu);
    return dest_->pubsync();
  }

 private:
  std::shared_ptr<Line> line_;
  std::streambuf* dest_;
};

// One run of the loop. The quit message and the cancellation of the run
// context both wake the loop at once.
struct TerminalSpinner::Program {
  std::shared_ptr<Line> line;
  runctx::Context ctx;
  std::function<void(Err)> onCrash;
  std::mutex mu;
  std::condition_variable cv;
  bool quit = false;       // guarded by mu
  bool cancelled = false;  // guarded by mu
  std::atomic<bool> ended{false};
  std::thread thread;
};

TerminalSpinner::TerminalSpinner(std::ostream& out, runctx::Context ctx, bool isTerminal,
                                 std::function<void(Err)> onCrash)
    : line_(std::make_shared<Line>(out)),
      ctx_(std::move(ctx)),
      isTerminal_(isTerminal),
      onCrash_(std::move(onCrash)) {}

TerminalSpinner::~TerminalSpinner() {
  Stop();
  for (auto it = shared_.rbegin(); it != shared_.rend(); ++it) it->first->rdbuf(it->second->Dest());
}

void TerminalSpinner::ShareTerminal(std::ostream& stream) {
  if (!isTerminal_) return;
  std::unique_lock lock(mu_);
  auto buf = std::make_unique<SharedBuf>(line_, stream.rdbuf());
  stream.rdbuf(buf.get());
  shared_.emplace_back(&stream, std::move(buf));
}

#ifdef QOX_TEST_HOOKS
int TerminalSpinner::RunningLoops() { return gRunningLoops.load(); }
#endif

bool TerminalSpinner::Active() const {
  std::shared_lock lock(mu_);
  return program_ != nullptr && !program_->ended.load();
}

void TerminalSpinner::Run(std::shared_ptr<Program> p) {
  struct Done {
    Program* p;
    ~Done() {
      p->ended.store(true);
      CountLoops(-1);
    }
  } done{p.get()};
  // Its frames and their erasing pass the run's streams after an interrupt
  // too: the interrupt's line must not land behind a frame left drawn.
  process::KeptAfterInterrupt kept;

  Err failure;
  std::weak_ptr<Program> weak = p;
  uint64_t onCancel = p->ctx.OnCancel([weak] {
    if (auto q = weak.lock()) {
      {
        std::lock_guard lock(q->mu);
        q->cancelled = true;
      }
      q->cv.notify_all();
    }
  });
  try {
    // A frame the terminal does not take (it is gone: a closed window, a
    // dropped session whose hang-up the user chose to ignore) ends the loop
    // quietly: the run goes on without its frames. Only a fault of the loop
    // itself is handed to onCrash.
    Line& line = *p->line;
    Model m = initialModel();
    Msg pending = m.Init();
    auto due = std::chrono::steady_clock::now() + m.interval;
    if (line.Show(m.View())) {
      for (;;) {
        {
          std::unique_lock lock(p->mu);
          p->cv.wait_until(lock, due, [&] { return p->quit || p->cancelled; });
          if (p->quit || p->cancelled || p->ctx.Done()) break;
        }
        if (std::chrono::steady_clock::now() < due) continue;
        m = m.Update(pending);
        due += m.interval;
        if (!line.Show(m.View())) break;
      }
    }
    line.Clear();
  } catch (const std::exception& e) {
    failure = NewError(e.what());
  } catch (...) {
    failure = NewError("unknown failure");
  }
  p->ctx.RemoveOnCancel(onCancel);
  if (failure && p->onCrash) p->onCrash(Errorf("spinner error: %w", failure));
}

void TerminalSpinner::Start() {
  // Once the run is ending (interrupted, its context cancelled), a loop
  // would only draw a frame after the interrupt's line and erase it.
  if (!isTerminal_ || Active() || ctx_.Done() || process::Interrupted()) return;
  std::unique_lock lock(mu_);
  if (program_ != nullptr) {
    if (!program_->ended.load()) return;
    // The loop ended by itself (its terminal took no more writes): replace it.
    if (program_->thread.joinable()) program_->thread.join();
    program_.reset();
  }
  auto p = std::make_shared<Program>();
  p->line = line_;
  p->ctx = ctx_;
  p->onCrash = onCrash_;
  CountLoops(1);
  try {
    // The thread is handed its own program, so a Stop that comes first still
    // finds the loop it must end.
    p->thread = std::thread(&TerminalSpinner::Run, p);
  } catch (const std::exception& e) {
    CountLoops(-1);
    if (onCrash_) onCrash_(Errorf("spinner error: %w", NewError(e.what())));
    return;
  }
  program_ = std::move(p);
}

void TerminalSpinner::Stop() {
  std::unique_lock lock(mu_);
  if (program_ == nullptr) return;
  std::shared_ptr<Program> p = std::move(program_);
  program_.reset();
  {
    std::lock_guard plock(p->mu);
    p->quit = true;
  }
  p->cv.notify_all();
  // The loop wakes at once, clears its line and ends; waiting for it keeps a
  // late frame from landing after the caller's next line.
  if (p->thread.joinable()) {
    if (p->thread.get_id() == std::this_thread::get_id()) {
      p->thread.detach();
    } else {
      p->thread.join();
    }
  }
}

}  // namespace qox::spinner
