// internal ... update dataconnectorlink NAME: every Model and Command the
// link's schema offers that is not tracked yet, then the relationships of
// its foreign keys (planned once the Models are written, as they join them).
#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

Err RunTrackAll(const Invocation& inv) {
  const std::string& name = inv.Values[0];
  Selector all{.Pattern = "*"};
  {
    auto p = OpenProject(inv);
    if (!p) return p.error();
    auto link = LinkOf(*p, name);
    if (!link) return link.error();
    Plan plan(*p);
    Index index = Index::Of(*p);
    Generator gen(*p, *link, plan, index);
    for (const auto& c : link->Schema->Collections.Val) gen.AddModel(c.Val);
    AddCommands(gen, all);
    if (Err e = plan.Apply(inv.Out, inv.Err)) return e;
  }
  auto p = OpenProject(inv);
  if (!p) return p.error();
  auto link = LinkOf(*p, name);
  if (!link) return link.error();
  if (link->Schema->Collections.Val.empty()) return nullptr;
  Plan plan(*p);
  if (Err e = AddRelationships(*p, *link, all, "", "", plan)) return e;
  return plan.Apply(inv.Out, inv.Err);
}

}  // namespace qox::pemrith::tool
