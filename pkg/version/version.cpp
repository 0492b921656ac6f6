/*
 * Keeps the tool's version as display text plus an optional parsed semantic version, and prints it
 * as JSON, as YAML or as a plain line.
 */
#include "pkg/version/version.h"

#include <algorithm>
#include <cctype>

#include "internal/settings.h"
#include "pkg/jsontext/jsontext.h"
#include "pkg/config/store.h"

namespace qox::version {

const std::string BuildVersion = settings::kBuildVersion;

void Version::SetCLIVersion(std::string_view text) {
  CLI = std::string(text);
  // Clearing first means that setting a non-semver text later also drops a version parsed earlier.
  CLISemver.reset();
  if (auto v = semver::Version::Parse(text)) {
    CLI = "v" + v->String();
    CLISemver = *v;
  }
}

bool Version::GreaterThan(const Version* other) const {
  // Text without a semantic version never ranks above or below anything, so "dev" compares false
  // both ways.
  if (other == nullptr || !CLISemver || !other->CLISemver) return false;
  return *CLISemver > *other->CLISemver;
}

Version FromBuild() {
  Version v;
  v.SetCLIVersion(BuildVersion);
  return v;
}

Err PrintVersion(const Version& v, const output::Format& outFormat, std::ostream& out) {
  const output::Kind format = outFormat.AnyCase();
  if (format == output::Kind::Json) {
    out << "{\n  \"version\": " << jsontext::Quote(v.CLI) << "\n}\n";
  } else if (format == output::Kind::Yaml) {
    // YAMLScalar quotes texts that YAML would misread; the tests show "true" written as
    // "\"true\"".
    auto scalar = config::YAMLScalar(v.CLI);
    if (!scalar) return scalar.error();
    out << "version: " << *scalar << "\n\n";
  } else {
    out << "QOX CLI Version: " << v.CLI << "\n";
  }
  out.flush();
  return {};
}

}  // namespace qox::version
