/*
 * Runs the tool's command tree inside the test process with in-memory standard streams. Call runs
 * the whole command line under the sandbox's environment and working directory. CallWith swaps one
 * existing command for a test's without any setup. CallAdding sets the run up, then places a
 * test's command under a group. Each function puts the environment and directory in place through
 * scoped guards, ends them and the execution context in an inner scope, and only then reads the
 * captured output and error text into the result.
 */
#include "tests/support/in_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "commands/root.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"

extern char** environ;

namespace qox::testing {
namespace {

// The process environment replaced by env until the object goes away.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& env) {
    // The entries are copied into owned strings before Set clears the environment, so the
    // destructor can put them back.
    for (char** e = environ; e && *e; ++e) saved_.emplace_back(*e);
    Set(env);
  }
  ~ScopedEnvironment() {
    std::map<std::string, std::string> env;
    for (const std::string& kv : saved_) {
      // Each entry is split at its first '=', so a value may hold '=' itself; an entry with no '='
      // is not restored.
      size_t eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    Set(env);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void Set(const std::map<std::string, std::string>& env) {
    // Clearing first means a variable that is not in env is gone for the run, not inherited from
    // the test process.
    clearenv();
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  }
  std::vector<std::string> saved_;
};

// The working directory changed to dir until the object goes away.
class ScopedWorkingDir {
 public:
  // The current directory is saved before the change; a failed chdir throws before anything needs
  // restoring.
  explicit ScopedWorkingDir(const fs::path& dir) : saved_(fs::current_path()) {
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir.string() + ": " + std::strerror(errno));
  }
  // A failure to return is ignored, since a destructor cannot report it.
  ~ScopedWorkingDir() { (void)::chdir(saved_.c_str()); }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  fs::path saved_;
};

// "qox" goes in front as argv[0], so {"context", "get"} becomes the binary's own command line "qox
// context get".
std::vector<std::string> Argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"qox"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The error's lines as the binary's start-up writes them before exiting.
void LogError(qox::context::ExecutionContext& ec, const Err& err) {
  // An unsupported-version error gets a blank line and its help text ahead of the log line, in the
  // same order as the binary's output.
  if (const auto* uv = As<interror::UnsupportedVersionError>(err)) {
    ec.Stderr << "\n";
    uv->HelpMessage(ec.Stderr);
  }
  ec.Logger.Error().Msg(err.Message());
}

}  // namespace

CallResult Call(const Sandbox& box, const std::vector<std::string>& args, const fs::path& cwd,
                const std::string& input) {
  std::ostringstream out, err;
  std::istringstream in(input);
  CallResult r;
  {
    ScopedEnvironment env(box.Environment());
    ScopedWorkingDir wd(cwd.empty() ? box.work() : cwd);
    std::vector<std::string> argv = Argv(args);
    auto ec = qox::context::NewExecutionContext(argv, {.Stdout = &out, .Stderr = &err, .Stdin = &in});
    r.error = commands::Execute(*ec, argv);
    if (r.error) LogError(*ec, r.error);
  }
  r.out = out.str();
  r.err = err.str();
  return r;
}

CallResult CallWith(const std::vector<std::string>& path, const CommandFactory& make,
                    const std::vector<std::string>& args) {
  std::ostringstream out, err;
  std::istringstream in;
  CallResult r;
  {
    std::vector<std::string> argv = Argv(args);
    auto ec = qox::context::NewExecutionContext(argv, {.Stdout = &out, .Stderr = &err, .Stdin = &in});
    (void)ec->Init();
    auto root = commands::NewRootCommand(*ec, argv);
    std::string want = "qox";
    for (const std::string& word : path) want += " " + word;
    auto [old, findErr] = root->Find(path);
    // Find can stop at the nearest existing ancestor, so the command path must match exactly: for
    // {"context", "set"} it must be "qox context set". The root has no parent and cannot be
    // replaced.
    if (findErr || !old || !old->HasParent() || old->CommandPath() != want) {
      throw std::runtime_error("CallWith: no command " + want);
    }
    cli::Command* parent = old->Parent();
    parent->RemoveCommand(old);
    parent->AddCommand(make(*ec));
    // The arguments exclude argv[0], since the root command is the program name.
    root->SetArgs(std::vector<std::string>(argv.begin() + 1, argv.end()));
    r.error = root->Execute();
    if (r.error) LogError(*ec, r.error);
  }
  r.out = out.str();
  r.err = err.str();
  return r;
}

CallResult CallAdding(const Sandbox& box, const std::vector<std::string>& groupPath, const CommandFactory& make,
                      const std::vector<std::string>& args, const fs::path& cwd) {
  std::ostringstream out, err;
  std::istringstream in;
  CallResult r;
  {
    ScopedEnvironment env(box.Environment());
    ScopedWorkingDir wd(cwd.empty() ? box.work() : cwd);
    std::vector<std::string> argv = Argv(args);
    auto ec = qox::context::NewExecutionContext(argv, {.Stdout = &out, .Stderr = &err, .Stdin = &in});
    (void)ec->Init();
    auto root = commands::NewRootCommand(*ec, argv);
    // Setup runs before the tree is changed; when it fails, no command runs and only its error is
    // logged.
    r.error = ec->Setup();
    if (!r.error) {
      cli::Command* group = root.get();
      for (const std::string& word : groupPath) {
        cli::Command* next = nullptr;
        // When more than one child has the name, the last one found is used.
        for (cli::Command* c : group->Commands()) {
          if (c->Name() == word) next = c;
        }
        if (!next) {
          // A missing group is added with only its name, so the path can reach a command not yet
          // in the tree.
          auto bare = std::make_unique<cli::Command>();
          bare->Use = word;
          next = group->AddCommand(std::move(bare));
        }
        group = next;
      }
      auto cmd = make(*ec);
      // An existing command of the same name is removed first, so the new one is what the
      // arguments reach.
      for (cli::Command* c : group->Commands()) {
        if (c->Name() == cmd->Name()) group->RemoveCommand(c);
      }
      group->AddCommand(std::move(cmd));
      root->SetArgs(std::vector<std::string>(argv.begin() + 1, argv.end()));
      r.error = root->Execute();
    }
    // A spinner the command left active is stopped before the error is logged and the streams are
    // read.
    if (ec->Spinner && ec->Spinner->Active()) ec->Spinner->Stop();
    if (r.error) LogError(*ec, r.error);
  }
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace qox::testing
