#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>

#include "pkg/exec/exec.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/tree.h"
#include "pkg/fsutil/write.h"
#include "pkg/log/log.h"
#include "pkg/pemrith/internal.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "pkg/redact/args.h"
#include "pkg/strutil/strutil.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/termwriter/terminal_writer.h"

namespace qox::pemrith {

namespace detail {

namespace {

constexpr const char* kNamePrefix = "qox-pemrith";

// A copy left behind by a qox that was killed outright (SIGKILL), which could
// not remove it: every run holds a shared lock on its copy while the copy
// lives, and the next run removes the copies of its user that are older than
// a minute and that no run holds.
constexpr time_t kAbandonedAfterSeconds = 60;

// The temporary directory: TMPDIR when set and not empty, else "/tmp".
std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Err WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErr("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

// The fixed start of the link and entity command lines.
std::vector<std::string> InternalArgs(const Call& call, const std::string& subgraphConfigPath) {
  return {"internal", "--projectDir", call.ProjectDir, "--subgraphManifest", subgraphConfigPath};
}

Err Codemod(const Call& call, const char* name, const CodemodOpts& opts) {
  std::vector<std::string> args{"metadata", "upgrade", name, "--projectDir", call.ProjectDir};
  if (!opts.SubgraphConfigPath.empty()) {
    args.insert(args.end(), {"--subgraphManifest", opts.SubgraphConfigPath});
  }
  if (!opts.SupergraphConfigPath.empty()) {
    args.insert(args.end(), {"--supergraphManifest", opts.SupergraphConfigPath});
  }
  return invokeBinary(call, {.Args = std::move(args)});
}

}  // namespace

std::string quoted(std::string_view value) {
  auto safe = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-.,/:=@%+").find(c) != std::string_view::npos;
  };
  if (!value.empty() && std::all_of(value.begin(), value.end(), safe)) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

void RemoveAbandonedCopies(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  const time_t cutoff = ::time(nullptr) - kAbandonedAfterSeconds;
  const std::string_view prefix = kNamePrefix;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // The names mkostemp gives: the prefix and six letters or digits.
    std::string_view suffix = name.substr(std::min(name.size(), prefix.size()));
    if (!name.starts_with(prefix) || suffix.size() != 6 ||
        !std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      continue;
    }
    int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_mtime < cutoff &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      (void)fsutil::RemoveFile(fsutil::JoinClean(dir, std::string(name)));
    }
    ::close(fd);
  }
  ::closedir(d);
}

Result<std::shared_ptr<CommitReports>> CommitReports::Open(std::chrono::milliseconds stall) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    return Fail(Errorf("socketpair: %s", ErrnoText(errno)));
  }
  return std::shared_ptr<CommitReports>(new CommitReports(fds[0], fds[1], stall));
}

CommitReports::~CommitReports() {
  ::close(ours_);
  CloseToolEnd();
}

void CommitReports::CloseToolEnd() {
  if (tool_ >= 0) ::close(tool_);
  tool_ = -1;
}

bool CommitReports::InProgress() {
  char buf[256];
  for (;;) {
    ssize_t n = ::read(ours_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      switch (buf[i]) {
        case kCommitBegins:
          committing_ = began_ = true;
          placed_ = done_ = false;
          break;
        case kCommitGoesOn:
          if (committing_) placed_ = true;
          break;
        case kCommitDone:
          if (committing_) placed_ = done_ = true;
          break;
        case kCommitEnds:
          committing_ = false;
          break;
        default:
          break;
      }
    }
    last_ = std::chrono::steady_clock::now();
    // A commit that moves on is a cleanup that moves on: the interrupt's
    // way out keeps waiting for it.
    if (committing_) process::CleanupProgressed();
  }
  return committing_ && std::chrono::steady_clock::now() - last_ < stall_;
}

Result<TempBinary> createBinTempFile(std::string_view image) {
  if (image.empty()) {
    return Fail(Errorf("error creating temp binary: %w", NewError("the metadata tool is not part of this program")));
  }
  RemoveAbandonedCopies(TempDir());
  std::string tmpl = fsutil::JoinClean(TempDir(), std::string(kNamePrefix) + "XXXXXX");
  // Close-on-exec: a child started by another thread while the file is open
  // for writing would keep it busy for exec ("text file busy").
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("error creating temp binary: %w", PathErr("open", tmpl, errno)));
  std::string path = tmpl;
  // The lock that marks the copy as in use, held until it is removed.
  auto lock = std::make_shared<std::atomic<int>>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (*lock >= 0) (void)::flock(*lock, LOCK_SH);
  auto slash = path.rfind('/');
  TempBinary bin{.Dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash),
                 .Name = BaseName(path),
                 .Cleanup = [path, lock] {
                   (void)fsutil::RemoveFile(path);
                   if (int held = lock->exchange(-1); held >= 0) ::close(held);
                 }};
  Err err = WriteAll(fd, image, path);
  if (err) err = Errorf("error writing to temp binary: %w", err);
  if (!err && ::fchmod(fd, 0700) != 0) {
    err = Errorf("error making binary executable: %w", PathErr("chmod", path, errno));
  }
  if (::close(fd) != 0 && !err) err = Errorf("error writing to temp binary: %w", PathErr("close", path, errno));
  if (err) {
    bin.Cleanup();
    return Fail(err);
  }
  return bin;
}

