// Env files: the bytes as an env file through ReadEnv (and ParseDotenv, which
// must agree), then the writer's promise: a file written from the variables
// reads back as the same variables.
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "pkg/env/envfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qox;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = env::ParseDotenv(text);
  auto read = env::ReadEnv(fuzz::WriteScratch("input.env", text));
  fuzz::Check(parsed.has_value() == read.has_value(), "ReadEnv and ParseDotenv agree on success");
  if (!read) {
    std::string msg = read.error().Message();
    fuzz::Check(!msg.empty(), "an error has a message");
    return 0;
  }
  fuzz::Check(*read == *parsed, "ReadEnv and ParseDotenv give the same variables");

  std::string out = fuzz::ScratchDir() + "/written.env";
  Err err = env::WriteEnv(out, *read);
  fuzz::Check(!err, "variables read from a file can be written", err ? err.Message() : "");
  auto back = env::ReadEnv(out);
  fuzz::Check(back.has_value(), "a written env file reads back", back ? "" : back.error().Message());
  fuzz::Check(*back == *read, "a written env file reads back as the same variables");
  return 0;
}
