/*
 * Validates manifests, maps them to and from YAML, and groups the versions of a plugin.
 * DecodePlugin reads into Wire structs whose optional fields can tell an absent key from an empty
 * one, then copies them into a Plugin. EncodePlugin does the reverse and leaves out empty texts.
 * ValidatePlugin checks the name, description, platforms, version and then each platform, and
 * returns the first failure. PluginVersions keys manifests by canonical version text and rebuilds
 * its sorted Index on every Append.
 */
#include "pkg/plugins/types.h"

#include <algorithm>
#include <array>

#include "pkg/error/error.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"
#include "pkg/types/record.h"
#include "pkg/types/yaml.h"

namespace qox::plugins {

using interror::E;

const Err ErrPluginAlreadyInstalled = NewError("can't install, plugin is already installed");
const Err ErrPluginNotInstalled = NewError("plugin is not installed");
const Err ErrUpgradeNotNeeded = NewError("can't upgrade, the newest version is already installed");
const Err ErrVersionNotAvailable = NewError("plugin version is not available");

namespace {

// Compared against the upper-cased name, so "con" and "Com1" are refused as well.
constexpr std::array<std::string_view, 22> kReservedPluginNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// ASCII only. A byte of a multibyte character matches no range and is refused.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Lower-case hex only, so an upper-case digest is refused.
bool IsSha256(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The version names a directory of the store: it must be one name.
bool IsDirectoryName(std::string_view v) {
  // "." and ".." would name the plugin directory or its parent rather than a new directory.
  // "1.0.0" passes, while "1/0" and texts with control characters fail. An empty text passes here,
  // but ValidatePlugin rejects it first.
  if (v == "." || v == "..") return false;
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
  });
}

// The platform's fields by name, as a failure shows them.
std::string Describe(const Platform& p) {
  // An absent Files list and an empty one both print as "[]".
  std::string files = "[";
  if (p.Files) {
    for (size_t i = 0; i < p.Files->size(); ++i) {
      if (i) files += " ";
      files += "{From:" + (*p.Files)[i].From + " To:" + (*p.Files)[i].To + "}";
    }
  }
  files += "]";
  return "{URI:" + p.URI + " Sha256:" + p.Sha256 + " Files:" + files + " Selector:" + p.Selector + " Bin:" + p.Bin + "}";
}

Err ValidatePlatform(const Platform& p) {
  if (p.URI.empty()) return NewError("`uri` has to be set");
  if (p.Sha256.empty()) return NewError("`sha256` sum has to be set");
  // The checks run in this order, and the first failure is the one reported.
  if (!IsSha256(p.Sha256)) return Errorf("`sha256` value %s is not valid, must match pattern %s", p.Sha256, kSha256Pattern);
  if (p.Bin.empty()) return NewError("`bin` has to be set");
  if (p.Files) {
    // An empty list is reported ahead of any entry. Otherwise the loop stops at the first entry
    // that has no From or no To.
    Err bad;
    if (p.Files->empty()) bad = NewError("`files` has to be unspecified or non-empty");
    for (const auto& f : *p.Files) {
      if (bad) break;
      if (f.From.empty()) bad = NewError("`from` field has to be set");
      else if (f.To.empty()) bad = NewError("`to` field has to be set");
    }
    if (bad) return Errorf("`files` is invalid: %w", bad);
  }
  return nullptr;
}

// The YAML form: texts written when not empty, hidden when true, files when
// present (so that a receipt of a platform without files reads back valid).
template <class T>
using Maybe = std::optional<types::SrcInfo<T>>;

struct WireFileOperation {
  Maybe<std::string> From, To;
  static constexpr auto Fields() {
    using R = WireFileOperation;
    return std::tuple{types::Field{"from", &R::From}, types::Field{"to", &R::To}};
  }
};

struct WirePlatform {
  Maybe<std::string> URI, Sha256;
  Maybe<types::List<WireFileOperation>> Files;
  std::string Selector, Bin;
  static constexpr auto Fields() {
    using R = WirePlatform;
    return std::tuple{types::Field{"uri", &R::URI}, types::Field{"sha256", &R::Sha256},
                      types::Field{"files", &R::Files}, types::Field{"selector", &R::Selector},
                      types::Field{"bin", &R::Bin}};
  }
};

struct WirePlugin {
  Maybe<std::string> Name, Version, ShortDescription, Homepage;
  Maybe<bool> Hidden;
  Maybe<types::List<WirePlatform>> Platforms;
  static constexpr auto Fields() {
    using R = WirePlugin;
    return std::tuple{types::Field{"name", &R::Name},
                      types::Field{"version", &R::Version},
                      types::Field{"shortDescription", &R::ShortDescription},
                      types::Field{"homepage", &R::Homepage},
                      types::Field{"hidden", &R::Hidden},
                      types::Field{"platforms", &R::Platforms}};
  }
};

// An empty text becomes absent, so its key is left out of the YAML.
Maybe<std::string> NonEmpty(const std::string& s) {
  return s.empty() ? std::nullopt : Maybe<std::string>(types::SrcInfoVal(s));
}

template <class T>
T Get(const Maybe<T>& m) {
  // An absent key decodes as the type's default: "" or false.
  return m ? m->Val : T{};
}

}  // namespace

