// The build-document benchmark: reading every ".vqd" file of a project,
// assembling V2Metadata and writing its JSON, next to a bare libfyaml event
// parse of the same bytes. Run through bench/build_document.sh, which makes
// the project with bench/gen_metadata.py and builds this in release mode.
//
//   bench_build_document PROJECT_DIR [--repeat N] [--threads N]
//
// Prints the times (best of N), their ratio, MB/s and the peak memory that
// the assembly takes over the process's size before it.
#include <libfyaml.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/configdoc/readers.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/metadata/vqd_file.h"

namespace {

using namespace qox;
using Clock = std::chrono::steady_clock;

// Kilobytes of a "VmRSS:"/"VmHWM:" line of /proc/self/status.
long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

double CPUSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Subgraph {
  std::string dir;
  types::SrcInfo<std::string> name;
  std::vector<std::string> includePaths;
};

// The subgraph documents of the project (read once, outside the timings).
std::vector<Subgraph> Subgraphs(const std::string& project) {
  auto sup = configdoc::ReadSupergraph(fsutil::JoinClean(project, "supergraph.yaml"));
  if (!sup) {
    std::fprintf(stderr, "%s\n", sup.error().Message().c_str());
    std::exit(2);
  }
  std::vector<Subgraph> out;
  for (const auto& p : sup->Val.Definition.Val.Subgraphs.Val) {
    std::string path = fsutil::JoinClean(project, p.Val);
    auto [doc, err] = configdoc::ReadSubgraph(path);
    if (!doc) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      std::exit(2);
    }
    Subgraph sg{.dir = path.substr(0, path.rfind('/')), .name = doc->Val.Definition.Val.Name, .includePaths = {}};
    for (const auto& inc : doc->Val.Definition.Val.IncludePaths.Val) sg.includePaths.push_back(inc.Val);
    out.push_back(std::move(sg));
  }
  return out;
}

// What a build does: read every file, assemble, write the JSON text.
// recordsKB: the process's size once the build document is assembled.
std::string BuildJSON(const std::vector<Subgraph>& sgs, size_t* objects = nullptr, long* recordsKB = nullptr) {
  std::vector<metadata::V2Subgraph> list;
  for (const Subgraph& sg : sgs) {
    auto objs = metadata::ReadVQDFiles<metadata::V2SubgraphObject>(sg.includePaths, sg.dir);
    if (!objs) {
      std::fprintf(stderr, "%s\n", objs.error().Message().c_str());
      std::exit(2);
    }
    if (objects) *objects += objs->size();
    list.push_back(metadata::NewV2Subgraph(sg.name, std::move(*objs)));
  }
  metadata::V2Metadata md = metadata::NewV2Metadata(std::move(list));
  if (recordsKB) *recordsKB = StatusKB("VmRSS:");
  auto json = metadata::WriteBuildJSON(md);
  if (!json) {
    std::fprintf(stderr, "%s\n", json.error().Message().c_str());
    std::exit(2);
  }
  return std::move(*json);
}

// libfyaml's event parser over each text, events freed as they come.
size_t BareParse(const std::vector<std::string>& texts, bool comments) {
  size_t events = 0;
  for (const std::string& t : texts) {
    fy_parse_cfg cfg{};
    cfg.flags = comments ? static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_PARSE_COMMENTS) : FYPCF_QUIET;
    fy_parser* p = fy_parser_create(&cfg);
    fy_parser_set_string(p, t.data(), t.size());
    while (fy_event* e = fy_parser_parse(p)) {
      ++events;
      fy_parser_event_free(p, e);
    }
    fy_parser_destroy(p);
  }
  return events;
}

template <class F>
std::pair<double, double> Best(int repeat, F&& f) {  // wall, cpu seconds
  double wall = 1e100, cpu = 1e100;
  for (int i = 0; i < repeat; ++i) {
    double c0 = CPUSeconds();
    auto t0 = Clock::now();
    f();
    wall = std::min(wall, std::chrono::duration<double>(Clock::now() - t0).count());
    cpu = std::min(cpu, CPUSeconds() - c0);
  }
  return {wall, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROJECT_DIR [--repeat N]\n", argv[0]);
    return 2;
  }
  std::string project = argv[1];
  int repeat = 5;
  unsigned threads = 0;  // one per core
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--threads") threads = static_cast<unsigned>(std::max(0, std::atoi(argv[i + 1])));
  }
  metadata::detail::SetVQDReadThreads(threads);

  std::vector<Subgraph> sgs = Subgraphs(project);

  // Memory first, while nothing else has grown the process.
  long before = StatusKB("VmRSS:");
  size_t objects = 0;
  long recordsKB = 0;
  size_t jsonBytes = BuildJSON(sgs, &objects, &recordsKB).size();
  long peakKB = StatusKB("VmHWM:") - before;
  recordsKB -= before;

  std::vector<std::string> texts;
  size_t inputBytes = 0;
  for (const Subgraph& sg : sgs) {
    auto listing = metadata::detail::ListVQDFiles(sg.includePaths, sg.dir);
    for (const std::string& f : listing.Files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      texts.push_back(ss.str());
      inputBytes += texts.back().size();
    }
  }

  auto bare = Best(repeat, [&] { BareParse(texts, false); });
  auto bareComments = Best(repeat, [&] { BareParse(texts, true); });
  auto ours = Best(repeat, [&] { BuildJSON(sgs); });
  metadata::detail::SetVQDReadThreads(1);
  auto oursOne = Best(repeat, [&] { BuildJSON(sgs); });

  double mb = inputBytes / 1e6;
  std::printf("input: %zu files, %zu documents, %.1f MB; build JSON %.1f MB\n", texts.size(), objects, mb,
              jsonBytes / 1e6);
  std::printf("bare libfyaml event parse:              %7.3f s  %6.1f MB/s\n", bare.first, mb / bare.first);
  std::printf("bare libfyaml event parse, comments on: %7.3f s  %6.1f MB/s\n", bareComments.first,
              mb / bareComments.first);
  std::printf("read + assemble + JSON:                 %7.3f s  %6.1f MB/s  (CPU %.3f s)\n", ours.first,
              mb / ours.first, ours.second);
  std::printf("read + assemble + JSON, one thread:     %7.3f s  %6.1f MB/s\n", oursOne.first, mb / oursOne.first);
  std::printf("ratio to the bare parse: %.2f (target <= 2), one thread %.2f, CPU %.2f\n", ours.first / bare.first,
              oursOne.first / bare.first, ours.second / bare.second);
  std::printf("peak memory of the assembly: %.1f MB = %.2f x input (target <= 4); %.1f MB once assembled\n",
              peakKB / 1e3, peakKB * 1e3 / inputBytes, recordsKB / 1e3);
  return 0;
}
