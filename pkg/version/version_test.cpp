/*
 * Table tests for version normalisation, semantic ordering and the three print formats. Each case
 * is built through SetCLIVersion by Of.
 */
#include "pkg/version/version.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qox::version::version_test {
namespace {

Version Of(std::string text) {
  Version v;
  v.SetCLIVersion(text);
  return v;
}

TEST(Version, SetCLIVersionNormalises) {
  struct Case {
    std::string in, cli;
    bool semver;
  };
  // Short forms gain zero parts and a "v", and pre-release and build parts are kept. "dev" and
  // empty text stay as given and get no semver.
  for (const Case& c : {Case{"2.11", "v2.11.0", true}, Case{"v2.11.1", "v2.11.1", true}, Case{"3", "v3.0.0", true},
                        Case{"v2.12.0-beta.1+build.5", "v2.12.0-beta.1+build.5", true}, Case{"dev", "dev", false},
                        Case{"", "", false}}) {
    Version v = Of(c.in);
    EXPECT_EQ(v.GetCLIVersion(), c.cli) << c.in;
    EXPECT_EQ(v.CLISemver.has_value(), c.semver) << c.in;
  }
}

TEST(Version, GreaterThan) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // A pre-release ranks below its release. Numeric pre-release parts compare as numbers, so beta.2
  // is not above beta.10. v2.12.0+a is not above v2.12.0+b.
  for (const Case& c : {Case{"v2.12.0", "v2.11.1", true}, Case{"v2.11.1", "v2.12.0", false},
                        Case{"v2.12.0-beta.1", "v2.12.0", false}, Case{"v2.12.0", "v2.12.0-beta.1", true},
                        Case{"v2.12.0-beta.2", "v2.12.0-beta.10", false}, Case{"v2.12.0+a", "v2.12.0+b", false},
                        Case{"dev", "v2.11.1", false}, Case{"v2.11.1", "dev", false}}) {
    Version a = Of(c.a), b = Of(c.b);
    EXPECT_EQ(a.GreaterThan(&b), c.want) << c.a << " > " << c.b;
  }
  Version a = Of("v2.12.0");
  EXPECT_FALSE(a.GreaterThan(nullptr));
}

TEST(PrintVersion, Formats) {
  struct Case {
    std::string version, format, want;
  };
  for (const Case& c : {Case{"v2.11.1", "table", "QOX CLI Version: v2.11.1\n"},
                        Case{"v2.11.1", "xml", "QOX CLI Version: v2.11.1\n"},
                        Case{"dev", "", "QOX CLI Version: dev\n"},
                        Case{"v2.11.1", "JSON", "{\n  \"version\": \"v2.11.1\"\n}\n"},
                        Case{"v2.11.1", "yaml", "version: v2.11.1\n\n"},
                        Case{"true", "yaml", "version: \"true\"\n\n"},
                        Case{"<dev>", "json", "{\n  \"version\": \"\\u003cdev\\u003e\"\n}\n"}}) {
    std::ostringstream out;
    EXPECT_FALSE(PrintVersion(Of(c.version), output::Format::Parse(c.format), out));
    EXPECT_EQ(out.str(), c.want) << c.format;
  }
}

}  // namespace
}  // namespace qox::version::version_test
