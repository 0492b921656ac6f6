// internal ... add model --cl LINK --name NAME --pattern P: a Model with its
// ObjectType, permissions and boolean and aggregate expressions for every
// selected collection of the link's schema, one file per Model beside the
// link's file, the scalars they use in "<link>-types.vqd".
#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

// Gives (field, column) pairs for a row type. An ObjectType of this name already in the subgraph
// supplies its field mapping for this link. Otherwise each non-predicate field of the connector
// type is paired with a field name from the naming rules. An unknown connector type yields an
// empty list.
std::vector<std::pair<std::string, std::string>> Generator::Columns(const std::string& objectType,
                                                                    const std::string& connectorType) {
  for (const auto& o : p_.Sg.Subgraph.Objects.Val) {
    const auto* def = Get(o.Val.Definition);
    if (o.Val.Kind.Val == "ObjectType" && def && Text(def->Name) == objectType) return FieldMappingOf(*def, link_.Name);
  }
  std::vector<std::pair<std::string, std::string>> out;
  if (const auto* ot = link_.Schema->ObjectTypes.Val.Find(connectorType))
    for (const auto& [column, f] : ot->Fields_.Val)
      if (f.Type.Val.Type_.Val != "predicate") out.emplace_back(p_.Names.Field(column), column);
  return out;
}

// With Keep, the fields are appended as "_by_a_b". Otherwise the result is "By" followed by each
// field in Pascal form, joined by "And". The whole name then passes through the root-field naming
// rule.
std::string Generator::SelectUniqueField(const std::string& model, const std::vector<std::string>& fields) const {
  std::string out = p_.Names.Field(model);
  if (p_.Names.Keep) {
    out += "_by";
    for (const auto& f : fields) out += "_" + f;
  } else {
    out += "By";
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "And" : "") + Pascal(fields[i]);
  }
  return p_.Names.RootField(out);
}

