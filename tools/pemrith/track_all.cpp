// internal ... update dataconnectorlink NAME: every Model and Command the
// link's schema offers that is not tracked yet, then the relationships of
// its foreign keys (planned on the Models as staged, as they join them). All
// of it is put in place as one change.
#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

Err RunTrackAll(const Invocation& inv) {
  const std::string& name = inv.Values[0];
  Selector all{.Pattern = "*"};
  fsutil::StagedWriter w;
  auto p = OpenProject(inv);
  if (!p) return p.error();
  auto link = LinkOf(*p, name);
  if (!link) return link.error();
  Plan plan(*p);
  Index index = Index::Of(*p);
  Generator gen(*p, *link, plan, index);
  for (const auto& c : link->Schema->Collections.Val) gen.AddModel(c.Val);
  AddCommands(gen, all);
  if (Err e = plan.StageInto(w, inv.Err)) return e;

  std::optional<Project> after;
  std::optional<Plan> relationships;
  if (!link->Schema->Collections.Val.empty()) {
    // The project as it will be: existing files read as staged, new files
    // added from what was staged for them.
    fsutil::StagedWriter::Scope staged(w);
    auto p2 = OpenProject(inv);
    if (!p2) return p2.error();
    for (const auto& file : plan.NewFiles()) {
      auto docs = metadata::ReadVQDFile<metadata::V2SubgraphObject>(file);
      if (!docs) return docs.error();
      auto& objects = p2->Sg.Subgraph.Objects.Val;
      if (!objects.Items) objects.Items.emplace();
      for (auto& d : *docs) objects.Items->push_back(std::move(d));
    }
    after.emplace(std::move(*p2));
    auto link2 = LinkOf(*after, name);
    if (!link2) return link2.error();
    relationships.emplace(*after);
    if (Err e = AddRelationships(*after, *link2, all, "", "", *relationships)) return e;
    if (Err e = relationships->StageInto(w, inv.Err)) return e;
  }
  if (Err e = w.Commit()) return Errorf("Error writing the metadata files: %w", e);
  plan.PrintReport(inv.Out);
  if (relationships) relationships->PrintReport(inv.Out);
  return nullptr;
}

}  // namespace qox::pemrith::tool
