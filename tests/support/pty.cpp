#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qox::testing {

namespace {

std::string Unterminal(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

}  // namespace

RunResult RunOnPty(const Sandbox& box, const std::vector<std::string>& args, const std::vector<PtyStep>& steps,
                   std::chrono::seconds limit) {
  // Everything the child needs is made before fork: it only calls
  // async-signal-safe functions.
  std::vector<std::string> argv{QoxBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs;
  for (const auto& [k, v] : box.Environment()) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const std::string cwd = box.work().string();

  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 120;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  fcntl(master, F_SETFD, FD_CLOEXEC);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(out[1], 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  close(slave);
  close(out[1]);

  RunResult res;
  std::string screen;     // everything the terminal showed
  size_t matchedTo = 0;   // where the next step's text is looked for
  size_t step = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool termOpen = true, outOpen = true;
  while (termOpen || outOpen) {
    if (step < steps.size()) {
      size_t at = screen.find(steps[step].expect, matchedTo);
      if (at != std::string::npos) {
        const std::string& send = steps[step].send;
        if (!send.empty() && write(master, send.data(), send.size()) < 0) break;
        matchedTo = at + steps[step].expect.size();
        ++step;
        continue;
      }
    }
    std::vector<pollfd> fds;
    if (termOpen) fds.push_back({master, POLLIN, 0});
    if (outOpen) fds.push_back({out[0], POLLIN, 0});
    int n = poll(fds.data(), fds.size(), 200);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (n <= 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      char buf[65536];
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r <= 0) {  // EIO on the terminal once the child's side is closed
        if (p.fd == master) termOpen = false; else outOpen = false;
        continue;
      }
      (p.fd == master ? screen : res.out).append(buf, static_cast<size_t>(r));
    }
  }
  close(master);
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  res.err = Unterminal(screen);
  return res;
}

}  // namespace qox::testing
