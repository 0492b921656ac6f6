// The plugin manifest (one plugin version of the index, also the install
// receipt), the versions of a plugin, and the fixed errors callers compare by
// identity.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/semver/semver.h"

namespace qox::plugins {

// Compared by identity (wrapped errors included).
extern const Err ErrPluginAlreadyInstalled;  // "can't install, plugin is already installed"
extern const Err ErrPluginNotInstalled;      // "plugin is not installed"
extern const Err ErrUpgradeNotNeeded;        // "can't upgrade, the newest version is already installed"
extern const Err ErrVersionNotAvailable;     // "plugin version is not available"

// One or more ASCII letters, digits, "_" and "-".
inline constexpr const char* kSafePluginNamePattern = "^[\\w-]+$";
inline constexpr const char* kSha256Pattern = "^[a-f0-9]{64}$";

// A file or glob of the unpacked archive (From) and its place in the version
// directory (To; "." keeps the base name). Both use "/".
struct FileOperation {
  std::string From;
  std::string To;
  friend bool operator==(const FileOperation&, const FileOperation&) = default;
};

// One downloadable build of a plugin version.
struct Platform {
  std::string URI;     // http(s) address or file URI of the archive
  std::string Sha256;  // lower-case hex digest of the archive
  // Absent: nothing is moved. Present and empty is invalid.
  std::optional<std::vector<FileOperation>> Files;
  std::string Selector;  // "linux-amd64"
  std::string Bin;       // the executable, relative to the version directory
  friend bool operator==(const Platform&, const Platform&) = default;
};

// The manifest of one plugin version. YAML keys in order: name, version,
// shortDescription, homepage, hidden, platforms (each written only when not
// empty, hidden only when true); a platform's keys: uri, sha256 (when not
// empty), files (when present), selector, bin.
struct Plugin {
  std::string Name;
  std::string Version;  // as written; also the name of its store directory
  std::string ShortDescription;
  std::string Homepage;
  bool Hidden = false;
  std::vector<Platform> Platforms;
  // From Version by ParseVersion; never read or written.
  semver::Version ParsedVersion;

  // Sets ParsedVersion; a text that does not parse is 0.0.0-dev.
  void ParseVersion();
  // The manifest checks, first failure wins. Op "plugins.Plugin.ValidatePlugin".
  Err ValidatePlugin() const;

  // Manifest equality (ParsedVersion follows Version).
  friend bool operator==(const Plugin& a, const Plugin& b) {
    return a.Name == b.Name && a.Version == b.Version && a.ShortDescription == b.ShortDescription &&
           a.Homepage == b.Homepage && a.Hidden == b.Hidden && a.Platforms == b.Platforms;
  }
};

// Matches kSafePluginNamePattern and is none of the reserved device names
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9) in any letter case.
bool IsSafePluginName(std::string_view name);
// The file name of a plugin's executable entry in bin: "trelvo-" and the
// name with every "-" turned into "_".
std::string PluginNameToBin(std::string_view name);

// Decodes the first YAML document (undeclared keys ignored); no document is
// an error. ParsedVersion is not set.
Result<Plugin> DecodePlugin(std::string_view yaml);
// The YAML text of a manifest, two-space indent.
Result<std::string> EncodePlugin(const Plugin& p);

// A plugin's parsed versions, ascending by precedence, newest last.
using VersionIndex = std::vector<semver::Version>;
// The first entry with the same canonical text as v.
std::optional<semver::Version> Search(const VersionIndex& index, const semver::Version& v);

struct PluginVersions {
  VersionIndex Index;
  // By canonical version text (major.minor.patch[-pre][+meta]).
  std::map<std::string, Plugin> Versions;

  // Adds a version and rebuilds Index; a version with the same canonical
  // text as one held fails ("found duplicate versions for plugin %s - %s").
  Err Append(const Plugin& p);
  // The manifest of a version of Index.
  const Plugin& At(const semver::Version& v) const { return Versions.at(v.String()); }
  // The newest version's manifest (Index must not be empty).
  const Plugin& Newest() const { return At(Index.back()); }
};

// The parsed index: plugin name to its versions.
using Plugins = std::map<std::string, PluginVersions>;

struct FetchOpts {
  std::string ManifestFile;  // a local manifest used instead of the index
  std::optional<semver::Version> Version;  // Original() holds the text as asked
};

}  // namespace qox::plugins
