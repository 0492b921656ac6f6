/*
 * Parses versions written as [v]MAJOR[.MINOR[.PATCH]][-pre][+meta] and orders them by their three
 * numbers, then by pre-release precedence, with build metadata kept but never compared.
 * Constraints use the same form, but x, X or * (or a missing field) leaves a field open. Check
 * requires every given field to match, and it admits pre-release versions only when the constraint
 * itself names a pre-release.
 */
#include "pkg/semver/semver.h"

#include <charconv>
#include <vector>

#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"

namespace qox::semver {

namespace {

// Digits only, with no sign or space. Leading zeros are accepted ("007" reads as 7), and a value
// too large for 64 bits fails through from_chars.
bool ParseNumber(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Dot-separated, non-empty runs of letters, digits and hyphens.
bool ValidIdentifiers(std::string_view s) {
  for (auto part : strutil::Split(s, '.')) {
    if (part.empty()) return false;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
  }
  return true;
}

bool IsNumeric(std::string_view s) {
  uint64_t ignored;
  return ParseNumber(s, ignored);
}

// A version without a pre-release ranks above one with it ("1.0.0" > "1.0.0-rc"). Numeric
// identifiers compare as numbers ("rc.2" < "rc.10") and rank below alphanumeric ones; other
// identifiers compare bytewise. When one list is a prefix of the other, the longer one wins
// ("alpha" < "alpha.1").
int ComparePrerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  auto pa = strutil::Split(a, '.'), pb = strutil::Split(b, '.');
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = IsNumeric(pa[i]), nb = IsNumeric(pb[i]);
    if (na && nb) {
      uint64_t x = 0, y = 0;
      ParseNumber(pa[i], x);
      ParseNumber(pb[i], y);
      if (x != y) return x < y ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (pa[i] != pb[i]) {
      return pa[i] < pb[i] ? -1 : 1;
    }
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace

Result<Version> Version::Parse(std::string_view text) {
  // The message quotes the text as given, with any leading v.
  auto invalid = [&] { return Fail(Errorf("Invalid Semantic Version: %q", text)); };
  std::string_view s = text;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  Version v;
  v.original_ = std::string(text);
  // "+" is split off first, so a hyphen inside the metadata ("1.0.0+build-1") is not taken as the
  // start of a pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.meta_ = std::string(s.substr(plus + 1));
    if (!ValidIdentifiers(v.meta_)) return invalid();
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre_ = std::string(s.substr(dash + 1));
    if (!ValidIdentifiers(v.pre_)) return invalid();
    s = s.substr(0, dash);
  }
  auto nums = strutil::Split(s, '.');
  // One to three numeric fields; fields not written keep the values of the default-constructed
  // Version.
  if (nums.empty() || nums.size() > 3) return invalid();
  uint64_t* fields[] = {&v.major_, &v.minor_, &v.patch_};
  for (size_t i = 0; i < nums.size(); ++i) {
    if (!ParseNumber(nums[i], *fields[i])) return invalid();
  }
  return v;
}

std::string Version::String() const {
  std::string s = std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
  if (!pre_.empty()) s += "-" + pre_;
  if (!meta_.empty()) s += "+" + meta_;
  return s;
}

int Version::Compare(const Version& o) const {
  if (major_ != o.major_) return major_ < o.major_ ? -1 : 1;
  if (minor_ != o.minor_) return minor_ < o.minor_ ? -1 : 1;
  if (patch_ != o.patch_) return patch_ < o.patch_ ? -1 : 1;
  return ComparePrerelease(pre_, o.pre_);
}

Result<Constraint> Constraint::Parse(std::string_view text) {
  auto improper = [&] { return Fail(Errorf("improper constraint: %s", text)); };
  std::string_view s = text;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  Constraint c;
  // Build metadata is validated but then dropped; Check never looks at it.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    if (!ValidIdentifiers(s.substr(plus + 1))) return improper();
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    c.pre_ = std::string(s.substr(dash + 1));
    if (!ValidIdentifiers(c.pre_)) return improper();
    s = s.substr(0, dash);
  }
  auto parts = strutil::Split(s, '.');
  if (parts.empty() || parts.size() > 3) return improper();
  for (size_t i = 0; i < 3; ++i) {
    // An open field leaves its optional empty: "1.2" and "1.2.x" both admit any patch.
    if (i >= parts.size() || parts[i] == "x" || parts[i] == "X" || parts[i] == "*") continue;
    uint64_t n = 0;
    if (!ParseNumber(parts[i], n)) return improper();
    c.parts_[i] = n;
  }
  return c;
}

bool Constraint::Check(const Version& v) const {
  // Example: constraint "1.2.3" rejects "1.2.3-rc" here, while "1.2.x-rc" admits it and also
  // admits "1.2.5-beta", since a constraint with an open field never compares pre-release text.
  if (!v.Prerelease().empty() && pre_.empty()) return false;
  const uint64_t got[] = {v.Major(), v.Minor(), v.Patch()};
  bool exact = true;
  for (size_t i = 0; i < 3; ++i) {
    if (!parts_[i]) {
      exact = false;
      continue;
    }
    if (*parts_[i] != got[i]) return false;
  }
  // An exact constraint names one version, its pre-release included; one
  // with wildcards admits the pre-releases of its range.
  return !exact || ComparePrerelease(v.Prerelease(), pre_) == 0;
}

}  // namespace qox::semver
