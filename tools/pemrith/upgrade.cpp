// metadata upgrade ...: rewrites of a project's metadata in place, over the
// subgraphs of --subgraphManifest and of --supergraphManifest (both when both
// are given; the subgraphs of every supergraph*.yaml at the project root when
// neither is):
//   20240907_upgrade_object_boolean_expression_types  every
//       ObjectBooleanExpressionType becomes a BooleanExpressionType of the
//       same name over its object type, each field compared through the
//       boolean expression of its column's scalar
//   20240907_upgrade_graphqlconfig_aggregate  a GraphqlConfig's query without
//       "aggregate" gets the standard aggregate input names
//   rename_graphql_prefixes  the prefix of every root field and GraphQL type
//       name replaced
// Every run plans all documents first: a conflict writes nothing.
#include <glob.h>

#include <filesystem>
#include <set>

#include "pkg/configdoc/readers.h"
#include "pkg/fsutil/getwd.h"
#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

namespace fs = std::filesystem;

namespace {

// The subgraph configs a metadata upgrade works on.
Result<std::vector<std::string>> Manifests(const Invocation& inv, const std::string& projectDir) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& path) -> Err {
    auto abs = fsutil::Abs(path);
    if (!abs) return abs.error();
    if (seen.insert(*abs).second) out.push_back(*abs);
    return nullptr;
  };
  std::vector<std::string> supergraphs;
  if (std::string s = inv.Option("subgraphManifest"); !s.empty())
    if (Err e = add(s)) return Fail(e);
  if (std::string s = inv.Option("supergraphManifest"); !s.empty()) supergraphs.push_back(s);
  if (out.empty() && supergraphs.empty()) {
    glob_t g{};
    std::string pattern = (fs::path(projectDir) / "supergraph*.yaml").string();
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; ++i) supergraphs.emplace_back(g.gl_pathv[i]);
    globfree(&g);
    if (supergraphs.empty()) return Fail(Errorf("no supergraph*.yaml found in %q", projectDir));
  }
  for (const auto& s : supergraphs) {
    auto abs = fsutil::Abs(s);
    if (!abs) return Fail(abs.error());
    auto doc = configdoc::ReadSupergraph(*abs);
    if (!doc) return Fail(doc.error());
    for (const auto& sub : doc->Val.Definition.Val.Subgraphs.Val)
      if (Err e = add((fs::path(*abs).parent_path() / sub.Val).string())) return Fail(e);
  }
  return out;
}

// Plans a rewrite for each subgraph, then writes them all (nothing on a
// conflict in any).
Err Upgrade(const Invocation& inv,
            const std::function<Err(Project&, Plan&, size_t& changes)>& each) {
  auto dir = fsutil::Abs(inv.Option("projectDir"));
  if (!dir) return dir.error();
  auto manifests = Manifests(inv, *dir);
  if (!manifests) return manifests.error();
  std::vector<std::unique_ptr<Project>> projects;
  std::vector<std::unique_ptr<Plan>> plans;
  size_t changes = 0;
  for (const auto& m : *manifests) {
    auto sg = ReadSubgraphMetadata(m);
    if (!sg) return sg.error();
    auto names = NamingOf(sg->Config);
    if (!names) return names.error();
    auto& p = projects.emplace_back(std::make_unique<Project>(Project{.Dir = *dir, .Sg = std::move(*sg), .Names = *names}));
    auto& plan = plans.emplace_back(std::make_unique<Plan>(*p));
    if (Err e = each(*p, *plan, changes)) return e;
  }
  if (Err e = Plan::ApplyAll(plans, inv.Out, inv.Err)) return e;
  if (changes == 0) inv.Out << "Nothing to upgrade\n";
  return nullptr;
}

// Every document of a kind, opened for a change in place.
template <class F>
Err EachDocument(const Project& p, Plan& plan, const std::string& kind, F&& f) {
  std::set<std::string> files;
  for (const auto& o : p.Sg.Subgraph.Objects.Val)
    if (o.Val.Kind.Val == kind) files.insert(o.FilePath.value_or(""));
  for (const auto& path : files) {
    auto file = plan.Open(path);
    if (!file) return file.error();
    for (auto& d : (*file)->Documents)
      if (d.Object.Kind.Val == kind)
        if (Err e = f(d, path)) return e;
  }
  return nullptr;
}

}  // namespace

