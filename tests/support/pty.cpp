/*
 * Runs the built binary on a pseudo-terminal and collects everything the terminal shows. Run forks
 * it with forkpty, then reads the master side in a polling loop. The loop answers a fixed dialogue
 * or feeds the Screen that a test's control thread waits on through PtyControl. A hang-up asked
 * for by that thread passes through Hangup to the reading loop, which closes the terminal. After
 * that the loop waits for the program within the time limit. ScreenLines turns raw output into the
 * rows a terminal would display.
 */
#include "tests/support/pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qox::testing {

namespace {

// What the terminal has shown so far, for a controlling thread to wait on.
struct Screen {
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  bool ended = false;
  // The next wait searches from here, so a wait never matches text an earlier wait already passed.
  size_t from = 0;  // where the next wait looks from

  void Add(const char* data, size_t n) {
    std::lock_guard lk(mu);
    text.append(data, n);
    cv.notify_all();
  }
  void End() {
    std::lock_guard lk(mu);
    ended = true;
    cv.notify_all();
  }
  bool WaitFor(const std::string& part) { return WaitForAny({part}) == 0; }
  // The index of the part that appears first, or -1.
  int WaitForAny(const std::vector<std::string>& parts) {
    std::unique_lock lk(mu);
    size_t at = std::string::npos;
    int which = -1;
    cv.wait_for(lk, std::chrono::seconds(30), [&] {
      for (size_t i = 0; i < parts.size(); ++i) {
        size_t found = text.find(parts[i], from);
        if (found < at) at = found, which = static_cast<int>(i);
      }
      return at != std::string::npos || ended;
    });
    if (at == std::string::npos) return -1;
    from = at + parts[static_cast<size_t>(which)].size();
    return which;
  }
};

// A request of the controlling thread to close the terminal, carried out by
// the thread that reads it.
struct Hangup {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;
  bool done = false;

