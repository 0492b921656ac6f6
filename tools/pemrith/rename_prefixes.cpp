// metadata upgrade rename_graphql_prefixes: in every document of the
// subgraph, each root field loses the previous root-field prefix (when it
// has it) and gains the new one (unless it has it), and each GraphQL type
// name likewise with the type-name prefixes. A name that would not be a
// GraphQL name fails the run before anything is written.
#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

namespace {

struct Renamer {
  std::string FromRoot, ToRoot, FromType, ToType;
  std::vector<std::string> Invalid;

  void Rename(std::string& name, const std::string& from, const std::string& to) {
    std::string now = name;
    if (!from.empty() && now.starts_with(from)) now.erase(0, from.size());
    if (!to.empty() && !now.starts_with(to)) now = to + now;
    if (!IsGraphQLName(now)) {
      Invalid.push_back(Sprintf("%q (from %q)", now, name));
      return;
    }
    name = now;
  }
  void Type(types::Opt<std::string>& o) {
    if (std::string* s = Get(o)) Rename(*s, FromType, ToType);
  }
  void Root(std::string& s) { Rename(s, FromRoot, ToRoot); }
  void Subscription(types::Opt<metadata::SubscriptionGraphQlDefinition>& o) {
    if (auto* s = Get(o)) Root(s->RootField.Val);
  }

  void Definition(metadata::KavrelSubgraphObjectDefinition& def) {
    auto* g = Get(def.Graphql);
    if (!g) return;
    for (auto* o : {&g->TypeName, &g->InputTypeName, &g->ComparisonExpressionTypeName, &g->SelectTypeName,
                    &g->ArgumentsInputType, &g->OrderByExpressionType, &g->FilterInputTypeName})
      Type(*o);
    if (auto* many = Get(g->SelectMany)) {
      Root(many->QueryRootField.Val);
      Subscription(many->Subscription);
    }
    if (auto* agg = Get(g->Aggregate)) {
      Root(agg->QueryRootField.Val);
      Subscription(agg->Subscription);
    }
    if (auto* uniques = Get(g->SelectUniques))
      for (auto& u : *uniques) {
        Root(u.Val.QueryRootField.Val);
        Subscription(u.Val.Subscription);
      }
    if (std::string* s = Get(g->RootFieldName)) Root(*s);
    if (std::string* s = Get(g->AggregateFieldName)) Root(*s);
  }
};

}  // namespace

Err RunRenameGraphqlPrefixes(const Invocation& inv) {
  auto p = OpenProject(inv, false);
  if (!p) return p.error();
  Renamer r{.FromRoot = inv.Option("fromGraphqlRootField"),
            .ToRoot = inv.Option("graphqlRootField"),
            .FromType = inv.Option("fromGraphqlTypeName"),
            .ToType = inv.Option("graphqlTypeName")};
  Plan plan(*p);
  std::set<std::string> files;
  for (const auto& o : p->Sg.Subgraph.Objects.Val) files.insert(o.FilePath.value_or(""));
  // The files are read again for their rewrite: the documents read to list
  // them go now, so that a large file is not held twice.
  p->Sg.Subgraph.Objects.Val = {};
  size_t changes = 0;
  for (const auto& path : files) {
    auto file = plan.Open(path);
    if (!file) return file.error();
    for (auto& d : (*file)->Documents) {
      r.Definition(d.Object.Definition.Val);
      if (types::Equal(d.Object, d.Read)) continue;
      ++changes;
      plan.Report(Sprintf("Renamed GraphQL prefixes of %s %q in %s", d.Object.Kind.Val,
                          DocumentName(d.Object.Definition.Val), p->Relative(path)),
                  path);
    }
  }
  for (const auto& bad : r.Invalid) plan.Conflict("not a GraphQL name: " + bad);
  if (Err e = plan.Apply(inv.Out, inv.Err)) return e;
  if (changes == 0) inv.Out << "Nothing to upgrade\n";
  return nullptr;
}

}  // namespace qox::pemrith::tool
