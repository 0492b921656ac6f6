// The tool's own version: the build-time text, normalised when it is a
// semantic version ("2.11" is shown as v2.11.0; "dev" stays "dev").
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/output/format.h"
#include "pkg/semver/semver.h"

namespace qox::version {

// The version text set at build time ("dev" in a development build).
extern const std::string BuildVersion;

class Version {
 public:
  // The version as shown: "v" and the canonical form when the text is a
  // semantic version, otherwise the text as given.
  std::string CLI;
  std::optional<semver::Version> CLISemver;

  void SetCLIVersion(std::string_view text);
  const std::string& GetCLIVersion() const { return CLI; }
  // True when both have semantic versions and this one ranks above other.
  bool GreaterThan(const Version* other) const;
};

// A record made from BuildVersion.
Version FromBuild();

// Writes the version in the output format (in any letter case): "json" the
// indented object {"version": ...}, "yaml" the key line and an empty line,
// anything else "QOX CLI Version: <version>".
Err PrintVersion(const Version& v, const output::Format& outFormat, std::ostream& out);

}  // namespace qox::version