Err invokeBinary(const Call& call, const RunOptions& opts) {
  // An interrupt waits for the command's thread from before the copy is
  // made until it is gone, and the rest of the caller's change is seen
  // through: a copy being written when the run is ended is not left behind.
  // A read-only call leaves nothing of the user's to take back.
  process::PendingCleanup finishing(opts.ReadOnly ? process::PendingCleanup::Of::OwnFiles
                                                  : process::PendingCleanup::Of::UsersFiles);
  // A run that changes the project (a directory holding the project's
  // file) holds its lock around the tool's run (another run changing it
  // fails this one at once) and lends it to the tool (kLockFdEnv).
  fsutil::ProjectLock lock;
  struct stat project {};
  if (!opts.ReadOnly && !call.ProjectDir.empty() &&
      ::stat(fsutil::JoinClean(call.ProjectDir, fsutil::kProjectRootMarker).c_str(), &project) == 0) {
    auto taken = fsutil::LockProject(call.ProjectDir);
    if (!taken) return taken.error();
    lock = std::move(*taken);
  }
  auto bin = createBinTempFile(call.Image);
  if (!bin) return bin.error();
  // An interrupt ends the process from the signal watcher, which cancels the
  // run first: the copy goes then too.
  uint64_t onCancel = call.Context.OnCancel(bin->Cleanup);
  struct Remove {
    const Call& call;
    uint64_t id;
    std::function<void()> cleanup;
    ~Remove() {
      call.Context.RemoveOnCancel(id);
      cleanup();
    }
  } remove{call, onCancel, bin->Cleanup};

  auto dir = fsutil::Abs(bin->Dir);
  if (!dir) return Errorf("error adding dir to path: %w", dir.error());
  std::string path = fsutil::JoinClean(*dir, bin->Name);

  // The copy starts by its absolute path with its base name as argv[0]; each
  // value is one argument as it is. The logged line shows the values
  // redacted as a command line, then quoted.
  const redact::Redacted display = redact::RedactCommandLine(bin->Name, opts.Args, redact::Quoting::Shell);
  std::vector<exec::Option> options{
      [&](exec::Cmd& cmd) -> Err {
        cmd.Args[0] = bin->Name;
        cmd.Display = display;
        return nullptr;
      },
      exec::WithEnvVars(opts.Env),
      exec::WithEnvVars({std::string(kParentEnv) + "=" + std::to_string(::getpid())}),
      // The tool's end of the commit reports is its descriptor 3.
      exec::WithEnvVars({std::string(kCommitFdEnv) + "=3"}),
  };
  if (call.Logger) options.push_back(exec::WithLogEvent(call.Logger->Debug()));
  auto cmd = exec::Command(call.Context, path, opts.Args, options);
  if (!cmd) return cmd.error();
  std::chrono::milliseconds stall = kCommitStall;
#ifdef QOX_TEST_HOOKS
  // Test builds only: TRELVO_QOX_TEST_COMMIT_STALL=N lets a commit go N ms
  // without a word of progress, TRELVO_QOX_TEST_HOLD_KILL_LIMIT=N holds the
  // KILL back N ms in all.
  if (unsigned ms = fsutil::detail::SlowMs("TRELVO_QOX_TEST_COMMIT_STALL")) stall = std::chrono::milliseconds(ms);
  if (unsigned ms = fsutil::detail::SlowMs("TRELVO_QOX_TEST_HOLD_KILL_LIMIT")) {
    cmd->HoldKillLimit = std::chrono::milliseconds(ms);
  }
#endif
  auto reports = CommitReports::Open(stall);
  if (!reports) return reports.error();
  cmd->ExtraFiles = {(*reports)->ToolEnd()};
  if (lock.Held()) {
    // The tool's descriptor 4.
    cmd->ExtraFiles.push_back(lock.Descriptor());
    cmd->Env.push_back(std::string(kLockFdEnv) + "=4");
  }
  cmd->HoldKill = [r = *reports] { return r->InProgress(); };
  cmd->OnHoldKillLimit = [logger = call.Logger] {
    if (logger) {
      logger->Warn().Msgf("The metadata tool was still writing its files after %d seconds: it is stopped now",
                          static_cast<int>(exec::kHoldKillLimit.count()));
    }
  };

  std::ostringstream discard;
  termwriter::TerminalWriterAndTelemetryBuffer tee(call.Out ? *call.Out : discard);
  cmd->Stdout = exec::Output::ToStream(tee.Stream());
  cmd->Stderr = exec::Output::ToStream(tee.Stream());
  Err err = cmd->Start();
  (*reports)->CloseToolEnd();
  if (!err) err = cmd->Wait();
  CommitReports& commit = **reports;
  if (commit.Done()) {
    if (call.AfterCommit) {
      if (Err after = call.AfterCommit(); after && !err) return after;
    }
  } else if (commit.Began()) {
    // The tool failed in its commit or was killed in it: the rest of the
    // change does not follow, and the log says what the files are.
    if (!err) err = NewError("the metadata tool did not finish writing its files");
    if (call.Logger && commit.Placed()) {
      call.Logger->Warn().Msg(
          "The metadata tool stopped part-way through putting its files in place: some metadata files are new and "
          "the others old");
    } else if (call.Logger) {
      call.Logger->Info().Undone().Msg(
          "The metadata tool stopped before putting its files in place: the metadata was not changed");
    }
  }
  if (err) {
    if (call.Event) call.Event->AddPayload("error-context", tee.GetTelemetryLog());
    return err;
  }
  return nullptr;
}

