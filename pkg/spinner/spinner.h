// The animated spinner shown on standard error during long steps. It draws
// only when standard output is a terminal; elsewhere Start and Stop do nothing.
//
//   spinner::TerminalSpinner s(std::cerr, runContext, isTerminal, onCrash);
//   s.ShareTerminal(std::cout);  // and std::cerr: what they write never
//   s.ShareTerminal(std::cerr);  // lands behind a frame
//   s.Start();  ... s.Stop();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/runctx/runctx.h"

namespace qox::spinner {

class Spinner {
 public:
  virtual ~Spinner() = default;
  // A loop is running.
  virtual bool Active() const = 0;
  // Starts the animation if it is not running, unless the run is ending.
  virtual void Start() = 0;
  // Stops the animation if it is running; effective at once.
  virtual void Stop() = 0;
};

// A message to the UI model: a timer tick of one spinner, or anything else.
struct Msg {
  enum class Kind { Tick, Other };
  Kind kind = Kind::Other;
  int id = 0;  // the spinner the tick belongs to
};

// The UI model: frames, their interval, style and the current frame.
struct Model {
  std::vector<std::string> frames;
  std::chrono::milliseconds interval{100};
  std::string style;  // the escape sequence that starts the style; empty for none
  int id = 0;
  int frame = 0;

  // The first timer message request: the tick due after one interval.
  Msg Init() const { return Msg{Msg::Kind::Tick, id}; }
  // A tick of this spinner advances the frame (wrapping); other messages change nothing.
  Model Update(const Msg& msg) const;
  // The current frame in the style, or "(error)" when the index is out of range.
  std::string View() const;
};

// Eight braille frames, 100 ms apart, in colour 205 of the 256-colour palette
// (no colour when NO_COLOR is set).
Model initialModel();

class TerminalSpinner final : public Spinner {
 public:
  // Draws on out's buffer (the one it has now). Cancelling ctx ends a running
  // loop quietly. A failure of the loop (a write that fails) is handed to
  // onCrash as "spinner error: ..." from the loop's own thread; onCrash must
  // not block.
  TerminalSpinner(std::ostream& out, runctx::Context ctx, bool isTerminal,
                  std::function<void(Err)> onCrash = {});
  ~TerminalSpinner() override;
  TerminalSpinner(const TerminalSpinner&) = delete;
  TerminalSpinner& operator=(const TerminalSpinner&) = delete;

  bool Active() const override;
  void Start() override;
  void Stop() override;

  // Sends every later write to stream (standard output or standard error, on
  // the terminal the spinner draws on) through the spinner's line, under its
  // lock: a frame that is shown is erased first, and it is drawn again only
  // while the cursor is at the start of a line, never over a line left open
  // (a prompt waiting for its answer). The stream gets its own buffer back
  // when the spinner goes away. Nothing changes when not on a terminal.
  void ShareTerminal(std::ostream& stream);

#ifdef QOX_TEST_HOOKS
  // Test builds only: loops of every spinner whose thread has not finished.
  static int RunningLoops();
#endif

 private:
  struct Program;
  struct Line;
  class SharedBuf;
  static void Run(std::shared_ptr<Program> p);

  // The line frames are drawn on, shared with the loops and the streams.
  std::shared_ptr<Line> line_;
  std::vector<std::pair<std::ostream*, std::unique_ptr<SharedBuf>>> shared_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<Program> program_;
  runctx::Context ctx_;
  bool isTerminal_;
  std::function<void(Err)> onCrash_;
};

}  // namespace qox::spinner
