#include "pkg/spinner/spinner.h"

#include <cstdlib>
#include <exception>

#include "pkg/gofmt/gofmt.h"

namespace qox::spinner {

namespace {
std::atomic<int> gRunningLoops{0};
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

// One run of the loop. The quit message and the cancellation of the run
// context both wake the loop at once.
struct TerminalSpinner::Program {
  std::ostream* out = nullptr;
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
    : out_(out), ctx_(std::move(ctx)), isTerminal_(isTerminal), onCrash_(std::move(onCrash)) {}

TerminalSpinner::~TerminalSpinner() { Stop(); }

int TerminalSpinner::RunningLoops() { return gRunningLoops.load(); }

bool TerminalSpinner::Active() const {
  std::shared_lock lock(mu_);
  return program_ != nullptr && !program_->ended.load();
}

void TerminalSpinner::Run(std::shared_ptr<Program> p) {
  struct Done {
    Program* p;
    ~Done() {
      p->ended.store(true);
      gRunningLoops.fetch_sub(1);
    }
  } done{p.get()};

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
    std::ostream& out = *p->out;
    auto draw = [&](const std::string& text) -> bool {
      out << text;
      out.flush();
      if (out) return true;
      out.clear();
      failure = NewError("write to terminal failed");
      return false;
    };
    Model m = initialModel();
    Msg pending = m.Init();
    auto due = std::chrono::steady_clock::now() + m.interval;
    if (draw(std::string(kHideCursor) + "\r" + m.View() + "\x1b[K")) {
      for (;;) {
        {
          std::unique_lock lock(p->mu);
          p->cv.wait_until(lock, due, [&] { return p->quit || p->cancelled; });
          if (p->quit || p->cancelled || p->ctx.Done()) break;
        }
        if (std::chrono::steady_clock::now() < due) continue;
        m = m.Update(pending);
        due += m.interval;
        if (!draw("\r" + m.View() + "\x1b[K")) break;
      }
      if (!failure) draw(std::string(kClearLine) + kShowCursor);
    }
  } catch (const std::exception& e) {
    failure = NewError(e.what());
  } catch (...) {
    failure = NewError("unknown failure");
  }
  p->ctx.RemoveOnCancel(onCancel);
  if (failure && p->onCrash) p->onCrash(Errorf("spinner error: %w", failure));
}

void TerminalSpinner::Start() {
  if (!isTerminal_ || Active()) return;
  std::unique_lock lock(mu_);
  if (program_ != nullptr) {
    if (!program_->ended.load()) return;
    // The loop ended by itself (the run context was cancelled): replace it.
    if (program_->thread.joinable()) program_->thread.join();
    program_.reset();
  }
  auto p = std::make_shared<Program>();
  p->out = &out_;
  p->ctx = ctx_;
  p->onCrash = onCrash_;
  gRunningLoops.fetch_add(1);
  try {
    // The thread is handed its own program, so a Stop that comes first still
    // finds the loop it must end.
    p->thread = std::thread(&TerminalSpinner::Run, p);
  } catch (const std::exception& e) {
    gRunningLoops.fetch_sub(1);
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
