/*
 * Turns connector names into GraphQL type and field names by the subgraph generator's
 * namingConvention, reduces any name to GraphQL name characters, and matches names against a glob
 * or literal pattern. NamingOf reads the generator settings into a Naming. Its Type and Field
 * shape a name, and its GraphQLType and RootField add the prefixes afterwards.
 */
#include "tools/pemrith/naming.h"

#include <fnmatch.h>

#include <vector>

#include "pkg/printf/printf.h"

namespace qox::pemrith::tool {

namespace {

// ASCII only and independent of locale, so any byte above 127 counts as a word separator.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Pascal(std::string_view s) {
  std::string out;
  bool start = true;
  for (char c : s) {
    if (!IsAlnum(c)) {
      start = true;
      continue;
    }
    out += start ? Upper(c) : c;
    start = false;
  }
  return out;
}

std::string Camel(std::string_view s) {
  std::string out = Pascal(s);
  if (!out.empty()) out[0] = Lower(out[0]);
  return out;
}

// This matters on the Keep path, where the raw connector name arrives unchanged: "2fa-key" gives
// "_2fa_key".
std::string Reduce(std::string_view s) {
  std::string out;
  for (char c : s) out += IsAlnum(c) || c == '_' ? c : '_';
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), '_');
  return out;
}

bool IsGraphQLName(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!IsAlnum(c) && c != '_') return false;
  return true;
}

std::string Plural(std::string_view s) {
  std::string out(s);
  if (!out.ends_with('s')) out += 's';
  return out;
}

std::string Naming::Type(std::string_view connectorName) const {
  return Reduce(Keep ? std::string(connectorName) : Pascal(connectorName));
}

std::string Naming::Field(std::string_view connectorName) const {
  return Reduce(Keep ? std::string(connectorName) : Camel(connectorName));
}

// An absent or null setting reads as an empty string, so a missing namingConvention behaves like
// "graphql".
Result<Naming> NamingOf(const subgraph::SubgraphDoc& config) {
  const auto& gen = config.Val.Definition.Val.Generator.Val;
  auto text = [](const auto& opt) -> std::string { return opt && opt->Val ? *opt->Val : ""; };
  Naming n;
  n.TypePrefix = text(gen.GraphqlTypeNamePrefix);
  n.RootPrefix = text(gen.GraphqlRootFieldPrefix);
  std::string convention = text(gen.NamingConvention);
  if (convention == "none") n.Keep = true;
  else if (!convention.empty() && convention != "graphql")
    return Fail(Errorf("unknown namingConvention %q: must be \"graphql\" or \"none\"", convention));
  return n;
}

// fnmatch with no flags lets * and ? match "/" and a leading dot.
bool Selector::Matches(std::string_view name) const {
  if (Literal) return name == Pattern;
  return fnmatch(Pattern.c_str(), std::string(name).c_str(), 0) == 0;
}

Result<Selector> SelectorOf(const std::string& name, const std::string& patternWord) {
  if (patternWord != "glob" && patternWord != "literal")
    return Fail(Errorf("invalid pattern %q: must be glob or literal", patternWord));
  return Selector{.Pattern = name, .Literal = patternWord == "literal"};
}

}  // namespace qox::pemrith::tool
