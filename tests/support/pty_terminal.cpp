/*
 * Gives a prompt that runs in the test process a real terminal. A reader thread copies everything
 * written to the slave side into screen_ and signals cv_. A script thread waits on that text and
 * types keys into the master side. Shows and screen read the same text under mu_.
 */
#include "tests/support/pty_terminal.h"

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace qox::testing {

PtyTerminal::PtyTerminal() {
  winsize ws{24, 80, 0, 0};
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  // The reader thread stops once reading fails, which happens after the destructor closes the
  // slave side.
  reader_ = std::thread([this] {
    char buf[1024];
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      screen_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
  });
}

PtyTerminal::~PtyTerminal() {
  // The order matters: the typist is joined first, then closing the slave side ends the reader's
  // read so it can be joined, and the master is closed last.
  if (typist_.joinable()) typist_.join();
  close(slave_);
  reader_.join();
  close(master_);
}

void PtyTerminal::Script(std::vector<Step> steps) {
  typist_ = std::thread([this, steps = std::move(steps)] {
    size_t from = 0;
    for (const Step& s : steps) {
      std::unique_lock lock(mu_);
      // If a step's text does not appear within 30 s, the script stops and later steps are never
      // typed.
      if (!cv_.wait_for(lock, std::chrono::seconds(30),
                        [&] { return screen_.find(s.waitFor, from) != std::string::npos; })) {
        return;
      }
      // The next step searches only past this match.
      from = screen_.find(s.waitFor, from) + s.waitFor.size();
      lock.unlock();
      (void)!write(master_, s.keys.data(), s.keys.size());
    }
  });
}

void PtyTerminal::Finish() {
  if (typist_.joinable()) typist_.join();
}

bool PtyTerminal::Shows(const std::string& text) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return screen_.find(text) != std::string::npos; });
}

std::string PtyTerminal::screen() {
  std::lock_guard lock(mu_);
  return screen_;
}

}  // namespace qox::testing