Err RunUpgradeObjectBoolExps(const Invocation& inv) {
  return Upgrade(inv, [&](Project& p, Plan& plan, size_t& changes) -> Err {
    Index index = Index::Of(p);
    std::map<std::string, std::unique_ptr<Link>> links;
    std::vector<std::unique_ptr<Generator>> gens;
    std::map<std::string, Generator*> genOf;
    return EachDocument(p, plan, "ObjectBooleanExpressionType", [&](metadata::KavrelDocument& d, const std::string& path) -> Err {
      Definition& def = d.Object.Definition.Val;
      const std::string name = Text(def.Name), objectType = Text(def.ObjectType), linkName = Text(def.DataConnectorName);
      Generator* gen = nullptr;
      if (!linkName.empty()) {
        if (!genOf.contains(linkName)) {
          auto l = LinkOf(p, linkName);
          if (!l) {
            plan.Conflict(Sprintf("ObjectBooleanExpressionType %q: %s", name, l.error().Message()));
            return nullptr;
          }
          auto& link = links.emplace(linkName, std::make_unique<Link>(*l)).first->second;
          gens.push_back(std::make_unique<Generator>(p, *link, plan, index));
          genOf[linkName] = gens.back().get();
        }
        gen = genOf[linkName];
      }
      // Field -> column of the object type, and the connector's columns.
      std::map<std::string, std::string> columnOf;
      for (const auto& o : p.Sg.Subgraph.Objects.Val) {
        const auto* od = Get(o.Val.Definition);
        if (o.Val.Kind.Val == "ObjectType" && od && Text(od->Name) == objectType)
          for (const auto& [f, c] : FieldMappingOf(*od, linkName)) columnOf.emplace(f, c);
      }
      const metadata::ObjectType* ot =
          gen ? gen->LinkInfo().Schema->ObjectTypes.Val.Find(Text(def.DataConnectorObjectType)) : nullptr;
      types::List<metadata::BooleanExpressionComparableField> fields;
      fields.Items.emplace();
      if (const auto* old = Get(def.ComparableFields))
        for (const auto& cf : *old) {
          const std::string& field = cf.Val.FieldName.Val;
          auto col = columnOf.find(field);
          const auto* f = ot ? ot->Fields_.Val.Find(col == columnOf.end() ? field : col->second) : nullptr;
          std::string scalar = f ? Generator::ScalarOf(f->Type.Val, *gen->LinkInfo().Schema) : "";
          if (scalar.empty()) {
            plan.Report(Sprintf("Dropped field %q of %q: its column has no scalar type", field, name), path);
            continue;
          }
          fields.Add(metadata::BooleanExpressionComparableField{.FieldName = Val(field),
                                                                .BooleanExpressionType = Val(gen->ScalarBoolExp(scalar))});
        }
      SetObjectOperand(def, objectType, std::move(fields));
      def.ObjectType.reset();
      def.DataConnectorName.reset();
      def.DataConnectorObjectType.reset();
      def.ComparableFields.reset();
      // Fresh values: the read ones carry the comments of their keys, which stay where they are.
      d.Object.Kind = Val("BooleanExpressionType");
      if (d.Object.Version.Val != "v1") d.Object.Version = Val("v1");
      ++changes;
      plan.Report(Sprintf("Upgraded ObjectBooleanExpressionType %q to BooleanExpressionType in %s", name,
                          p.Relative(path)),
                  path);
      return nullptr;
    });
  });
}

Err RunUpgradeGraphqlConfigAggregate(const Invocation& inv) {
  return Upgrade(inv, [&](Project& p, Plan& plan, size_t& changes) -> Err {
    return EachDocument(p, plan, "GraphqlConfig", [&](metadata::KavrelDocument& d, const std::string& path) -> Err {
      auto* query = Get(d.Object.Definition.Val.Query);
      if (!query || query->Aggregate) return nullptr;
      metadata::AggregateGraphqlConfig agg;
      agg.FilterInputFieldName = Val("filter_input");
      agg.CountFieldName = Val("_count");
      agg.CountDistinctFieldName = Val("_count_distinct");
      query->Aggregate = Set(std::move(agg));
      ++changes;
      plan.Report(Sprintf("Added the aggregate settings to GraphqlConfig in %s", p.Relative(path)), path);
      return nullptr;
    });
  });
}

}  // namespace qox::pemrith::tool
