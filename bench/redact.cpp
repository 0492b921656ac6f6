// The redactor's speed on the shapes of text that once cost it time
// quadratic in a line, or that hide a span every few bytes, next to plain
// words: every shape should run within three times the speed of plain
// words, in a pass that repeats others and in the first pass of a process.
//
//   bench_redact [--repeat N]
//
// For each shape it prints the best of N runs (default 5, in CPU time) over
// 64 KiB and over 1 MiB of text, in MB/s, and the ratio to plain words of
// the same size, run in turns with it: first as repeated passes in this
// process, then as the first pass of a fresh process each (a run of this
// program with --first SHAPE SIZE, which prints the seconds of one pass).
// The last row redacts plain words with 500 registered values. A last line
// names the worst ratio of each kind.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/redact/redact.h"

namespace {

// Repeats `unit` (made from its index) until the text holds `size` bytes.
std::string Fill(size_t size, const std::function<std::string(size_t)>& unit) {
  std::string text;
  for (size_t k = 0; text.size() < size; ++k) text += unit(k);
  text.resize(size);
  return text;
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> unit;
};

// The CPU time of this thread: other work on the machine changes it less
// than it changes the wall time.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Seconds(const qox::redact::Registry& registry, const std::string& text) {
  const double start = ThreadSeconds();
  const std::string out = registry.Redact(text);
  const double took = ThreadSeconds() - start;
  if (out.empty() && !text.empty()) std::fprintf(stderr, "empty output\n");
  return took;
}

// The best of `repeat` runs of a shape and of plain words of its size, run
// in turns: the machine's speed drifts (other work, the clock), and the
// ratio is only fair when both were measured in the same moments.
std::pair<double, double> BestSeconds(const qox::redact::Registry& registry, const std::string& plain,
                                      const std::string& text, int repeat) {
  const qox::redact::Registry none;
  double bestPlain = 1e9, best = 1e9;
  for (int r = 0; r < repeat; ++r) {
    bestPlain = std::min(bestPlain, Seconds(none, plain));
    best = std::min(best, Seconds(registry, text));
  }
  return {bestPlain, best};
}

}  // namespace

// The seconds of the first pass over a shape's text in a fresh process:
// this program run with --first, which prints them.
double FirstPassSeconds(size_t shape, size_t size) {
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = self + " --first " + std::to_string(shape) + " " + std::to_string(size);
  FILE* child = popen(command.c_str(), "r");
  if (!child) return 1e9;
  double seconds = 1e9;
  if (std::fscanf(child, "%lf", &seconds) != 1) seconds = 1e9;
  pclose(child);
  return seconds;
}

