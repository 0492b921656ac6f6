// Env files: the bytes as an env file through ReadEnv (and ParseDotenv, which
// must agree), then the writer's promise: a file written from the variables
// reads back as the same variables; and the updater's: text updated in place
// reads back with the value set and (for a name appended) nothing else changed. References may grow the values up to the
// document size limit, set low here so that a run stays small and fast.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "pkg/env/envfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qox;
  constexpr uintmax_t kLimit = 1 << 20;
  static const bool limited = ::setenv("TRELVO_QOX_MAX_DOCUMENT_SIZE", std::to_string(kLimit).c_str(), 1) == 0;
  (void)limited;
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
  // Quoting can make the written file larger than the values it holds.
  if (!back && std::filesystem::file_size(out) > kLimit) return 0;
  fuzz::Check(back.has_value(), "a written env file reads back", back ? "" : back.error().Message());
  fuzz::Check(*back == *read, "a written env file reads back as the same variables");

  // Near the size limit an update may make the values too large; nothing else fails.
  auto tooLarge = [](const Err& e) { return e.Message().find("grow past") != std::string::npos; };
  auto appended = env::UpdateEnvText(text, {env::EnvUpdate::Set("FUZZ_NEW", "a $b\n\"c\"")});
  fuzz::Check(appended || tooLarge(appended.error()), "a name can be appended",
              appended ? "" : appended.error().Message());
  if (appended) {
    env::EnvMap want = *read;
    want["FUZZ_NEW"] = "a $b\n\"c\"";
    auto again = env::ParseDotenv(*appended);
    fuzz::Check(again && *again == want, "an appended name changes nothing else");
  }
  if (!read->empty()) {
    const std::string name = read->begin()->first;
    auto replaced = env::UpdateEnvText(text, {env::EnvUpdate::Set(name, "0'1")});
    fuzz::Check(replaced || tooLarge(replaced.error()), "a value can be replaced",
                replaced ? "" : replaced.error().Message());
    if (replaced) {
      auto again = env::ParseDotenv(*replaced);
      fuzz::Check(again && again->at(name) == "0'1", "a replaced value reads back");
    }
  }
  return 0;
}
