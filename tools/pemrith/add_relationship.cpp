// internal ... add relationship --cl LINK --name NAME --pattern P
// [--fk-name KEY --fk-collection COLLECTION]: for each foreign key on or
// targeting a selected collection whose two collections have Models, an
// object relationship on the source's type and an array relationship back
// on the target's, each appended to its end's Model file.
#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

namespace {

// Holds one Model's name, the name of its ObjectType and the file that defines it. It also holds
// each field of that ObjectType, paired with the column that field maps to for the link.
struct ModelInfo {
  std::string Name, ObjectType, File;
  std::vector<std::pair<std::string, std::string>> Fields;  // field, column
  // When no field maps to the column, this falls back to the naming rule's field for it. Because
  // of that, a relationship can still name a field that the ObjectType lacks or that has no
  // mapping.
  std::string FieldOf(const std::string& column, const Naming& names) const {
    for (const auto& [f, c] : Fields)
      if (c == column) return f;
    return names.Field(column);
  }
};

// Plans the relationships for the foreign keys of one link. It keeps the relationships already in
// the subgraph and those it planned itself, so that a rerun or a second key neither adds a
// duplicate nor reuses a taken name.
class Relationships {
 public:
  Relationships(const Project& p, const Link& link, Plan& plan, Index& index)
      : p_(p), link_(link), plan_(plan), index_(index) {
    // Only Relationship documents that have a definition are kept. Those planned during this run
    // go to planned_ instead.
    for (const auto& o : p.Sg.Subgraph.Objects.Val) {
      const auto* def = Get(o.Val.Definition);
      if (o.Val.Kind.Val == "Relationship" && def) existing_.push_back(def);
    }
  }

  // The Model of a collection of the link, or nullopt.
  std::optional<ModelInfo> Model(const std::string& collection) {
    // The Index maps the pair (link name, collection) to a Model name. A collection with no Model
    // yields nullopt, which Add reports as a skip.
    auto it = index_.Models.find({link_.Name, collection});
    if (it == index_.Models.end()) return std::nullopt;
    ModelInfo m{.Name = it->second, .File = index_.ModelFiles[it->second]};
    // Neither of these loops stops at a match, so when several definitions share the name, the
    // last one read wins.
    for (const auto& o : p_.Sg.Subgraph.Objects.Val) {
      const auto* def = Get(o.Val.Definition);
      if (o.Val.Kind.Val == "Model" && def && Text(def->Name) == m.Name) m.ObjectType = Text(def->ObjectType);
    }
    // When no ObjectType has that name, Fields stays empty. FieldOf then falls back to the naming
    // rule for every column.
    for (const auto& o : p_.Sg.Subgraph.Objects.Val) {
      const auto* def = Get(o.Val.Definition);
      if (o.Val.Kind.Val == "ObjectType" && def && Text(def->Name) == m.ObjectType)
        m.Fields = FieldMappingOf(*def, link_.Name);
    }
    return m;
  }

  // Turns one foreign key into two relationships over the same column pairs. The first is an
  // Object relationship on the source collection's type that points to the foreign collection's
  // Model. The second is an Array relationship back from the foreign collection's type, with the
  // pairs swapped.
  void Add(const std::string& collection, const std::string& key, const metadata::ForeignKeyConstraint& fk) {
    const std::string& foreign = fk.ForeignCollection.Val;
    auto source = Model(collection);
    auto target = Model(foreign);
    if (!source || !target) {
      // The source is checked first, so when neither collection has a Model, only the source
      // collection is named.
      plan_.Report(Sprintf("Skipped foreign key %q of collection %q: collection %q has no Model", key, collection,
                           !source ? collection : foreign));
      return;
    }
    std::vector<std::pair<std::string, std::string>> pairs;  // source field, target field
    // Each column pair of the key becomes a pair of field names. For example, a key mapping
    // author_id to id gives (the source's field for author_id, the target's field for id).
    for (const auto& [column, foreignColumn] : fk.ColumnMapping.Val)
      pairs.emplace_back(source->FieldOf(column, p_.Names), target->FieldOf(foreignColumn, p_.Names));
    One(*source, *target, "Object", p_.Names.Field(target->Name), key, pairs);
    // Swapping each pair turns source-to-target pairs into target-to-source pairs for the array
    // relationship that points back.
    for (auto& [a, b] : pairs) std::swap(a, b);
    One(*target, *source, "Array", Plural(p_.Names.Field(source->Name)), key, pairs);
  }

 private:
  const Project& p_;
  const Link& link_;
  Plan& plan_;
  Index& index_;
  // Relationships that were already in the subgraph when the run began.
  std::vector<const metadata::V2SubgraphObjectDefinition*> existing_;
  std::vector<Definition> planned_;

