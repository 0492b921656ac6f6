// internal ... --pattern P update model|command NAME: merges the link's
// current schema into the selected Models or Commands and the documents
// around them, in place. Fields, type mappings, comparable, orderable and
// aggregatable fields, arguments and output types follow the schema; a new
// field joins every role that could see all the old ones, a removed field
// leaves every role; names, descriptions and other settings stay.
#include <algorithm>
#include <set>

#include "tools/pemrith/generate.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

namespace {

class Updater {
 public:
  Updater(const Project& p, Plan& plan) : p_(p), plan_(plan), index_(Index::Of(p)) {}

  // The document of that kind and name, opened for a change in place.
  Result<metadata::KavrelDocument*> Doc(const std::string& kind, const std::string& name) {
    for (const auto& o : p_.Sg.Subgraph.Objects.Val) {
      const auto* def = Get(o.Val.Definition);
      if (o.Val.Kind.Val != kind || !def || DocumentName(*def) != name) continue;
      auto file = plan_.Open(o.FilePath.value_or(""));
      if (!file) return Fail(file.error());
      for (auto& d : (*file)->Documents)
        if (d.Object.Kind.Val == kind && DocumentName(d.Object.Definition.Val) == name) return &d;
    }
    return static_cast<metadata::KavrelDocument*>(nullptr);
  }

  // The link of a source, or a conflict.
  const Link* LinkFor(const std::string& what, const std::string& name, const std::string& linkName) {
    auto it = links_.find(linkName);
    if (it == links_.end()) {
      auto l = LinkOf(p_, linkName);
      if (!l) {
        plan_.Conflict(Sprintf("%s %q: %s", what, name, l.error().Message()));
        return nullptr;
      }
      it = links_.emplace(linkName, std::make_unique<Link>(*l)).first;
    }
    return it->second.get();
  }

  Err Model(const types::SrcInfo<metadata::V2SubgraphObject>& o);
  Err Command(const types::SrcInfo<metadata::V2SubgraphObject>& o);

 private:
  const Project& p_;
  Plan& plan_;
  Index index_;
  std::map<std::string, std::unique_ptr<Link>> links_;

