// internal ... add command --cl LINK --name NAME --pattern P: a Command for
// every selected function (a query) and procedure (a mutation) of the link's
// schema, each in a file of its own with the object types it needs.
#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

// Emits a Command and its CommandPermissions for one connector function or procedure. The index
// entry and output file are taken before the result type is checked, so an element whose result
// has no GraphQL type is reported as a conflict with its key already recorded.
void Generator::AddCommand(const std::string& element, bool procedure, const types::Map<metadata::ArgumentInfo>& args,
                           const metadata::Type& result, const types::Opt<std::string>& description) {
  const std::string what = procedure ? "procedure" : "function";
  // The key pairs the link name with the kind and the element, so "function f" and "procedure f"
  // on the same link are tracked apart.
  auto key = std::pair{link_.Name, what + " " + element};
  if (auto it = index_.Commands.find(key); it != index_.Commands.end()) {
    plan_.Report(Sprintf("Skipped %s %q: tracked by Command %q", what, element, it->second));
    return;
  }
  // When Claim yields no name, the element is dropped here with nothing added to the plan.
  auto claimed = Claim(p_.Names.Type(element), "Command");
  if (!claimed) return;
  const std::string command = *claimed;
  // Recording the key before any document is added makes a repeat of the same element later in
  // this run take the skip branch above.
  index_.Commands.emplace(key, command);
  const std::string file = plan_.NewFile(Dir(), command);

  Definition def;
  def.Name = Set(command);
  auto output = FieldType(result, file);
  if (!output) {
    plan_.Conflict(Sprintf("%s %q: its result type cannot be a GraphQL type", what, element));
    return;
  }
  def.OutputType = Set(*output);
  types::Map<std::string> argMapping;
  // Arguments fills argMapping while it builds the argument list. The mapping goes on the source
  // only when at least one entry was produced.
  def.Arguments = Set(Arguments(args, file, argMapping));
  metadata::Source source;
  source.DataConnectorName = Val(link_.Name);
  metadata::DataConnectorCommand dc;
  (procedure ? dc.Procedure : dc.Function) = Set(element);
  source.DataConnectorCommand = Set(std::move(dc));
  if (!argMapping.empty()) source.ArgumentMapping = Set(std::move(argMapping));
  def.Source = Set(metadata::SourceUnion{.Source = std::move(source)});
  metadata::Tion g;
  g.RootFieldName = Set(p_.Names.RootField(p_.Names.Field(element)));
  // A function becomes a Query root field and a procedure becomes a Mutation root field, both
  // named from the element through the same naming rules.
  g.RootFieldKind = Set(std::string(procedure ? "Mutation" : "Query"));
  def.Graphql = Set(std::move(g));
  if (const std::string* d = Get(description)) def.Description = Set(*d);
  plan_.Add(file, Document("Command", std::move(def)), Sprintf(" (%s %q)", what, element));

  // Only the "admin" role is granted execution here; no other role gets a permission entry.
  Definition perms;
  perms.CommandName = Set(command);
  metadata::Permission admin;
  admin.Role = Val("admin");
  admin.AllowExecution = Set(true);
  types::List<metadata::Permission> list;
  list.Add(std::move(admin));
  perms.Permissions = Set(std::move(list));
  plan_.Add(file, Document("CommandPermissions", std::move(perms)));
}

// Adds the selected functions and procedures; false when none matched.
bool AddCommands(Generator& gen, const Selector& sel) {
  // The link's Schema is dereferenced without a check, so it must be loaded before this runs.
  const metadata::SchemaResponse& schema = *gen.LinkInfo().Schema;
  // A match sets any even when AddCommand then skips or rejects the element, so false means only
  // that the pattern matched no name.
  bool any = false;
  for (const auto& f : schema.Functions.Val) {
    if (!sel.Matches(f.Val.Name.Val)) continue;
    any = true;
    gen.AddCommand(f.Val.Name.Val, false, f.Val.Arguments.Val, f.Val.ResultType.Val, f.Val.Description);
  }
  for (const auto& pr : schema.Procedures.Val) {
    if (!sel.Matches(pr.Val.Name.Val)) continue;
    any = true;
    gen.AddCommand(pr.Val.Name.Val, true, pr.Val.Arguments.Val, pr.Val.ResultType.Val, pr.Val.Description);
  }
  return any;
}

Err RunAddCommand(const Invocation& inv) {
  // The callback reports failure through its Err result, and a null Err means at least one
  // function or procedure matched.
  return RunAdd(inv, [](Generator& gen, const Selector& sel, const Project&, const Link& link, Plan&) -> Err {
    if (!AddCommands(gen, sel))
      return Errorf("no function or procedure of DataConnectorLink %q matches %q", link.Name, sel.Pattern);
    return nullptr;
  });
}

}  // namespace qox::pemrith::tool