  // The relationship named `name` on `type`, if any, and whether one is
  // planned already.
  const metadata::SharedDefinitionMembers* Find(const std::string& type, const std::string& name) const {
    for (const auto* d : existing_)
      if (Text(d->SourceType) == type && Text(d->Name) == name) return d;
    for (const auto& d : planned_)
      if (Text(d.SourceType) == type && Text(d.Name) == name) return &d;
    return nullptr;
  }
  // A relationship may not take the name of a field of the Model's object type.
  bool FieldTaken(const ModelInfo& m, const std::string& name) const {
    for (const auto& [f, c] : m.Fields)
      if (f == name) return true;
    return false;
  }

  void One(const ModelInfo& from, const ModelInfo& to, const std::string& type, const std::string& wanted,
           const std::string& key, const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The whole definition is built before a name is chosen. Whether a held name is a duplicate
    // depends on comparing its target and mapping with this one.
    Definition def;
    def.SourceType = Set(from.ObjectType);
    metadata::ModelRelationshipTarget mt;
    mt.Name = Val(to.Name);
    mt.RelationshipType = Val(type);
    metadata::RelationshipTarget target;
    target.Model = Set(std::move(mt));
    def.Target = Set(std::move(target));
    types::List<metadata::RelationshipMapping> mapping;
    for (const auto& [a, b] : pairs) {
      metadata::RelationshipMapping m;
      types::List<metadata::RelationshipSourceFieldAccess> src, dst;
      src.Add(metadata::RelationshipSourceFieldAccess{.FieldName = Val(a)});
      dst.Add(metadata::RelationshipSourceFieldAccess{.FieldName = Val(b)});
      m.Source.Val.FieldPath = Set(std::move(src));
      m.Target.Val.ModelField = Set(std::move(dst));
      mapping.Add(std::move(m));
    }
    def.Mapping = Set(std::move(mapping));

    // Tries the wanted name first, then the name made from the foreign key. A relationship with
    // the same target and mapping under either name ends the search as a duplicate. A different
    // relationship, or a field, under a name moves on to the next name.
    for (const std::string& name : {wanted, p_.Names.Field(key)}) {
      const auto* held = Find(from.ObjectType, name);
      if (held && types::Equal(held->Target, def.Target) && types::Equal(held->Mapping, def.Mapping)) {
        plan_.Report(Sprintf("Skipped Relationship %q on %q: defined already", name, from.ObjectType));
        return;
      }
      if (held || FieldTaken(from, name)) continue;
      def.Name = Set(name);
      // The relationship is recorded as planned before it is moved into the plan, so that later
      // keys of this run see its name as taken.
      planned_.push_back(def);
      plan_.Add(from.File, Document("Relationship", std::move(def)),
                Sprintf(" (%s to Model %q, foreign key %q)", type, to.Name, key));
      return;
    }
    // Both names are held by something else, so the relationship is recorded as a conflict instead
    // of being planned.
    plan_.Conflict(Sprintf("Relationship on %q for foreign key %q: the names %q and %q are taken", from.ObjectType,
                           key, wanted, p_.Names.Field(key)));
  }
};

}  // namespace

// Fails when the pattern selects no collection of the link. A key is taken when its own collection
// or the collection it targets is selected. When both key options are given, only the key of that
// name on that collection is taken. Each key is visited once, from the collection that holds it.
Err AddRelationships(const Project& p, const Link& link, const Selector& sel, const std::string& fkName,
                     const std::string& fkCollection, Plan& plan) {
  Index index = Index::Of(p);
  Relationships rels(p, link, plan, index);
  // Filtering needs both options. With only one of them given, every key touching a selected
  // collection is taken.
  bool filter = !fkName.empty() && !fkCollection.empty();
  bool anyCollection = false;
  for (const auto& c : link.Schema->Collections.Val)
    if (sel.Matches(c.Val.Name.Val)) anyCollection = true;
  if (!anyCollection) return Errorf("no collection of DataConnectorLink %q matches %q", link.Name, sel.Pattern);
  bool anyKey = false;
  for (const auto& c : link.Schema->Collections.Val) {
    const std::string& collection = c.Val.Name.Val;
    for (const auto& [key, fk] : c.Val.ForeignKeys.Val) {
      if (!sel.Matches(collection) && !sel.Matches(fk.ForeignCollection.Val)) continue;
      if (filter && (key != fkName || collection != fkCollection)) continue;
      anyKey = true;
      rels.Add(collection, key, fk);
    }
  }
  // A filter that picks nothing is an error, while finding no keys at all is only reported.
  if (!anyKey && filter)
    return Errorf("no foreign key %q on collection %q involves a collection matching %q", fkName, fkCollection,
                  sel.Pattern);
  if (!anyKey) plan.Report("No foreign keys found");
  return nullptr;
}

Err RunAddRelationship(const Invocation& inv) {
  // The Generator that RunAdd builds is left unused here.
  return RunAdd(inv, [&](Generator&, const Selector& sel, const Project& p, const Link& link, Plan& plan) {
    return AddRelationships(p, link, sel, inv.Option("fk-name"), inv.Option("fk-collection"), plan);
  });
}

}  // namespace qox::pemrith::tool
