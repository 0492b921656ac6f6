// The redactor's outputs over many random texts of hostile pieces, one hash
// a line: two builds that print the same lines redact these texts alike.
// A change meant to keep the output byte-identical (a file split, a faster
// path) is checked by running this program before and after it and
// comparing the two outputs:
//
//   bench_redact_outputs [--texts N] > before.txt   (default 300000)
#include "pkg/redact/redact.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>
int main(int argc, char** argv) {
  long texts = 300000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--texts") == 0) texts = std::atol(argv[i + 1]);
  const std::vector<std::string> pieces = {
      ":", "=", "\"", "'", "\\", "@", "//", "-----BEGIN ", "-----BEGIN RSA PRIVATE KEY-----", "-----END", "Bearer ",
      "token ", "|", "\n", "\r", "[", "{", "(", "<", "]", "}", ">", " ", "password", "Authorization: ", "x",
      "://", ":\\/\\/", "pass_a_a", "machine ", "login ", "[REDACTED]", ",", "&", "-", "map[", "key:",
      "=>", "\\\"", "Cookie: ", "X-Api-Key: k\\\"", "msg=\"a\" ", "--password ", "--no-token ", "db:5432:app:u:pw",
      "Basic ", "dXNlcjpwdw==", "ghp_a1b2c3d4e5", "user", "https://", "u:p@h", "  ", "#", "- ", "\t", "name", "value",
      "\"name\":", "\"value\":", "DB_PASSWORD", "api-key", "secrets.env", "a.password", "k=v, ", "s3cr3t-value", "%2F",
      "default ", "account ", "macdef", "<password>", "</password>", "e30=", "12345678", "ab", "Set-Cookie: "};
  std::mt19937 rng(7);
  qox::redact::Registry registry;
  registry.Add("s3cr3t-value");
  registry.Add("p/a\"ss");
  for (long k = 0; k < texts; ++k) {
    std::string text;
    const size_t length = 1 + rng() % 200;
    while (text.size() < length) text += pieces[rng() % pieces.size()];
    const std::string out = registry.Redact(text);
    std::printf("%zx\n", std::hash<std::string>{}(out));
  }
}
