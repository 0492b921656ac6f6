/*
 * Checks the Compose reader on both forms of `environment` and on files it has to refuse.
 */
#include "pkg/codemod/compose/compose.h"

#include <gtest/gtest.h>

#include "tests/support/project_dir.h"

namespace qox::codemod::compose::compose_test {
namespace {

TEST(Compose, RenamesOnlyTheEnvironmentEntryInEitherForm) {
  testing::WorkingTempDir dir;
  dir.Write("list.yaml",
            "# connector\nservices:\n  app_pg:\n    image: pg # the image\n    environment:\n"
            "      - OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=http://c:4317\n      - OTEL_EXPORTER_OTLP_ENDPOINT=old\n"
            "      - HOST\n    env_file: .env\n");
  dir.Write("map.yaml",
            "name: proj\nservices:\n  a:\n    environment:\n      OTEL_EXPORTER_OTLP_TRACES_ENDPOINT: x\n"
            "      OTHER: other\n    env_file:\n      - path: one.env\n      - two.env\n  b: {}\n");

  // In list.yaml the rename keeps the value, drops the existing OTEL_EXPORTER_OTLP_ENDPOINT=old
  // entry, and leaves the comments, HOST and env_file as they were.
  auto list = Load(dir.At("list.yaml"));
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(list->ServiceNames(), std::vector<std::string>{"app_pg"});
  EXPECT_EQ(list->EnvFiles("app_pg"), std::vector<std::string>{".env"});
  ASSERT_TRUE(list->RenameEnv("app_pg", "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "OTEL_EXPORTER_OTLP_ENDPOINT"));
  // After the first rename the source variable is gone, so a second rename reports false.
  EXPECT_FALSE(list->RenameEnv("app_pg", "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "OTEL_EXPORTER_OTLP_ENDPOINT"));
  auto text = list->Render();
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text,
            "# connector\nservices:\n  app_pg:\n    image: pg # the image\n    environment:\n"
            "      - OTEL_EXPORTER_OTLP_ENDPOINT=http://c:4317\n      - HOST\n    env_file: .env\n");
  EXPECT_EQ(hasName(dir.At("list.yaml")).value(), false);

  auto map = Load(dir.At("map.yaml"));
  ASSERT_TRUE(map) << map.error().Message();
  // Service b is an empty mapping and is still listed.
  EXPECT_EQ(map->ServiceNames(), (std::vector<std::string>{"a", "b"}));
  // One env file is given as a `path` mapping and one as plain text; both come back in file order.
  EXPECT_EQ(map->EnvFiles("a"), (std::vector<std::string>{"one.env", "two.env"}));
  ASSERT_TRUE(map->RenameEnv("a", "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "OTEL_EXPORTER_OTLP_ENDPOINT"));
  EXPECT_EQ(map->Render().value(),
            "name: proj\nservices:\n  a:\n    environment:\n      OTEL_EXPORTER_OTLP_ENDPOINT: x\n      OTHER: other\n"
            "    env_file:\n      - path: one.env\n      - two.env\n  b: {}\n");
  // A top-level `name` key is detected here, while list.yaml above has none.
  EXPECT_EQ(hasName(dir.At("map.yaml")).value(), true);
}

TEST(Compose, UnreadableFilesAreErrors) {
  testing::WorkingTempDir dir;
  dir.Write("broken.yaml", "services:\n  a: [\n");
  dir.Write("list.yaml", "- a\n");
  dir.Write("services.yaml", "services: [a]\n");
  // A syntax error, a list at the top level, a list under `services` and a missing file must each
  // make Load fail.
  for (const char* f : {"broken.yaml", "list.yaml", "services.yaml", "missing.yaml"}) {
    auto got = Load(dir.At(f));
    EXPECT_FALSE(got) << f;
  }
}

}  // namespace
}  // namespace qox::codemod::compose::compose_test
