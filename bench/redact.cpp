// The redactor's speed on the shapes of text that once cost it time
// quadratic in a line, next to plain words: every shape should run within
// three times the speed of plain words.
//
//   bench_redact [--repeat N]
//
// For each shape it prints the best of N runs (default 5, in CPU time) over 64 KiB and
// over 1 MiB of text, in MB/s, and the ratio to plain words of the same
// size, run in turns with it. The last row redacts plain words with 500
// registered values.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

int main(int argc, char** argv) {
  int repeat = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));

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
  };

  std::printf("%-26s %10s %8s %10s %8s\n", "shape", "64KiB MB/s", "ratio", "1MiB MB/s", "ratio");
  const size_t sizes[] = {64 * 1024, 1024 * 1024};
  std::string plain[2];
  for (int s = 0; s < 2; ++s) plain[s] = Fill(sizes[s], shapes[0].unit);
  const qox::redact::Registry none;
  // A warm-up: the first row would otherwise pay for the clock and the
  // caches coming up to speed.
  for (const double start = ThreadSeconds(); ThreadSeconds() - start < 0.3;) Seconds(none, plain[1]);
  auto row = [&](const char* name, const std::function<std::string(size_t)>& unit,
                 const qox::redact::Registry& registry) {
    std::printf("%-26s", name);
    for (int s = 0; s < 2; ++s) {
      const std::string text = Fill(sizes[s], unit);
      const auto [plainSeconds, seconds] = BestSeconds(registry, plain[s], text, repeat);
      const double mbps = static_cast<double>(text.size()) / 1e6 / seconds;
      std::printf(" %10.1f %7.2fx", mbps, seconds / plainSeconds);
    }
    std::printf("\n");
    std::fflush(stdout);
  };
  for (const Shape& shape : shapes) row(shape.name, shape.unit, none);
  qox::redact::Registry registered;
  for (int k = 0; k < 500; ++k) registered.Add("registered-value-" + std::to_string(k * 7919));
  row("500 registered values", shapes[0].unit, registered);
  return 0;
}