// Skips collections the index already tracks. Otherwise it writes a BooleanExpressionType, an
// AggregateExpression when the link has aggregates, the Model and its ModelPermissions, all into
// one new file.
void Generator::AddModel(const metadata::CollectionInfo& c) {
  const std::string& collection = c.Name.Val;
  auto key = std::pair{link_.Name, collection};
  if (auto it = index_.Models.find(key); it != index_.Models.end()) {
    plan_.Report(Sprintf("Skipped collection %q: tracked by Model %q", collection, it->second));
    return;
  }
  auto claimed = Claim(p_.Names.Type(collection), "Model");
  if (!claimed) return;
  const std::string model = *claimed;
  index_.Models.emplace(key, model);
  const std::string file = plan_.NewFile(Dir(), model);
  // objectType is the name of the ObjectType for the collection's row type, produced for this
  // file. Columns then looks it up by that name.
  const std::string objectType = ObjectType(c.Type.Val, file);
  const metadata::ObjectType* ot = link_.Schema->ObjectTypes.Val.Find(c.Type.Val);

  // The fields over scalar columns compare, order and aggregate.
  types::List<metadata::BooleanExpressionComparableField> comparable;
  types::List<metadata::OrderableField> orderable;
  types::List<metadata::AggregatableFieldDefinition> aggregatable;
  // fieldOf maps each connector column to its field name so that uniqueness constraints can be
  // written in field names.
  std::map<std::string, std::string> fieldOf;
  for (const auto& [field, column] : Columns(objectType, c.Type.Val)) {
    fieldOf.emplace(column, field);
    const auto* f = ot ? ot->Fields_.Val.Find(column) : nullptr;
    std::string scalar = f ? ScalarOf(f->Type.Val, *link_.Schema) : "";
    // A column with no scalar, because it is missing from the schema type or ScalarOf returns
    // empty, stays in fieldOf but is neither comparable, orderable nor aggregatable.
    if (scalar.empty()) continue;
    Scalar(scalar);
    metadata::BooleanExpressionComparableField cf;
    cf.FieldName = Val(field);
    cf.BooleanExpressionType = Val(ScalarBoolExp(scalar));
    comparable.Add(std::move(cf));
    metadata::OrderableField of;
    of.FieldName = Val(field);
    of.OrderByDirections.Val.EnableAll = Set(true);
    orderable.Add(std::move(of));
    // Aggregatable fields are collected only when the link has aggregates, which is the same
    // condition that emits the AggregateExpression below.
    if (link_.Aggregates) {
      metadata::AggregatableFieldDefinition af;
      af.FieldName = Val(field);
      af.AggregateExpression = Val(ScalarAggExp(scalar));
      aggregatable.Add(std::move(af));
    }
  }

  // If Claim refuses the name, the default name is still used. The Model itself, by contrast, is
  // dropped when its claim fails.
  std::string boolExp = Claim(model + "BoolExp", "BooleanExpressionType").value_or(model + "BoolExp");
  {
    Definition def;
    def.Name = Set(boolExp);
    SetObjectOperand(def, objectType, std::move(comparable));
    metadata::Tion g;
    g.TypeName = Set(p_.Names.GraphQLType(boolExp));
    def.Graphql = Set(std::move(g));
    plan_.Add(file, Document("BooleanExpressionType", std::move(def)));
  }
  std::string aggExp;
  // aggExp stays empty without aggregates. That emptiness later decides the Model's
  // AggregateExpression, its aggregate root field and its filter input type name.
  if (link_.Aggregates) {
    aggExp = Claim(model + "AggExp", "AggregateExpression").value_or(model + "AggExp");
    Definition def;
    def.Name = Set(aggExp);
    metadata::ObjectClass oc;
    oc.AggregatedType = Set(objectType);
    oc.AggregatableFields = Set(std::move(aggregatable));
    metadata::OperandClass operand;
    operand.Object = Set(std::move(oc));
    def.Operand = Set(std::move(operand));
    // Counting is always enabled on the aggregate expression.
    def.Count = Set(metadata::AggregateCountDefinition{.Enable = types::SrcInfoVal(true)});
    metadata::Tion g;
    g.SelectTypeName = Set(p_.Names.GraphQLType(aggExp));
    def.Graphql = Set(std::move(g));
    plan_.Add(file, Document("AggregateExpression", std::move(def)));
  }

  Definition def;
  def.Name = Set(model);
  def.ObjectType = Set(objectType);
  metadata::Source source;
  source.DataConnectorName = Val(link_.Name);
  source.Collection = Set(collection);
  types::Map<std::string> argMapping;
  types::List<metadata::ArgumentDefinition> args = Arguments(c.Arguments.Val, file, argMapping);
  // hasArgs decides both the source's argument mapping and, further down, the GraphQL
  // ArgumentsInputType.
  bool hasArgs = !args.empty();
  if (hasArgs) source.ArgumentMapping = Set(std::move(argMapping));
  def.Source = Set(metadata::SourceUnion{.Source = std::move(source)});
  def.Arguments = Set(std::move(args));
  def.FilterExpressionType = Set(boolExp);
  def.OrderableFields = Set(std::move(orderable));
  if (!aggExp.empty()) def.AggregateExpression = Set(aggExp);
  if (const std::string* d = Get(c.Description)) def.Description = Set(*d);

  metadata::Tion g;
  metadata::SelectManyGraphQlDefinition many;
  many.QueryRootField = Val(p_.Names.RootField(p_.Names.Field(model)));
  g.SelectMany = Set(std::move(many));
  types::List<metadata::SelectUniqueGraphQlDefinition> uniques;
  // Engaging the item list makes SelectUniques appear as an empty list when the collection has no
  // uniqueness constraints.
  uniques.Items.emplace();
  for (const auto& [constraint, uc] : c.UniquenessConstraints.Val) {
    std::vector<std::string> fields;
    for (const auto& col : uc.UniqueColumns.Val) {
      auto it = fieldOf.find(col.Val);
      // A column that Columns did not pair with a field is named directly from the column through
      // the field naming rule.
      fields.push_back(it == fieldOf.end() ? p_.Names.Field(col.Val) : it->second);
    }
    metadata::SelectUniqueGraphQlDefinition u;
    u.QueryRootField = Val(SelectUniqueField(model, fields));
    // The unique identifier keeps the constraint's column order, which is the same order used to
    // build the root field name.
    u.UniqueIdentifier = types::SrcInfoVal(types::List<std::string>::Of(fields));
    uniques.Add(std::move(u));
  }
  g.SelectUniques = Set(std::move(uniques));
  if (hasArgs) g.ArgumentsInputType = Set(p_.Names.GraphQLType(model + "Arguments"));
  if (!aggExp.empty()) {
    metadata::ModelAggregateGraphQlDefinition agg;
    agg.QueryRootField = Val(p_.Names.RootField(p_.Names.Field(model) + "Aggregate"));
    g.Aggregate = Set(std::move(agg));
    // The filter input type name is set only together with the aggregate root field.
    g.FilterInputTypeName = Set(p_.Names.GraphQLType(model + "FilterInput"));
  }
  def.Graphql = Set(std::move(g));
  plan_.Add(file, Document("Model", std::move(def)), Sprintf(" (collection %q)", collection));

  Definition perms;
  perms.ModelName = Set(model);
  metadata::Permission admin;
  admin.Role = Val("admin");
  // The admin role gets a select permission with no filter set.
  admin.Select = Set(metadata::SelectPermission{});
  types::List<metadata::Permission> list;
  list.Add(std::move(admin));
  perms.Permissions = Set(std::move(list));
  plan_.Add(file, Document("ModelPermissions", std::move(perms)));
}

Err RunAddModel(const Invocation& inv) {
  return RunAdd(inv, [](Generator& gen, const Selector& sel, const Project&, const Link& link, Plan&) -> Err {
    bool any = false;
    // Every matching collection is added. As with commands, a match counts even when AddModel then
    // skips it.
    for (const auto& c : link.Schema->Collections.Val) {
      if (!sel.Matches(c.Val.Name.Val)) continue;
      any = true;
      gen.AddModel(c.Val);
    }
    if (!any) return Errorf("no collection of DataConnectorLink %q matches %q", link.Name, sel.Pattern);
    return nullptr;
  });
}

}  // namespace qox::pemrith::tool