bool IsSafePluginName(std::string_view name) {
  // The empty name and any character outside the word set are refused before the reserved-name
  // check.
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsWordChar)) return false;
  std::string upper = strutil::Upper(name);
  return std::find(kReservedPluginNames.begin(), kReservedPluginNames.end(), upper) == kReservedPluginNames.end();
}

void Plugin::ParseVersion() {
  auto v = semver::Version::Parse(Version);
  // A version text that does not parse becomes 0.0.0-dev, so ParsedVersion is always set after
  // this call.
  ParsedVersion = v ? *v : *semver::Version::Parse("0.0.0-dev");
}

Err Plugin::ValidatePlugin() const {
  const char* op = "plugins.Plugin.ValidatePlugin";
  if (!IsSafePluginName(Name)) {
    return E(op, Errorf("the plugin name %q is not allowed, must match %q", Name, kSafePluginNamePattern));
  }
  if (ShortDescription.empty()) return E(op, "should have a short description");
  // Both CR and LF count as line breaks.
  if (ShortDescription.find_first_of("\r\n") != std::string::npos) {
    return E(op, "should not have line breaks in short description");
  }
  if (Platforms.empty()) return E(op, "should have a platform specified");
  if (Version.empty()) return E(op, "should have a version specified");
  // Version names the store directory, so it must be a single path component.
  if (!IsDirectoryName(Version)) return E(op, Errorf("the plugin version %q is not allowed as a directory name", Version));
  for (const auto& p : Platforms) {
    if (Err e = ValidatePlatform(p)) return E(op, Errorf("platform (%s) is badly constructed: %w", Describe(p), e));
  }
  return nullptr;
}

Result<Plugin> DecodePlugin(std::string_view text) {
  WirePlugin w;
  if (Err e = types::UnmarshalYAML(text, w)) return Fail(e);
  Plugin p;
  p.Name = Get(w.Name);
  p.Version = Get(w.Version);
  p.ShortDescription = Get(w.ShortDescription);
  p.Homepage = Get(w.Homepage);
  p.Hidden = Get(w.Hidden);
  if (w.Platforms) {
    for (const auto& wp : w.Platforms->Val) {
      // Selector and Bin are plain strings, so a missing key decodes as empty. Validation checks
      // Bin but not Selector.
      Platform pl{.URI = Get(wp.Val.URI), .Sha256 = Get(wp.Val.Sha256), .Selector = wp.Val.Selector, .Bin = wp.Val.Bin};
      // Files is made present only when the decoded list reports IsSet.
      if (wp.Val.Files && wp.Val.Files->Val.IsSet()) {
        pl.Files.emplace();
        for (const auto& f : wp.Val.Files->Val) pl.Files->push_back({Get(f.Val.From), Get(f.Val.To)});
      }
      p.Platforms.push_back(std::move(pl));
    }
  }
  return p;
}

Result<std::string> EncodePlugin(const Plugin& p) {
  WirePlugin w;
  w.Name = NonEmpty(p.Name);
  w.Version = NonEmpty(p.Version);
  w.ShortDescription = NonEmpty(p.ShortDescription);
  w.Homepage = NonEmpty(p.Homepage);
  if (p.Hidden) w.Hidden = types::SrcInfoVal(true);
  if (!p.Platforms.empty()) {
    w.Platforms.emplace();
    auto& platforms = w.Platforms->Val;
    for (const auto& pl : p.Platforms) {
      WirePlatform wp{.URI = NonEmpty(pl.URI), .Sha256 = NonEmpty(pl.Sha256), .Selector = pl.Selector, .Bin = pl.Bin};
      if (pl.Files) {
        wp.Files.emplace();
        // Items is made present before any entry is added, so a present Files list is written even
        // when it holds no entries.
        wp.Files->Val.Items.emplace();
        for (const auto& f : *pl.Files) wp.Files->Val.Add(WireFileOperation{NonEmpty(f.From), NonEmpty(f.To)});
      }
      platforms.Add(std::move(wp));
    }
  }
  return types::MarshalYAML(w);
}

std::optional<semver::Version> Search(const VersionIndex& index, const semver::Version& v) {
  // Matches on canonical text, not precedence. 1.0.0+a and 1.0.0+b differ here, although semver
  // precedence treats them as equal.
  std::string want = v.String();
  for (const auto& x : index) {
    if (x.String() == want) return x;
  }
  return std::nullopt;
}

Err PluginVersions::Append(const Plugin& p) {
  // The key is the parsed version's canonical text. Two manifests whose versions both fail to
  // parse become 0.0.0-dev, so the second one is rejected as a duplicate.
  std::string key = p.ParsedVersion.String();
  if (Versions.contains(key)) return Errorf("found duplicate versions for plugin %s - %s", p.Name, p.Version);
  Versions.emplace(key, p);
  // The map iterates by text, so "1.10.0" comes before "1.9.0". stable_sort then orders by
  // precedence, giving 1.9.0 before 1.10.0, with the newest last.
  Index.clear();
  for (const auto& [k, v] : Versions) Index.push_back(v.ParsedVersion);
  std::stable_sort(Index.begin(), Index.end(), [](const auto& a, const auto& b) { return a < b; });
  return nullptr;
}

}  // namespace qox::plugins