  // The call blocks until the reading loop has closed the master side, or until Run marks the
  // hang-up done once the program has ended.
  void Ask() {
    std::unique_lock lk(mu);
    asked = true;
    cv.wait(lk, [&] { return done; });
  }
  bool Asked() {
    std::lock_guard lk(mu);
    return asked;
  }
  void Done() {
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
};

PtyResult Run(const Sandbox& box, const std::vector<std::string>& args, const std::vector<PtyStep>& dialogue,
              const fs::path& cwd, std::chrono::seconds limit,
              const std::function<void(const PtyControl&)>& whileRunning, PtyStart start = {}) {
  std::vector<std::string> argv{QoxBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = box.Environment();
  // A terminal type is set so the program treats its output as an xterm.
  env["TERM"] = "xterm";
  PassOnSanitizerOptions(env);
  std::vector<std::string> envText;
  // envText owns the strings that envp points into, and everything is built before the fork, so
  // the child only needs chdir, signal and execve.
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  fs::path dir = cwd.empty() ? box.work() : cwd;

  PtyResult r;
  winsize ws{};
  // The window is 40 rows by 120 columns.
  ws.ws_row = 40;
  ws.ws_col = 120;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    // The exit statuses 126 and 127 tell a failed directory change apart from a failed exec.
    if (::chdir(dir.c_str()) != 0) _exit(126);
    if (start.IgnoreHangup) ::signal(SIGHUP, SIG_IGN);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }

  Screen screen;
  Hangup hangup;
  std::thread watcher;
  if (whileRunning) {
    // The thread captures locals by reference, which holds because it is joined before Run
    // returns.
    watcher = std::thread([&whileRunning, &screen, &hangup, pid, master] {
      whileRunning(PtyControl{.pid = pid,
                              .terminal = master,
                              .WaitFor = [&screen](const std::string& part) { return screen.WaitFor(part); },
                              .WaitForAny = [&screen](const std::vector<std::string>& parts) {
                                return screen.WaitForAny(parts);
                              },
                              .HangUp = [&hangup] { hangup.Ask(); }});
    });
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  size_t step = 0, searchFrom = 0;
  char buf[4096];
  bool killed = false;
  // The loop checks the deadline and any hang-up request at least every 100 ms, the poll time-out,
  // even when there is no output.
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (hangup.Asked()) {
      close(master);
      master = -1;
      hangup.Done();
      break;
    }
    pollfd p{.fd = master, .events = POLLIN, .revents = 0};
    int n = poll(&p, 1, 100);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = read(master, buf, sizeof buf);
    // When the program exits, reading the master side fails, which ends the loop.
    if (got <= 0) break;  // EIO: the program closed its side
    r.output.append(buf, static_cast<size_t>(got));
    screen.Add(buf, static_cast<size_t>(got));
    // Each step's text is searched only after the previous step's match, and one read can satisfy
    // several steps, each answered in turn.
    while (step < dialogue.size()) {
      size_t at = r.output.find(dialogue[step].expect, searchFrom);
      if (at == std::string::npos) break;
      searchFrom = at + dialogue[step].expect.size();
      const std::string& answer = dialogue[step].answer;
      (void)!write(master, answer.data(), answer.size());
      ++step;
    }
  }
  int status = 0;
  bool reaped = false;
  // The terminal closed under the program: it goes on without it, within
  // the limit.
  while (master < 0 && !killed && !reaped) {
    reaped = waitpid(pid, &status, WNOHANG) == pid;
    if (reaped) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After the normal end of the output the program has usually exited, so this blocking wait only
  // reaps it.
  if (!reaped) waitpid(pid, &status, 0);
  // End wakes a control thread that is still waiting, and Done releases a HangUp that was asked
  // too late. Both must happen before the join, or the join could wait forever.
  screen.End();
  hangup.Done();  // a hang-up asked once the program had ended
  if (watcher.joinable()) watcher.join();
  if (master >= 0) close(master);
  // A killed run keeps the status -1.
  if (killed) return r;
  // A program ended by SIGINT (2) reports the status 130.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

PtyResult RunInPty(const Sandbox& box, const std::vector<std::string>& args, const std::vector<PtyStep>& dialogue,
                   const fs::path& cwd, std::chrono::seconds limit) {
  return Run(box, args, dialogue, cwd, limit, {});
}

PtyResult RunInPtyWhile(const Sandbox& box, const std::vector<std::string>& args,
                        const std::function<void(const PtyControl&)>& whileRunning, PtyStart start) {
  return Run(box, args, {}, {}, std::chrono::seconds(60), whileRunning, start);
}

std::vector<std::string> ScreenLines(const std::string& output) {
  std::vector<std::vector<std::string>> rows(1);
  size_t row = 0, col = 0;
  for (size_t i = 0; i < output.size();) {
    unsigned char c = static_cast<unsigned char>(output[i]);
    if (c == '\r') {
      col = 0;
      ++i;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
      ++i;
    } else if (c == 0x1b && i + 1 < output.size() && output[i + 1] == '[') {
      size_t end = i + 2;
      while (end < output.size() && !(output[end] >= 0x40 && output[end] <= 0x7e)) ++end;
      if (end == output.size()) break;
      std::string params = output.substr(i + 2, end - i - 2);
      if (output[end] == 'K') {
        auto& cells = rows[row];
        // Erasing does not move the column. "2" empties the row, and an empty or "0" parameter
        // cuts the row at the column.
        if (params == "2") cells.clear();
        else if ((params.empty() || params == "0") && cells.size() > col) cells.resize(col);
      }
      i = end + 1;
    } else if (c == 0x1b) {
      // Any other escape is taken to be two bytes long.
      i += 2;
    } else if (c < 0x20) {
      ++i;
    } else {
      // The byte length comes from the UTF-8 lead byte, for example 2 for 0xC3 and 3 for 0xE2, and
      // the character fills one cell.
      size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      auto& cells = rows[row];
      // Columns skipped after a carriage return or a cursor gap are filled with blanks.
      if (cells.size() <= col) cells.resize(col + 1, " ");
      cells[col++] = output.substr(i, len);
      i += len;
    }
  }
  std::vector<std::string> lines;
  for (const auto& cells : rows) {
    std::string line;
    for (const auto& cell : cells) line += cell.empty() ? " " : cell;
    // A row of only blanks becomes empty, since npos + 1 wraps to 0.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace qox::testing
