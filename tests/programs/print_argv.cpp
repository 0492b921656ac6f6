// A stand-in for the metadata tool in tests: appends its whole argument
// vector, argv[0] included, NUL-separated, to the file named by
// QOX_TEST_ARGV_FILE, and exits with status 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* path = std::getenv("QOX_TEST_ARGV_FILE");
  if (!path) return 3;
  std::FILE* f = std::fopen(path, "ab");
  if (!f) return 4;
  for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
  return std::fclose(f) == 0 ? 0 : 5;
}