  // The arguments of a Model or Command made to follow the connector's.
  void Arguments(Definition& def, const types::Map<metadata::ArgumentInfo>& args, Generator& gen,
                 const std::string& file);
  bool Changed(size_t addedBefore, const std::vector<metadata::KavrelDocument*>& docs) const {
    if (plan_.AddedCount() != addedBefore) return true;
    for (const auto* d : docs)
      if (d && !types::Equal(d->Object, d->Read)) return true;
    return false;
  }
};

void Updater::Arguments(Definition& def, const types::Map<metadata::ArgumentInfo>& args, Generator& gen,
                        const std::string& file) {
  metadata::Source* source = nullptr;
  if (auto* su = Get(def.Source); su && su->Source) source = &*su->Source;
  std::map<std::string, std::string> argOf;  // connector argument -> argument
  if (source)
    if (const auto* m = Get(source->ArgumentMapping))
      for (const auto& [arg, connectorArg] : *m) argOf.emplace(connectorArg, arg);
  types::List<metadata::ArgumentDefinition> now;
  now.Items.emplace();
  types::Map<std::string> mapping;
  const auto* old = Get(def.Arguments);
  for (const auto& [connectorArg, info] : args) {
    auto type = gen.FieldType(info.Type.Val, file);
    if (!type) continue;
    auto known = argOf.find(connectorArg);
    std::string name = known != argOf.end() ? known->second : p_.Names.Field(connectorArg);
    metadata::ArgumentDefinition a;
    a.Name = Val(name);
    if (old)
      for (const auto& e : *old)
        if (e.Val.Name.Val == name) a = e.Val;
    a.Type.Val = *type;
    if (!a.Description)
      if (const std::string* d = Get(info.Description)) a.Description = Set(*d);
    now.Add(std::move(a));
    mapping.Set(name, connectorArg);
  }
  if (!old || !types::Equal(*old, now)) def.Arguments = Set(std::move(now));
  if (source) {
    const auto* oldMap = Get(source->ArgumentMapping);
    if (mapping.empty() && !oldMap) return;
    if (!oldMap || !types::Equal(*oldMap, mapping)) source->ArgumentMapping = Set(std::move(mapping));
  }
}

Err Updater::Model(const types::SrcInfo<metadata::V2SubgraphObject>& o) {
  const auto& read = *Get(o.Val.Definition);
  const std::string name = Text(read.Name);
  const auto* su = Get(read.Source);
  if (!su || !su->Source || !Get(su->Source->Collection)) {
    plan_.Conflict(Sprintf("Model %q has no collection source", name));
    return nullptr;
  }
  const std::string collection = *Get(su->Source->Collection);
  const Link* link = LinkFor("Model", name, su->Source->DataConnectorName.Val);
  if (!link) return nullptr;
  const metadata::CollectionInfo* c = nullptr;
  for (const auto& e : link->Schema->Collections.Val)
    if (e.Val.Name.Val == collection) c = &e.Val;
  if (!c) {
    plan_.Conflict(Sprintf("Model %q: collection %q is no longer in DataConnectorLink %q", name, collection, link->Name));
    return nullptr;
  }
  const std::string file = o.FilePath.value_or("");
  size_t addedBefore = plan_.AddedCount();
  Generator gen(p_, *link, plan_, index_);
  const metadata::ObjectType* ot = link->Schema->ObjectTypes.Val.Find(c->Type.Val);

  auto modelDoc = Doc("Model", name);
  if (!modelDoc) return modelDoc.error();
  const std::string objectTypeName = Text(read.ObjectType);
  auto typeDoc = Doc("ObjectType", objectTypeName);
  if (!typeDoc) return typeDoc.error();
  auto permsDoc = Doc("TypePermissions", objectTypeName);
  if (!permsDoc) return permsDoc.error();
  auto boolDoc = Doc("BooleanExpressionType", Text(read.FilterExpressionType));
  if (!boolDoc) return boolDoc.error();
  auto aggDoc = Doc("AggregateExpression", Text(read.AggregateExpression));
  if (!aggDoc) return aggDoc.error();

  // The ObjectType's fields against the collection's columns.
  std::vector<std::string> added, removed, oldFields;
  std::map<std::string, std::string> scalarOf;  // field -> connector scalar
  if (*typeDoc) {
    Definition& def = (*typeDoc)->Object.Definition.Val;
    auto old = FieldMappingOf(def, link->Name);
    std::map<std::string, std::string> fieldOf;
    for (const auto& [f, col] : old) {
      fieldOf.emplace(col, f);
      oldFields.push_back(f);
    }
    types::List<metadata::ObjectFieldDefinition> fields;
    fields.Items.emplace();
    types::Map<metadata::FieldMappingValue> mapping;
    mapping.Entries.emplace();
    std::map<std::string, const types::SrcInfo<metadata::ObjectFieldDefinition>*> oldDefs;
    if (const auto* fs = Get(def.Fields_))
      for (const auto& f : *fs) oldDefs.emplace(f.Val.Name.Val, &f);
    const types::Map<metadata::FieldMappingValue>* oldMapping = nullptr;
    if (const auto* maps = Get(def.DataConnectorTypeMapping))
      for (const auto& m : *maps)
        if (!oldMapping && m.Val.DataConnectorName.Val == link->Name) oldMapping = Get(m.Val.FieldMapping);
    std::set<std::string> present;
    if (ot) {
      for (const auto& [column, f] : ot->Fields_.Val) {
        auto type = gen.FieldType(f.Type.Val, file);
        if (!type) continue;
        auto known = fieldOf.find(column);
        std::string field = known != fieldOf.end() ? known->second : p_.Names.Field(column);
        present.insert(field);
        std::string scalar = Generator::ScalarOf(f.Type.Val, *link->Schema);
        if (!scalar.empty()) scalarOf.emplace(field, scalar);
        if (known == fieldOf.end()) added.push_back(field);
        metadata::FieldMappingValue v;
        v.Column.Val.Name = Val(column);
        if (const auto* prev = oldMapping ? oldMapping->Find(field) : nullptr) v = *prev;
        mapping.Set(field, std::move(v));
      }
    }
    for (const auto& f : oldFields)
      if (!present.contains(f)) removed.push_back(f);
    // Fields keep their order and settings; new ones go last.
    for (const auto& f : oldFields) {
      if (!present.contains(f)) continue;
      metadata::ObjectFieldDefinition fd;
      auto it = oldDefs.find(f);
      if (it != oldDefs.end()) fd = it->second->Val;
      fd.Name.Val = f;
      const std::string column = [&] {
        for (const auto& [ff, col] : old)
          if (ff == f) return col;
        return f;
      }();
      if (const auto* cf = ot->Fields_.Val.Find(column)) fd.Type.Val = gen.FieldType(cf->Type.Val, file).value_or(fd.Type.Val);
      fields.Add(std::move(fd));
    }
    for (const auto& f : added) {
      const auto* mv = mapping.Find(f);
      const auto* cf = ot->Fields_.Val.Find(mv->Column.Val.Name.Val);
      metadata::ObjectFieldDefinition fd;
      fd.Name = Val(f);
      fd.Type = Val(*gen.FieldType(cf->Type.Val, file));
      if (const std::string* d = Get(cf->Description)) fd.Description = Set(*d);
      fields.Add(std::move(fd));
    }
    if (!Get(def.Fields_) || !types::Equal(*Get(def.Fields_), fields)) def.Fields_ = Set(std::move(fields));
    if (auto* maps = Get(def.DataConnectorTypeMapping))
      for (auto& m : *maps)
        if (m.Val.DataConnectorName.Val == link->Name) {
          const auto* prev = Get(m.Val.FieldMapping);
          if (!prev || !types::Equal(*prev, mapping)) m.Val.FieldMapping = Set(mapping);
        }
  }
  std::set<std::string> gone(removed.begin(), removed.end());
  auto scalarAdded = [&](auto&& each) {
    for (const auto& f : added)
      if (auto it = scalarOf.find(f); it != scalarOf.end()) each(f, it->second);
  };

  if (*permsDoc) {
    if (auto* perms = Get((*permsDoc)->Object.Definition.Val.Permissions))
      for (auto& perm : *perms) {
        auto* out = Get(perm.Val.Output);
        if (!out) continue;
        auto& allowed = out->AllowedFields.Val;
        bool all = std::all_of(oldFields.begin(), oldFields.end(), [&](const std::string& f) {
          return std::any_of(allowed.begin(), allowed.end(), [&](const auto& a) { return a.Val == f; });
        });
        types::List<std::string> now;
        now.Items.emplace();
        for (const auto& a : allowed)
          if (!gone.contains(a.Val)) now.Items->push_back(a);
        if (all)
          for (const auto& f : added) now.Add(f);
        if (!types::Equal(allowed, now)) allowed = std::move(now);
      }
  }
  if (*boolDoc) {
    auto* operand = Get((*boolDoc)->Object.Definition.Val.Operand);
    auto* object = operand ? Get(operand->Object) : nullptr;
    auto* list = object ? Get(object->ComparableFields) : nullptr;
    if (list) {
      types::List<metadata::BooleanExpressionComparableField> now;
      now.Items.emplace();
      for (const auto& e : *list)
        if (!gone.contains(e.Val.FieldName.Val)) now.Items->push_back(e);
      scalarAdded([&](const std::string& f, const std::string& scalar) {
        now.Add(metadata::BooleanExpressionComparableField{.FieldName = Val(f),
                                                           .BooleanExpressionType = Val(gen.ScalarBoolExp(scalar))});
      });
      if (!types::Equal(*list, now)) *list = std::move(now);
    }
  }
  if (*aggDoc && link->Aggregates) {
    auto* operand = Get((*aggDoc)->Object.Definition.Val.Operand);
    auto* object = operand ? Get(operand->Object) : nullptr;
    auto* list = object ? Get(object->AggregatableFields) : nullptr;
    if (list) {
      types::List<metadata::AggregatableFieldDefinition> now;
      now.Items.emplace();
      for (const auto& e : *list)
        if (!gone.contains(e.Val.FieldName.Val)) now.Items->push_back(e);
      scalarAdded([&](const std::string& f, const std::string& scalar) {
        metadata::AggregatableFieldDefinition a;
        a.FieldName = Val(f);
        a.AggregateExpression = Val(gen.ScalarAggExp(scalar));
        now.Add(std::move(a));
      });
      if (!types::Equal(*list, now)) *list = std::move(now);
    }
  }
  if (*modelDoc) {
    Definition& def = (*modelDoc)->Object.Definition.Val;
    if (auto* list = Get(def.OrderableFields)) {
      types::List<metadata::OrderableField> now;
      now.Items.emplace();
      for (const auto& e : *list)
        if (!gone.contains(e.Val.FieldName.Val)) now.Items->push_back(e);
      scalarAdded([&](const std::string& f, const std::string&) {
        metadata::OrderableField of;
        of.FieldName = Val(f);
        of.OrderByDirections.Val.EnableAll = Set(true);
        now.Add(std::move(of));
      });
      if (!types::Equal(*list, now)) *list = std::move(now);
    }
    Arguments(def, c->Arguments.Val, gen, file);
  }
  for (const auto& [f, scalar] : scalarOf) gen.Scalar(scalar);  // missing scalar documents

  if (Changed(addedBefore, {*modelDoc, *typeDoc, *permsDoc, *boolDoc, *aggDoc}))
    plan_.Report(Sprintf("Updated Model %q in %s", name, p_.Relative(file)), file);
  else
    plan_.Report(Sprintf("Model %q is up to date", name));
  return nullptr;
}

Err Updater::Command(const types::SrcInfo<metadata::V2SubgraphObject>& o) {
  const auto& read = *Get(o.Val.Definition);
  const std::string name = Text(read.Name);
  const auto* su = Get(read.Source);
  const auto* dc = su && su->Source ? Get(su->Source->DataConnectorCommand) : nullptr;
  if (!dc) {
    plan_.Conflict(Sprintf("Command %q has no connector source", name));
    return nullptr;
  }
  const Link* link = LinkFor("Command", name, su->Source->DataConnectorName.Val);
  if (!link) return nullptr;
  const types::Map<metadata::ArgumentInfo>* args = nullptr;
  const metadata::Type* result = nullptr;
  std::string element;
  if (const std::string* f = Get(dc->Function)) {
    element = "function " + Sprintf("%q", *f);
    for (const auto& e : link->Schema->Functions.Val)
      if (e.Val.Name.Val == *f) args = &e.Val.Arguments.Val, result = &e.Val.ResultType.Val;
  } else if (const std::string* pr = Get(dc->Procedure)) {
    element = "procedure " + Sprintf("%q", *pr);
    for (const auto& e : link->Schema->Procedures.Val)
      if (e.Val.Name.Val == *pr) args = &e.Val.Arguments.Val, result = &e.Val.ResultType.Val;
  }
  if (!args) {
    plan_.Conflict(Sprintf("Command %q: %s is no longer in DataConnectorLink %q", name, element, link->Name));
    return nullptr;
  }
  const std::string file = o.FilePath.value_or("");
  size_t addedBefore = plan_.AddedCount();
  Generator gen(p_, *link, plan_, index_);
  auto doc = Doc("Command", name);
  if (!doc) return doc.error();
  if (*doc) {
    Definition& def = (*doc)->Object.Definition.Val;
    if (auto output = gen.FieldType(*result, file); output && Text(def.OutputType) != *output) def.OutputType = Set(*output);
    Arguments(def, *args, gen, file);
  }
  if (Changed(addedBefore, {*doc}))
    plan_.Report(Sprintf("Updated Command %q in %s", name, p_.Relative(file)), file);
  else
    plan_.Report(Sprintf("Command %q is up to date", name));
  return nullptr;
}

Err Update(const Invocation& inv, const std::string& kind) {
  auto sel = SelectorOf(inv.Values[0], inv.Option("pattern"));
  if (!sel) return sel.error();
  auto p = OpenProject(inv);
  if (!p) return p.error();
  Plan plan(*p);
  Updater up(*p, plan);
  bool any = false;
  for (const auto& o : p->Sg.Subgraph.Objects.Val) {
    const auto* def = Get(o.Val.Definition);
    if (o.Val.Kind.Val != kind || !def || !sel->Matches(Text(def->Name))) continue;
    any = true;
    if (Err e = kind == "Model" ? up.Model(o) : up.Command(o)) return e;
  }
  if (!any) return Errorf("no %s matches %q", kind, sel->Pattern);
  return plan.Apply(inv.Out, inv.Err);
}

}  // namespace

Err RunUpdateModel(const Invocation& inv) { return Update(inv, "Model"); }
Err RunUpdateCommand(const Invocation& inv) { return Update(inv, "Command"); }

}  // namespace qox::pemrith::tool
