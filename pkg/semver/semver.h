// Semantic versions, read leniently: an optional leading "v", a major number,
// optional ".minor" and ".patch" (missing parts are 0), an optional
// pre-release part after "-" and build metadata after "+".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"

namespace qox::semver {

class Version {
 public:
  // Parses leniently; the error names the text.
  static Result<Version> Parse(std::string_view text);

  uint64_t Major() const { return major_; }
  uint64_t Minor() const { return minor_; }
  uint64_t Patch() const { return patch_; }
  const std::string& Prerelease() const { return pre_; }
  const std::string& Metadata() const { return meta_; }
  // The text as it was given.
  const std::string& Original() const { return original_; }

  // major.minor.patch[-pre][+meta], without a leading "v".
  std::string String() const;

  // Precedence of Semantic Versioning 2.0.0: metadata ignored, a pre-release
  // ranks below the same version without one.
  int Compare(const Version& other) const;
  friend bool operator<(const Version& a, const Version& b) { return a.Compare(b) < 0; }
  friend bool operator>(const Version& a, const Version& b) { return a.Compare(b) > 0; }
  friend bool operator<=(const Version& a, const Version& b) { return a.Compare(b) <= 0; }
  friend bool operator>=(const Version& a, const Version& b) { return a.Compare(b) >= 0; }
  // Equal by precedence (metadata ignored).
  friend bool operator==(const Version& a, const Version& b) { return a.Compare(b) == 0; }

 private:
  uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::string pre_, meta_, original_;
};

// A version constraint of the forms the connector hub takes: an exact version
// ("1.2.3", "v2.0.0-rc.1") or one whose parts are wildcards ("x", "X" or
// "*": "1.2.x", "v1.x.x", "x.x.x"). A version with a pre-release satisfies
// only a constraint that names a pre-release itself.
class Constraint {
 public:
  // Fails with "improper constraint: %s" (the text).
  static Result<Constraint> Parse(std::string_view text);
  bool Check(const Version& v) const;

 private:
  // The major, minor and patch parts; none for a wildcard.
  std::optional<uint64_t> parts_[3];
  std::string pre_;
};

}  // namespace qox::semver
