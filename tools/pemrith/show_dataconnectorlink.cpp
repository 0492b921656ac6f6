// internal --projectDir P --subgraphManifest S show dataconnectorlink NAME:
// a link's file, connection, capabilities and schema elements, each element
// with the model or command that tracks it. Nothing secret is printed: a
// literal header value is hidden and a URL's password masked. Names come
// from the connector (its schema and capabilities) or from the project's
// files: each is shown on its line with its control characters escaped.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pkg/fsutil/getwd.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"
#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"
#include "tools/pemrith/project.h"

namespace qox::pemrith::tool {

namespace {

using metadata::V2SubgraphObject;
using strutil::PrintableLine;

// The password of "scheme://user:password@host/..." as "***".
std::string MaskPassword(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  size_t at = url.rfind('@', end);
  if (at == std::string::npos || at < start) return url;
  size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string URLText(const metadata::EnvironmentValue* v) {
  if (!v) return "(none)";
  if (const std::string* lit = Get(v->Value)) return MaskPassword(*lit);
  if (const std::string* env = Get(v->ValueFromEnv)) return "env " + *env;
  return "(none)";
}

std::string HeaderText(const metadata::EnvironmentValue& v) {
  if (Get(v.Value)) return "(literal, hidden)";
  if (const std::string* env = Get(v.ValueFromEnv)) return "env " + *env;
  return "(none)";
}

// The capability keys present, as dotted paths.
std::vector<std::string> CapabilityKeys(const metadata::Capabilities& c) {
  std::vector<std::string> keys;
  auto add = [&](bool present, const char* key) {
    if (present) keys.emplace_back(key);
  };
  const auto& q = c.Query.Val;
  add(q.Aggregates.has_value(), "query.aggregates");
  add(q.Variables.has_value(), "query.variables");
  add(q.Explain.has_value(), "query.explain");
  add(q.NestedFields.has_value(), "query.nested_fields");
  if (const auto* n = Get(q.NestedFields)) {
    add(n->FilterBy.has_value(), "query.nested_fields.filter_by");
    add(n->OrderBy.has_value(), "query.nested_fields.order_by");
    add(n->Aggregates.has_value(), "query.nested_fields.aggregates");
  }
  const auto& m = c.Mutation.Val;
  add(m.Transactional.has_value(), "mutation.transactional");
  add(m.Explain.has_value(), "mutation.explain");
  add(c.Relationships.has_value(), "relationships");
  if (const auto* r = Get(c.Relationships)) {
    add(r->RelationComparisons.has_value(), "relationships.relation_comparisons");
    add(r->OrderByAggregate.has_value(), "relationships.order_by_aggregate");
  }
  return keys;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += PrintableLine(s);
  }
  return out;
}

// What tracks each element of the link: "Model M" per collection,
// "Command C" per function or procedure.
struct Tracking {
  std::map<std::string, std::vector<std::string>> Collections, Functions, Procedures;
};

Tracking Track(const types::List<V2SubgraphObject>& objects, const std::string& link) {
  Tracking t;
  for (const auto& o : objects) {
    const auto* def = Get(o.Val.Definition);
    const auto* source = def ? Get(def->Source) : nullptr;
    if (!source || !source->Source || source->Source->DataConnectorName.Val != link) continue;
    const metadata::Source& src = *source->Source;
    std::string name = Text(def->Name);
    if (o.Val.Kind.Val == "Model") {
      if (const std::string* c = Get(src.Collection)) t.Collections[*c].push_back("Model " + name);
    } else if (o.Val.Kind.Val == "Command") {
      if (const auto* cmd = Get(src.DataConnectorCommand)) {
        if (const std::string* f = Get(cmd->Function)) t.Functions[*f].push_back("Command " + name);
        if (const std::string* p = Get(cmd->Procedure)) t.Procedures[*p].push_back("Command " + name);
      }
    }
  }
  return t;
}

template <class List>
void Elements(std::ostream& out, const char* title, const List& list,
              const std::map<std::string, std::vector<std::string>>& tracked) {
  out << title << " (" << list.size() << "):\n";
  for (const auto& e : list) {
    const std::string& name = e.Val.Name.Val;
    auto it = tracked.find(name);
    out << "  " << PrintableLine(name) << ": " << (it == tracked.end() ? "not tracked" : Join(it->second)) << "\n";
  }
}

}  // namespace

Err RunShowDataConnectorLink(const Invocation& inv) {
  const std::string& linkName = inv.Values[0];
  auto p = OpenProject(inv, false);
  if (!p) return p.error();
  auto found = LinkOf(*p, linkName);
  if (!found) return found.error();
  const auto& sg = p->Sg;

  const auto& def = *found->Def;
  std::ostream& out = inv.Out;
  out << "DataConnectorLink: " << PrintableLine(linkName) << "\n";
  out << "File: " << PrintableLine(p->Relative(found->File)) << "\n";
  if (const auto* url = Get(def.URL)) {
    if (const auto* rw = Get(url->ReadWriteUrls)) {
      out << "Read URL: " << PrintableLine(URLText(&rw->Read.Val)) << "\n";
      out << "Write URL: " << PrintableLine(URLText(&rw->Write.Val)) << "\n";
    } else {
      out << "URL: " << PrintableLine(URLText(Get(url->SingleURL))) << "\n";
    }
  } else {
    out << "URL: (none)\n";
  }
  const auto* headers = Get(def.Headers);
  out << "Headers (" << (headers ? headers->size() : 0) << "):\n";
  if (headers) {
    for (const auto& [name, value] : *headers) {
      out << "  " << PrintableLine(name) << ": " << PrintableLine(HeaderText(value)) << "\n";
    }
  }

  const auto* snapshot = Get(def.Schema);
  const metadata::SchemaResponse* schema = snapshot ? &snapshot->Schema.Val : nullptr;
  const metadata::CapabilitiesResponse* caps = snapshot ? &snapshot->Capabilities.Val : nullptr;
  bool refreshed = schema && (!caps->Version.Val.empty() || !schema->Collections.Val.empty() ||
                              !schema->Functions.Val.empty() || !schema->Procedures.Val.empty() ||
                              !schema->ScalarTypes.Val.empty());
  if (!refreshed) {
    out << "Schema: none yet (run: qox connector-link update " << PrintableLine(linkName) << ")\n";
    return nullptr;
  }

  std::vector<std::string> keys = CapabilityKeys(caps->Capabilities.Val);
  out << "Capabilities: version " << (caps->Version.Val.empty() ? "(none)" : PrintableLine(caps->Version.Val)) << "; "
      << (keys.empty() ? "no optional capabilities" : Join(keys)) << "\n";
  Tracking tracked = Track(sg.Subgraph.Objects.Val, linkName);
  Elements(out, "Collections", schema->Collections.Val, tracked.Collections);
  Elements(out, "Functions", schema->Functions.Val, tracked.Functions);
  Elements(out, "Procedures", schema->Procedures.Val, tracked.Procedures);
  std::vector<std::string> scalars;
  for (const auto& [name, type] : schema->ScalarTypes.Val) scalars.push_back(name);
  std::sort(scalars.begin(), scalars.end());
  out << "Scalar types (" << scalars.size() << ")" << (scalars.empty() ? "" : ": ") << Join(scalars) << "\n";
  return nullptr;
}

}  // namespace qox::pemrith::tool
