// What `connector init` pays for each file of a connector's package: the
// package's archive unpacked into a new connector directory of a project, as
// init does it (the project's lock held, an env file and the directory kept
// by the command's undo, each member written through pkg/fsutil's writers),
// then kept.
//
//   bench_connector_init ARCHIVE PROJECT [--undo]
//
// ARCHIVE is a gzipped tar (bench/connector_init.sh makes one of N files),
// PROJECT a directory holding "trelvo.yaml"; the files go to
// PROJECT/app/connector/bench, which must not exist. With --undo the run
// fails once everything is written and its undo takes it all back. Prints
// one line: "cpu SECONDS maxrss KB", the CPU time (user + system) of the
// unpacking (and undo) and the peak memory of the process.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pkg/connector/package_definition.h"
#include "pkg/fetch/fetch.h"
#include "pkg/fsutil/undo.h"
#include "pkg/log/log.h"

namespace {

double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qox;
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_connector_init ARCHIVE PROJECT [--undo]\n");
    return 2;
  }
  const std::string project = argv[2];
  const bool undoAll = argc > 3 && std::strcmp(argv[3], "--undo") == 0;
  auto archive = fetch::File::Create("", uint64_t{1} << 34);
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().Message().c_str());
    return 1;
  }
  int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::string buf(1 << 16, '\0');
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) {
    if (Err err = archive->Append(std::string_view(buf.data(), static_cast<size_t>(n)))) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
  }
  ::close(in);

  const double start = CpuSeconds();
  {
    fsutil::UndoLog undo;
    if (Err err = undo.Lock(project)) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
    // As init keeps the env file it is given before the package is written.
    if (Err err = undo.KeepFile(project + "/.env")) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
    log::Logger logger;
    if (Err err = connector::storePackageDefinition(project + "/app/connector/bench", *archive, logger, undo)) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
    if (undoAll) {
      if (Err err = undo.Undo()) {
        std::fprintf(stderr, "%s\n", err.Message().c_str());
        return 1;
      }
    } else {
      undo.Commit();
    }
  }
  const double cpu = CpuSeconds() - start;
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("cpu %.3f maxrss %ld\n", cpu, ru.ru_maxrss);
  return 0;
}
