/*
 * Tests the store's layer order with a fake environment and a real command-line flag, and its read
 * errors. Also tests the flat YAML codec: how scalars resolve, that encoded values read back with
 * the same kind and text, order and the duplicate check on a large file, and refusal of text that
 * is not UTF-8.
 */
#include "pkg/config/store.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/harness.h"

namespace qox::config::store_test {
namespace {

struct Env {
  std::map<std::string, std::string> vars;
  // Returns pointers into vars, so the store sees changes made after SetGetenv; the Env must
  // outlive the store's lookups.
  Store::Getenv fn() {
    return [this](const char* k) -> const char* {
      auto it = vars.find(k);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }
};

TEST(Store, LayersInOrder) {
  testing::TempDir dir;
  // The file's upper-case "PAT" is found as "pat" because ReadInConfig lower-cases keys; "timeout:
  // 7" is used by the flag checks below.
  testing::WriteAll(dir.path() / "config.yaml", "PAT: from-file\nuuid: null\nenable_telemetry: false\ntimeout: 7\n");
  Env env;
  Store s;
  s.SetEnvPrefix("TRELVO_QOX");
  s.AutomaticEnv();
  s.SetGetenv(env.fn());
  s.SetConfigFile(dir.path() / "config.yaml");
  // Err is true on failure, so ASSERT_FALSE means the read succeeded.
  ASSERT_FALSE(s.ReadInConfig());
  s.SetDefault("pat", "from-default");
  s.SetDefault("uuid", "default-uuid");
  s.SetDefault("cli_environment", "default");
  // Defaults set after the read still take part, because Get consults every layer at lookup time.
  s.SetDefault("enable_telemetry", true);
  // File over defaults; a null in the file falls through to the default.
  EXPECT_EQ(s.GetString("pat"), "from-file");
  EXPECT_EQ(s.GetString("uuid"), "default-uuid");
  EXPECT_EQ(s.GetString("CLI_Environment"), "default");
  // The file's false beats the default true.
  EXPECT_FALSE(s.GetBool("enable_telemetry"));
  // Environment over the file; set but empty does not count.
  env.vars["TRELVO_QOX_PAT"] = "";
  EXPECT_EQ(s.GetString("pat"), "from-file");
  env.vars["TRELVO_QOX_PAT"] = "from-env";
  EXPECT_EQ(s.GetString("pat"), "from-env");
  env.vars["TRELVO_QOX_ENABLE_TELEMETRY"] = "T";
  // "T" reads as true through ParseBool, while "yes" below does not.
  EXPECT_TRUE(s.GetBool("enable_telemetry"));
  env.vars["TRELVO_QOX_ENABLE_TELEMETRY"] = "yes";  // not a boolean text: false
  EXPECT_FALSE(s.GetBool("enable_telemetry"));
  // Hyphens are kept in variable names.
  env.vars["TRELVO_QOX_INSECURE-SKIP-TLS-VERIFY"] = "1";
  // The variable name keeps the key's hyphens.
  EXPECT_TRUE(s.GetBool("insecure-skip-tls-verify"));
  // No layer has this key, so Get returns none.
  EXPECT_FALSE(s.IsSet("certificate-authority"));
  // A flag counts only when given; its default is the last resort.
  bool given = false;
  s.BindFlag("timeout", FlagBinding{[&] { return given; }, [] { return "30"; }, "100"});
  // The flag is bound but not given, so the file's 7 wins over the flag's value 30 and its default
  // 100.
  EXPECT_EQ(s.Get("timeout")->ToInt(), 7);
  env.vars["TRELVO_QOX_TIMEOUT"] = "12";
  // The environment now outranks the file.
  EXPECT_EQ(s.Get("timeout")->ToInt(), 12);
  given = true;
  // A given flag outranks every other layer.
  EXPECT_EQ(s.Get("timeout")->ToInt(), 30);
  Store bare;
  bare.BindFlag("timeout", FlagBinding{[] { return false; }, [] { return ""; }, "100"});
  // With no other layer, the flag default "100" is returned as text, and ToInt parses it.
  EXPECT_EQ(bare.Get("timeout")->ToInt(), 100);
}

TEST(Store, BoundCommandLineFlag) {
  cli::FlagSet flags("qox");
  flags.Int("timeout", 100, "Request timeout in seconds");
  Env env;
  Store s;
  s.SetEnvPrefix("TRELVO_QOX");
  s.AutomaticEnv();
  s.SetGetenv(env.fn());
  s.BindFlag("timeout", flags.Lookup("timeout"));
  // Before parsing, the flag's default 100 comes back through the last-resort layer.
  EXPECT_EQ(s.Get("timeout")->ToInt(), 100);
  env.vars["TRELVO_QOX_TIMEOUT"] = "20";
  EXPECT_EQ(s.Get("timeout")->ToInt(), 20);
  ASSERT_FALSE(flags.Parse({"--timeout", "7"}));
  // Parsing marks the flag changed, so 7 beats the environment's 20.
  EXPECT_EQ(s.Get("timeout")->ToInt(), 7);
}

TEST(Store, ReadErrors) {
  testing::TempDir dir;
  Store s;
  s.SetConfigFile(dir.path() / "config.yaml");
  // The file does not exist yet, so the read fails with some message.
  EXPECT_FALSE(s.ReadInConfig().Message().empty());
  testing::WriteAll(dir.path() / "config.yaml", "pat: [unclosed\n");
  Err e = s.ReadInConfig();
  ASSERT_TRUE(e);
  // Decode errors carry the store's prefix ahead of the YAML layer's.
  EXPECT_TRUE(e.Message().starts_with("While parsing config: yaml: ")) << e.Message();
}

TEST(FlatYAML, DecodeResolvesScalars) {
  auto got = DecodeFlatYAML(
      "# comment\nuuid: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\nuser_id: null\nflag: true\nquoted: \"true\"\n"
      "n: 0x1F\nf: 1.5\nempty:\ntilde: ~\nlist: [1, 2]\nurl: https://a.b/c\n");
  ASSERT_TRUE(got) << got.error().Message();
  // Ten keys; the comment line adds none.
  ASSERT_EQ(got->size(), 10u);
  const auto& e = *got;
  EXPECT_EQ(e[0].first, "uuid");
  EXPECT_EQ(e[0].second.Val, types::Value("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  EXPECT_TRUE(e[1].second.IsNull());
  EXPECT_EQ(e[2].second.Val, types::Value(true));
  // The quoted "true" stays text.
  EXPECT_EQ(e[3].second.Val, types::Value("true"));
  EXPECT_EQ(e[4].second.Val, types::Value(31));
  EXPECT_EQ(e[4].second.Text, "0x1F");
  EXPECT_EQ(e[4].second.Line, 6);
  EXPECT_EQ(e[5].second.Val, types::Value(1.5));
  // An empty value and "~" both read as null.
  EXPECT_TRUE(e[6].second.IsNull());
  EXPECT_TRUE(e[7].second.IsNull());
  // A list keeps only its kind.
  EXPECT_EQ(e[8].second.GetKind(), Value::Kind::List);
  EXPECT_TRUE(e[8].second.IsCollection());
  EXPECT_EQ(e[9].second.Val, types::Value("https://a.b/c"));
  for (std::string empty : {"", "# only a comment\n", "~\n"}) {
    auto none = DecodeFlatYAML(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty());
  }
  // A repeated key, a top-level sequence and an unclosed flow list are all refused.
  for (std::string bad : {"a: 1\na: 2\n", "- 1\n", "a: [\n"}) {
    EXPECT_FALSE(DecodeFlatYAML(bad)) << bad;
  }
}

TEST(FlatYAML, EncodeReadsBackTheSameValues) {
  Entries in = {{"uuid", Value("6ba7b810-9dad-11d1-80b4-00c04fd430c8")},
                {"user_id", Value()},
                {"show_update_notification", Value(true)},
                {"pat", Value("true")},
                {"a", Value("12")},
                {"b", Value("")},
                {"c", Value("x: y #z")},
                {"d", Value("line\nbreak \"q\" \\")},
                {"e", Value("-lead")},
                {"f", Value("yes")},
                {"g", Value("https://api.trelvo.dev")}};
  std::string text = EncodeFlatYAML(in).value();
  // The uuid and the text "true" come out double-quoted, while the boolean and the null are plain.
  EXPECT_TRUE(text.starts_with("uuid: \"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"\nuser_id: null\n"
                               "show_update_notification: true\npat: \"true\"\n"))
      << text;
  // A URL is written without quotes.
  EXPECT_NE(text.find("g: https://api.trelvo.dev\n"), std::string::npos) << text;
  auto back = DecodeFlatYAML(text);
  ASSERT_TRUE(back) << back.error().Message() << "\n" << text;
  ASSERT_EQ(back->size(), in.size());
  for (size_t i = 0; i < in.size(); i++) {
    EXPECT_EQ((*back)[i].first, in[i].first);
    EXPECT_EQ((*back)[i].second.GetKind(), in[i].second.GetKind()) << in[i].first;
    // Kind and text must both survive, so "12" must come back as a string, not an int.
    EXPECT_EQ((*back)[i].second.ToString(), in[i].second.ToString()) << in[i].first;
  }
}

// Large enough that comparing every key with every other would take many seconds.
TEST(FlatYAML, ManyKeysKeepTheirOrderAndARepeatIsFound) {
  constexpr int kN = 15000;
  // Multiplying by 7919 scrambles the order; the decode succeeding below shows the generated keys
  // are all distinct.
  auto key = [](int i) { return "k" + std::to_string((i * 7919) % kN); };
  std::string text;
  for (int i = 0; i < kN; ++i) text += key(i) + ": " + std::to_string(i) + "\n";
  auto entries = DecodeFlatYAML(text);
  ASSERT_TRUE(entries) << entries.error().Message();
  ASSERT_EQ(entries->size(), size_t(kN));
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ((*entries)[i].first, key(i));
    // Each value is its line's index i, read back as an int.
    ASSERT_EQ((*entries)[i].second.Val, types::Value(i));
  }
  auto repeated = DecodeFlatYAML(text + key(123) + ": again\n");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().Message(),
            "yaml: line 15001: mapping key \"" + key(123) + "\" already defined at line 124");
}

TEST(FlatYAML, EncodeRefusesTextThatIsNotUTF8) {
  auto text = EncodeFlatYAML({{"pat", Value("tok\xff")}});
  ASSERT_FALSE(text) << *text;
  // The bad byte follows the three bytes of "tok", hence offset 3.
  EXPECT_EQ(text.error().Message(), "yaml: cannot encode \"tok\\xff\": invalid UTF-8 at byte offset 3");
}

}  // namespace
}  // namespace qox::config::store_test
