#include "pkg/version/version.h"

#include <algorithm>
#include <cctype>

#include "internal/settings.h"
#include "pkg/jsontext/jsontext.h"
#include "pkg/config/store.h"
#include "pkg/strutil/strutil.h"

namespace qox::version {

const std::string BuildVersion = settings::kBuildVersion;

void Version::SetCLIVersion(std::string_view text) {
  CLI = std::string(text);
  CLISemver.reset();
  if (auto v = semver::Version::Parse(text)) {
    CLI = "v" + v->String();
    CLISemver = *v;
  }
}

bool Version::GreaterThan(const Version* other) const {
  if (other == nullptr || !CLISemver || !other->CLISemver) return false;
  return *CLISemver > *other->CLISemver;
}

Version FromBuild() {
  Version v;
  v.SetCLIVersion(BuildVersion);
  return v;
}

Err PrintVersion(const Version& v, std::string_view outFormat, std::ostream& out) {
  const std::string format = strutil::Lower(outFormat);
  if (format == "json") {
    out << "{\n  \"version\": " << jsontext::Quote(v.CLI) << "\n}\n";
  } else if (format == "yaml") {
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