std::string KindWord(std::string_view entityType, bool adding) {
  if (entityType == "functionOrProcedure") return "command";
  if (adding && entityType == "relationship") return "relationship";
  return "model";
}

Err addEntity(const Call& call, const AddOpts& opts, std::string_view entityType,
              const std::vector<std::string>& extraArgs) {
  std::string kind = KindWord(entityType, true);
  std::vector<std::string> args = InternalArgs(call, opts.SubgraphConfigPath);
  args.insert(args.end(), {"add", kind, "--cl", opts.LinkName, "--name", opts.Name, "--pattern", opts.Pattern});
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (Err err = invokeBinary(call, {.Args = std::move(args)})) return Errorf("error adding %s: %w", kind, err);
  return nullptr;
}

Err updateEntity(const Call& call, const UpdateOpts& opts, std::string_view entityType) {
  std::string kind = KindWord(entityType, false);
  std::vector<std::string> args = InternalArgs(call, opts.SubgraphConfigPath);
  args.insert(args.end(), {"--pattern", opts.Pattern, "update", kind, opts.Name});
  if (Err err = invokeBinary(call, {.Args = std::move(args)})) return Errorf("error updating %s: %w", kind, err);
  return nullptr;
}

}  // namespace detail

using detail::InternalArgs;
using detail::invokeBinary;

Err TrackAllEntities(const Call& call, const LinkOpts& opts) {
  auto args = InternalArgs(call, opts.SubgraphConfigPath);
  args.insert(args.end(), {"update", "dataconnectorlink", opts.LinkName});
  if (Err err = invokeBinary(call, {.Args = std::move(args)})) return Errorf("error tracking all entities: %w", err);
  return nullptr;
}

Err ShowDataConnectorLink(const Call& call, const LinkOpts& opts) {
  auto args = InternalArgs(call, opts.SubgraphConfigPath);
  args.insert(args.end(), {"show", "dataconnectorlink", opts.LinkName});
  if (Err err = invokeBinary(call, {.Args = std::move(args), .ReadOnly = true})) {
    return Errorf("error showing details of DataConnectorLink: %w", err);
  }
  return nullptr;
}

Err AddModel(const Call& call, const AddOpts& opts) { return detail::addEntity(call, opts, "collection", {}); }

Err AddCommand(const Call& call, const AddOpts& opts) {
  return detail::addEntity(call, opts, "functionOrProcedure", {});
}

Err AddRelationship(const Call& call, const AddOpts& opts) {
  std::vector<std::string> fk;
  if (!opts.FkName.empty() && !opts.FkCollection.empty()) {
    fk = {"--fk-name", opts.FkName, "--fk-collection", opts.FkCollection};
  }
  return detail::addEntity(call, opts, "relationship", fk);
}

Err UpdateModel(const Call& call, const UpdateOpts& opts) { return detail::updateEntity(call, opts, "collection"); }

Err UpdateCommand(const Call& call, const UpdateOpts& opts) {
  return detail::updateEntity(call, opts, "functionOrProcedure");
}

Err UpgradeObjectBoolExpsCodemod(const Call& call, const CodemodOpts& opts) {
  return detail::Codemod(call, "20240907_upgrade_object_boolean_expression_types", opts);
}

Err UpgradeGraphqlConfigAggregateCodemod(const Call& call, const CodemodOpts& opts) {
  return detail::Codemod(call, "20240907_upgrade_graphqlconfig_aggregate", opts);
}

Err RenameGraphqlPrefixes(const Call& call, const RenamePrefixesOpts& opts) {
  std::vector<std::string> args{"metadata",
                                "upgrade",
                                "rename_graphql_prefixes",
                                "--projectDir",
                                call.ProjectDir,
                                "--subgraphManifest",
                                opts.SubgraphConfigPath,
                                "--fromGraphqlRootField",
                                opts.FromGraphqlRootField,
                                "--graphqlRootField",
                                opts.GraphqlRootField,
                                "--fromGraphqlTypeName",
                                opts.FromGraphqlTypeName,
                                "--graphqlTypeName",
                                opts.GraphqlTypeName};
  return invokeBinary(call, {.Args = std::move(args)});
}

Result<std::string> GetCompatibilityConfigDate(const Call& call) {
  std::ostringstream out;
  Call quiet = call;
  quiet.Out = &out;
  if (Err err = invokeBinary(quiet, {.Args = {"compatibility-config-date"}, .ReadOnly = true})) return Fail(err);
  return strutil::TrimSpace(out.str());
}

}  // namespace qox::pemrith