int main(int argc, char** argv) {
  int repeat = 5;
  long firstShape = -1, firstSize = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--first") == 0 && i + 2 < argc) {
      firstShape = std::atol(argv[i + 1]);
      firstSize = std::atol(argv[i + 2]);
    }
  }

  const std::vector<std::string> words = {"the ", "build ", "failed ", "while ", "reading ", "metadata ",
                                          "from ", "subgraph ", "app ", "line ", "42\n"};
  const std::vector<Shape> shapes = {
      {"plain words", [&](size_t k) { return words[k % words.size()]; }},
      {"runs of a:", [](size_t) { return std::string("a:"); }},
      {"a bare run of :", [](size_t) { return std::string(":"); }},
      {"a classpath", [](size_t k) { return "/usr/share/java/lib-" + std::to_string(k) + "-auth-common.jar:"; }},
      {"token repeated", [](size_t) { return std::string("token "); }},
      {"x:// repeated", [](size_t) { return std::string("x://"); }},
      {"k= repeated", [](size_t) { return std::string("k="); }},
      {"minified JSON",
       [](size_t k) {
         return "{\"id\":" + std::to_string(k) + ",\"name\":\"model" + std::to_string(k) +
                "\",\"password\":\"pw-" + std::to_string(k) + "\",\"tags\":[\"a\",\"b\"]},";
       }},
      {"header lines",
       [](size_t k) {
         return "X-Request-Id: " + std::to_string(k) + "\nAuthorization: Bearer tok-" + std::to_string(k) +
                "\nAccept: */*\n";
       }},
      {"Authorization: repeated", [](size_t) { return std::string("Authorization: "); }},
      {"quotes and backslashes", [](size_t k) { return k % 2 ? std::string("\\\"") : std::string("'\"a"); }},
      {"PEM begins", [](size_t) { return std::string("-----BEGIN PRIVATE KEY----- "); }},
      // a value that stops at an escaped quote, on one line
      {"Authorization: x\\\" repeated", [](size_t) { return std::string("Authorization: x\\\" "); }},
      {"Cookie: a\\\" repeated", [](size_t) { return std::string("Cookie: a\\\""); }},
      {"X-Api-Key: k\\\" repeated", [](size_t) { return std::string("X-Api-Key: k\\\""); }},
      // names of many parts, long names, many pairs on a line
      {"pass_a_a_..._a=x",
       [](size_t k) { return k % 100 == 0 ? std::string("pass") : k % 100 == 99 ? std::string("=x\n") : std::string("_a"); }},
      {"X-Api-Key-Token-Auth-...", [](size_t) { return std::string("X-Api-Key-Token-Auth-Secret: v\n"); }},
      {"a=b&token=c& repeated", [](size_t) { return std::string("a=b&token=c&"); }},
      {"long JSON keys",
       [](size_t k) { return "{\"" + std::string(100, 'k') + std::to_string(k) + "_password_and_more\":\"v\"}\n"; }},
      {"msg=\"a\" repeated", [](size_t) { return std::string("msg=\"a\" "); }},
      // a long name of many parts, the same in each unit
      {"long names repeated",
       [](size_t) {
         std::string name = "pass";
         for (int k = 0; k < 65; ++k) name += "_ab";
         return "{\"" + name + "_x\": \"v\", \"n\": 12}\n";
       }},
      // a hidden span every few bytes: the lists of spans grow large
      {".pgpass lines", [](size_t k) { return "db" + std::to_string(k % 10) + ":5432:app:u:pw" + std::to_string(k) + "\n"; }},
      {"x://u:p@ repeated", [](size_t) { return std::string("x://u:p@ "); }},
      {"Cookie: lines", [](size_t k) { return "Cookie: sid=" + std::to_string(k) + "\n"; }},
      {"netrc lines", [](size_t k) { return "machine h" + std::to_string(k % 10) + " login u password p" + std::to_string(k) + "\n"; }},
      {"p=x repeated", [](size_t) { return std::string("p=x password=y "); }},
  };
  const size_t sizes[] = {64 * 1024, 1024 * 1024};

  if (firstShape >= 0) {
    // One first pass: the text is made before the clock starts.
    if (static_cast<size_t>(firstShape) >= shapes.size() || firstSize < 0 || firstSize > 1) return 2;
    const std::string text = Fill(sizes[firstSize], shapes[firstShape].unit);
    const qox::redact::Registry none;
    std::printf("%.9f\n", Seconds(none, text));
    return 0;
  }

  std::printf("%-26s %10s %8s %10s %8s   %s\n", "shape", "64KiB MB/s", "ratio", "1MiB MB/s", "ratio",
              "first pass: 64KiB 1MiB ratio");
  std::string plain[2];
  for (int s = 0; s < 2; ++s) plain[s] = Fill(sizes[s], shapes[0].unit);
  const qox::redact::Registry none;
  // A warm-up: the first row would otherwise pay for the clock and the
  // caches coming up to speed.
  for (const double start = ThreadSeconds(); ThreadSeconds() - start < 0.3;) Seconds(none, plain[1]);
  double worst = 0, worstFirst = 0;
  std::string worstName, worstFirstName;
  auto row = [&](const char* name, const std::function<std::string(size_t)>& unit,
                 const qox::redact::Registry& registry, long shapeIndex) {
    std::printf("%-26s", name);
    for (int s = 0; s < 2; ++s) {
      const std::string text = Fill(sizes[s], unit);
      const auto [plainSeconds, seconds] = BestSeconds(registry, plain[s], text, repeat);
      const double mbps = static_cast<double>(text.size()) / 1e6 / seconds;
      const double ratio = seconds / plainSeconds;
      std::printf(" %10.1f %7.2fx", mbps, ratio);
      if (ratio > worst) worst = ratio, worstName = name;
    }
    if (shapeIndex >= 0) {
      std::printf("  ");
      for (size_t s = 0; s < 2; ++s) {
        double bestPlain = 1e9, best = 1e9;
        for (int r = 0; r < repeat; ++r) {
          bestPlain = std::min(bestPlain, FirstPassSeconds(0, s));
          best = std::min(best, FirstPassSeconds(static_cast<size_t>(shapeIndex), s));
        }
        const double ratio = best / bestPlain;
        std::printf(" %7.2fx", ratio);
        if (ratio > worstFirst) worstFirst = ratio, worstFirstName = name;
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  };
  for (size_t k = 0; k < shapes.size(); ++k) row(shapes[k].name, shapes[k].unit, none, static_cast<long>(k));
  qox::redact::Registry registered;
  for (int k = 0; k < 500; ++k) registered.Add("registered-value-" + std::to_string(k * 7919));
  row("500 registered values", shapes[0].unit, registered, -1);
  std::printf("worst ratio: %.2fx (%s) in repeated passes, %.2fx (%s) in a first pass\n", worst, worstName.c_str(),
              worstFirst, worstFirstName.c_str());
  return 0;
}
