/*
 * Builds the metadata documents that a link's schema calls for and plans how they reach the
 * project's files. An Index read from the subgraph's objects records which names are taken. It
 * also records which connector types, scalars, collections and commands already have documents.
 * The Generator consults and extends that Index, so each document is made once per link and item,
 * however many fields need it. A Plan gathers added documents per file and rewrites of existing
 * files, and renders everything before staging any of it. ApplyPlans commits all plans through one
 * staged writer only when no plan has a conflict, and prints the reports after the commit.
 */
#include "tools/pemrith/generate.h"

#include <sys/stat.h>

#include <filesystem>

#include "pkg/fsutil/getwd.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"
#include "pkg/yaml/node.h"

namespace qox::pemrith::tool {

namespace fs = std::filesystem;
using metadata::SharedDefinitionMembers;

namespace {

// These are the kinds whose names Index::Add registers in Kinds. Documents of other kinds hold no
// name there.
bool NameHolding(const std::string& kind) {
  static const std::set<std::string> kinds{"ObjectType",          "ScalarType", "BooleanExpressionType",
                                           "ObjectBooleanExpressionType", "AggregateExpression", "Model",
                                           "Command",             "OrderByExpression"};
  return kinds.contains(kind);
}

bool Exists(const std::string& path) {
  // lstat counts a symbolic link as existing even when it leads nowhere, so NewFile never picks a
  // path a link occupies.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first document that cannot be turned into YAML fails the whole emission. Otherwise all
// documents come out as one multi-document text indented by 2.
Result<std::string> EmitDocuments(const std::vector<KavrelSubgraphObject>& docs) {
  std::vector<yaml::Node> nodes;
  for (const auto& d : docs) {
    auto n = types::WriteYAML(d);
    if (!n) return Fail(n.error());
    nodes.push_back(std::move(*n));
  }
  return yaml::Emit(nodes, {.Indent = 2});
}

// Whether text is the documents' text as read, end to end (compared piece
// by piece, without putting them together).
bool SameText(std::string_view text, const std::vector<metadata::KavrelDocument>& docs) {
  // Each document contributes its separator, then its text. For example, two documents whose
  // separator and text are "" and "a: 1\n", then "---\n" and "b: 2\n", match the text "a:
  // 1\n---\nb: 2\n" and nothing longer.
  for (const auto& d : docs) {
    for (const std::string* part : {&d.Separator, &d.Text}) {
      if (!text.starts_with(*part)) return false;
      text.remove_prefix(part->size());
    }
  }
  return text.empty();
}

}  // namespace

std::string DocumentName(const SharedDefinitionMembers& def) {
  // The first of these members that is set names the document. A definition with none of them set
  // gives an empty name.
  for (const auto* o : {&def.Name, &def.TypeName, &def.ModelName, &def.CommandName, &def.DataConnectorScalarType})
    if (const std::string* s = Get(*o)) return *s;
  return "";
}

void SetObjectOperand(Definition& def, const std::string& objectType,
                      types::List<metadata::BooleanExpressionComparableField> fields) {
  metadata::ObjectClass oc;
  oc.Type = Set(objectType);
  oc.ComparableFields = Set(std::move(fields));
  types::List<metadata::BooleanExpressionComparableRelationship> none;
  // Emplacing Items makes the relationships list present, with no entries in it.
  none.Items.emplace();
  oc.ComparableRelationships = Set(std::move(none));
  metadata::OperandClass operand;
  operand.Object = Set(std::move(oc));
  def.Operand = Set(std::move(operand));
  def.LogicalOperators = Set(metadata::BooleanExpressionLogicalOperators{.Enable = types::SrcInfoVal(true)});
  def.IsNull = Set(metadata::BooleanExpressionIsNull{.Enable = types::SrcInfoVal(true)});
}

// Every generated document gets the version v1.
KavrelSubgraphObject Document(std::string kind, Definition def) {
  KavrelSubgraphObject o;
  o.Kind = Val(std::move(kind));
  o.Version = Val("v1");
  o.Definition = types::SrcInfoVal(std::move(def));
  return o;
}

Result<Project> OpenProject(const Invocation& inv, bool naming) {
  auto dir = fsutil::Abs(inv.Option("projectDir"));
  if (!dir) return Fail(dir.error());
  auto sg = ReadSubgraphMetadata(inv.Option("subgraphManifest"));
  if (!sg) return Fail(sg.error());
  Project p{.Dir = *dir, .Sg = std::move(*sg)};
  // The naming settings are read only when asked for, so a project opened without naming cannot
  // fail on them.
  if (naming) {
    auto names = NamingOf(p.Sg.Config);
    if (!names) return Fail(names.error());
    p.Names = *names;
  }
  return p;
}

Result<Link> LinkOf(const Project& p, const std::string& name) {
  // Every DataConnectorLink with that name is collected. A name defined more than once then fails
  // with the list of its files rather than picking one of them.
  std::vector<const types::SrcInfo<metadata::V2SubgraphObject>*> found;
  for (const auto& o : p.Sg.Subgraph.Objects.Val) {
    const auto* def = Get(o.Val.Definition);
    if (o.Val.Kind.Val == "DataConnectorLink" && def && Text(def->Name) == name) found.push_back(&o);
  }
  const std::string& subgraph = p.Sg.Subgraph.Name.Val;
  if (found.empty()) return Fail(Errorf("DataConnectorLink %q not found in Subgraph %q", name, subgraph));
  if (found.size() > 1) {
    std::string files;
    for (const auto* o : found) files += (files.empty() ? "" : ", ") + p.Relative(o->FilePath.value_or(""));
    return Fail(Errorf("DataConnectorLink %q is defined %d times in Subgraph %q: %s", name, found.size(), subgraph,
                       files));
  }
  // A link without a schema snapshot gets a shared empty schema, so Schema is never null for
  // callers.
  static const metadata::SchemaResponse kNoSchema;
  Link l{.Name = name, .File = found[0]->FilePath.value_or(""), .Def = Get(found[0]->Val.Definition)};
  const auto* snapshot = Get(l.Def->Schema);
  l.Schema = snapshot ? &snapshot->Schema.Val : &kNoSchema;
  // Aggregates is true only when the snapshot's capabilities declare aggregate queries, and Scalar
  // makes aggregate expressions only then.
  l.Aggregates = snapshot && snapshot->Capabilities.Val.Capabilities.Val.Query.Val.Aggregates.has_value();
  return l;
}

Err RunAdd(const Invocation& inv,
           const std::function<Err(Generator& gen, const Selector& sel, const Project& p, const Link& link, Plan& plan)>& add) {
  // The selector is checked before the project is read. Any error returned before plan.Apply
  // leaves nothing staged.
  auto sel = SelectorOf(inv.Option("name"), inv.Option("pattern"));
  if (!sel) return sel.error();
  auto p = OpenProject(inv);
  if (!p) return p.error();
  auto link = LinkOf(*p, inv.Option("cl"));
  if (!link) return link.error();
  Plan plan(*p);
  // The Generator extends this Index as it claims names and plans documents, so what one step
  // plans is seen by the next.
  Index index = Index::Of(*p);
  Generator gen(*p, *link, plan, index);
  if (Err e = add(gen, *sel, *p, *link, plan)) return e;
  return plan.Apply(inv.Out, inv.Err);
}

// ---- Index

std::string Index::Key(const std::string& kind, const std::string& name) {
  // Models and Commands have a namespace each; the types share one.
  return (kind == "Model" || kind == "Command" ? kind : std::string("type")) + " " + name;
}

// Registers one document: its name under its namespace key, plus the connector items it covers,
// which depend on its kind. emplace keeps the first entry, so when two documents have the same
// key, the one read first wins.
void Index::Add(const std::string& kind, const SharedDefinitionMembers& def, const std::string& file) {
  std::string name = DocumentName(def);
  if (NameHolding(kind)) Kinds.emplace(Key(kind, name), kind);
  if (kind == "ObjectType") {
    // Each connector object type that this ObjectType maps points back to it, keyed by connector
    // name and connector type.
    if (const auto* maps = Get(def.DataConnectorTypeMapping))
      for (const auto& m : *maps) ObjectTypes.emplace(std::pair{m.Val.DataConnectorName.Val, m.Val.DataConnectorObjectType.Val}, name);
  } else if (kind == "DataConnectorScalarRepresentation") {
    // The key is the connector name and the connector scalar type, and the value is the
    // representation's name.
    Representations.emplace(std::pair{Text(def.DataConnectorName), Text(def.DataConnectorScalarType)},
                            Text(def.Representation));
  } else if (kind == "BooleanExpressionType" || kind == "AggregateExpression") {
    const auto* operand = Get(def.Operand);
    const auto* scalar = operand ? Get(operand->Scalar) : nullptr;
    if (!scalar) return;
    // A scalar operand can carry both mappings. Each connector scalar found in either one is tied
    // to this document's name.
    if (const auto* maps = Get(scalar->DataConnectorOperatorMapping))
      for (const auto& m : *maps) ScalarBoolExps.emplace(std::pair{m.Val.DataConnectorName.Val, m.Val.DataConnectorScalarType.Val}, name);
    if (const auto* maps = Get(scalar->DataConnectorAggregationFunctionMapping))
      for (const auto& m : *maps) ScalarAggExps.emplace(std::pair{m.Val.DataConnectorName.Val, m.Val.DataConnectorScalarType.Val}, name);
  } else if (kind == "Model" || kind == "Command") {
    const auto* su = Get(def.Source);
    // A Model or Command without a source registers nothing beyond its name.
    if (!su || !su->Source) return;
    const metadata::Source& s = *su->Source;
    if (kind == "Model") {
      // The file is kept for every Model that has a source, even one with no collection and
      // therefore no entry in Models.
      ModelFiles.emplace(name, file);
      if (const std::string* c = Get(s.Collection)) Models.emplace(std::pair{s.DataConnectorName.Val, *c}, name);
    } else if (const auto* cmd = Get(s.DataConnectorCommand)) {
      // A prefix in each key keeps functions and procedures apart, so a function and a procedure
      // with one name do not collide.
      if (const std::string* f = Get(cmd->Function)) Commands.emplace(std::pair{s.DataConnectorName.Val, "function " + *f}, name);
      if (const std::string* pr = Get(cmd->Procedure)) Commands.emplace(std::pair{s.DataConnectorName.Val, "procedure " + *pr}, name);
    }
  }
}

Index Index::Of(const Project& p) {
  Index ix;
  for (const auto& o : p.Sg.Subgraph.Objects.Val)
    if (const auto* def = Get(o.Val.Definition)) ix.Add(o.Val.Kind.Val, *def, o.FilePath.value_or(""));
  return ix;
}

std::vector<std::pair<std::string, std::string>> FieldMappingOf(const SharedDefinitionMembers& objectType,
                                                                const std::string& link) {
  const types::Map<metadata::FieldMappingValue>* mapping = nullptr;
  // Only the first type mapping for the link is used, and any later ones for the same link are
  // ignored.
  if (const auto* maps = Get(objectType.DataConnectorTypeMapping))
    for (const auto& m : *maps)
      if (!mapping && m.Val.DataConnectorName.Val == link) mapping = Get(m.Val.FieldMapping);
  std::vector<std::pair<std::string, std::string>> out;
  if (const auto* fields = Get(objectType.Fields_))
    for (const auto& f : *fields) {
      const std::string& name = f.Val.Name.Val;
      const auto* column = mapping ? mapping->Find(name) : nullptr;
      // A field with no column in the mapping, or with no mapping for the link at all, maps to a
      // column of its own name. For example, userId mapped to user_id gives (userId, user_id),
      // while an unmapped userId gives (userId, userId).
      out.emplace_back(name, column ? column->Column.Val.Name.Val : name);
    }
  return out;
}

// ---- Plan

void Plan::Touch(const std::string& path) {
  // Keeps each file once, in the order of its first touch, and Stage writes the files in this
  // order.
  if (std::find(order_.begin(), order_.end(), path) == order_.end()) order_.push_back(path);
}

std::string Plan::NewFile(const std::string& dir, const std::string& base) {
  for (int i = 1;; ++i) {
    // Tries base.vqd, then base_2.vqd, base_3.vqd and so on. For example, with x.vqd on disk and
    // x_2.vqd already handed out, the result is x_3.vqd.
    std::string path = (fs::path(dir) / (base + (i == 1 ? "" : "_" + std::to_string(i)) + ".vqd")).string();
    // A path is skipped when it exists on disk, already receives added documents, or was handed
    // out before.
    if (Exists(path) || added_.contains(path) || newFiles_.contains(path)) continue;
    newFiles_.insert(path);
    Touch(path);
    return path;
  }
}

void Plan::Add(const std::string& path, KavrelSubgraphObject doc, const std::string& detail) {
  // The report line is tied to the path, so PrintReport drops it when that file is left alone.
  Report(Sprintf("Added %s %q%s in %s", doc.Kind.Val, DocumentName(doc.Definition.Val), detail,
                 project_.Relative(path)),
         path);
  added_[path].push_back(std::move(doc));
  Touch(path);
}

Result<metadata::VQDRewrite*> Plan::Open(const std::string& path) {
  // Each file is read for rewriting only once, and later calls share the same rewrite.
  auto it = rewrites_.find(path);
  if (it != rewrites_.end()) return it->second.get();
  auto file = metadata::ReadVQDForRewrite(path);
  if (!file) return Fail(file.error());
  Touch(path);
  return (rewrites_[path] = std::make_unique<metadata::VQDRewrite>(std::move(*file))).get();
}

Err Plan::Stage(fsutil::StagedWriter& w) {
  // Everything is rendered before the first file is staged.
  struct Write {
    std::string Path, Text;
    bool New, Adds;
  };
  std::vector<Write> writes;
  for (const auto& path : order_) {
    bool isNew = newFiles_.contains(path);
    std::string text;
    bool same = true;  // text is what the file held
    // A rewritten file is rendered and compared with its text as read. An untouched existing file
    // is read only so that documents can be appended to it, and a new file starts empty.
    if (auto rw = rewrites_.find(path); rw != rewrites_.end()) {
      auto r = metadata::RenderVQDRewrite(*rw->second, 2);
      if (!r) return r.error();
      text = std::move(*r);
      same = SameText(text, rw->second->Documents);
    } else if (!isNew) {
      auto r = metadata::detail::ReadVQDText(path);
      if (!r) return r.error();
      text = std::move(*r);
    }
    bool adds = false;
    const size_t readSize = text.size();
    if (auto a = added_.find(path); a != added_.end() && !a->second.empty()) {
      auto docs = EmitDocuments(a->second);
      if (!docs) return Errorf("Error writing %s: %w", path, docs.error());
      // Appended documents follow a --- separator, placed after a line end that the old text may
      // lack. An empty text gets no separator.
      if (!text.empty()) {
        if (text.back() != '\n') text += '\n';
        text += "---\n";
      }
      text += *docs;
      adds = true;
    }
    // Any change in length means documents were appended, so the file is written even when its
    // rewrite left it as it was.
    if (text.size() != readSize) same = false;  // documents were added
    // A file that is neither new nor changed is not written at all.
    if (isNew || !same) writes.push_back({path, std::move(text), isNew, adds || isNew});
  }
  std::vector<std::string> outside;
  for (const auto& wr : writes) {
    // LeadsOutOf gives the place a link leads to when the path leaves the project, and an empty
    // string otherwise.
    std::string to = fsutil::LeadsOutOf(project_.Dir, wr.Path);
    if (to.empty()) continue;
    // Adding documents through such a link is a conflict. A file that would only be rewritten is
    // left alone and reported later.
    if (wr.Adds) {
      outside.push_back(Sprintf("%s: a symbolic link leads out of the project to %s", project_.Relative(wr.Path), to));
    } else {
      leftAlone_.insert(wr.Path);
    }
  }
  if (!outside.empty()) {
    conflicts_.insert(conflicts_.end(), outside.begin(), outside.end());
    return nullptr;  // reported with the other conflicts
  }
  // Nothing is staged unless every write of this plan passed the check above.
  for (const auto& wr : writes) {
    if (leftAlone_.contains(wr.Path)) continue;
    if (Err e = w.Stage(wr.Path, wr.Text, {.Exclusive = wr.New}))
      return Errorf("Error writing %s: %w", project_.Relative(wr.Path), e);
  }
  return nullptr;
}

// The report's lines name files and objects of the project and the
// connector's schema: shown escaped, each on its line.
void Plan::PrintReport(std::ostream& out) const {
  // Report lines with no file, or for files that were not left alone, come first. Then comes one
  // line for each file that was left alone.
  for (const auto& [file, line] : report_)
    if (file.empty() || !leftAlone_.contains(file)) out << strutil::PrintableLine(line) << "\n";
  for (const auto& file : leftAlone_)
    out << strutil::PrintableLine(Sprintf("Left %s alone: a symbolic link leads out of the project to %s",
                                          project_.Relative(file), fsutil::LeadsOutOf(project_.Dir, file)))
        << "\n";
}

Err Plan::ReportConflicts(std::ostream& err) const {
  for (const auto& c : conflicts_) err << strutil::PrintableLine("conflict: " + c) << "\n";
  return conflicts_.empty() ? nullptr : Errorf("%d conflict(s): nothing was written", conflicts_.size());
}

Err Plan::StageInto(fsutil::StagedWriter& w, std::ostream& err) {
  // Conflicts found before staging stop it. Staging can add conflicts of its own, so they are
  // reported again afterwards.
  if (Err e = ReportConflicts(err)) return e;
  if (Err e = Stage(w)) return e;
  return ReportConflicts(err);
}

// Applies this plan alone, along the same path used for several plans.
Err Plan::Apply(std::ostream& out, std::ostream& err) { return ApplyPlans({this}, out, err); }

Err Plan::ApplyAll(const std::vector<std::unique_ptr<Plan>>& plans, std::ostream& out, std::ostream& err) {
  std::vector<Plan*> all;
  for (const auto& p : plans) all.push_back(p.get());
  return ApplyPlans(all, out, err);
}

Err Plan::ApplyPlans(const std::vector<Plan*>& plans, std::ostream& out, std::ostream& err) {
  // Every conflict of every plan is reported before the run fails.
  auto conflicts = [&]() -> Err {
    // Prints each plan's conflicts and sums them, so that one error carries the total.
    size_t n = 0;
    for (const Plan* plan : plans) {
      (void)plan->ReportConflicts(err);
      n += plan->conflicts_.size();
    }
    return n ? Errorf("%d conflict(s): nothing was written", n) : nullptr;
  };
  if (Err e = conflicts()) return e;
  fsutil::StagedWriter w;
  // All plans stage into one writer, and a single Commit writes all of their files.
  for (Plan* plan : plans)
    if (Err e = plan->Stage(w)) return e;
  // Documents to be added where a link leads out of the project.
  if (Err e = conflicts()) return e;
  if (Err e = w.Commit()) return Errorf("Error writing the metadata files: %w", e);
  // Reports are printed only after the commit has succeeded.
  for (const Plan* plan : plans) plan->PrintReport(out);
  return nullptr;
}

// ---- Generator

std::string Generator::Dir() const { return fs::path(link_.File).parent_path().string(); }

// The types file is chosen once per Generator. It is the existing -types.vqd file named from the
// link, beside the link's file, or else a new file from NewFile.
std::string Generator::TypesFile() {
  if (!typesFile_.empty()) return typesFile_;
  std::string base = Reduce(link_.Name) + "-types";
  std::string existing = (fs::path(Dir()) / (base + ".vqd")).string();
  typesFile_ = Exists(existing) ? existing : plan_.NewFile(Dir(), base);
  return typesFile_;
}

std::optional<std::string> Generator::Claim(const std::string& wanted, const std::string& kind) {
  // emplace both tests the name and takes it, so a claimed name is held against every later claim
  // in this run.
  auto take = [&](const std::string& n) -> bool {
    return index_.Kinds.emplace(Index::Key(kind, n), kind).second;
  };
  if (take(wanted)) return wanted;
  // The second try prefixes the wanted name with one derived from the link's name.
  std::string alternative = Reduce(Pascal(link_.Name)) + wanted;
  if (take(alternative)) return alternative;
  // When both names are taken, the conflict is recorded and callers fall back to the wanted name.
  plan_.Conflict(Sprintf("%s %q: the names %q and %q are both taken", kind, wanted, wanted, alternative));
  return std::nullopt;
}

std::string Generator::ScalarOf(const metadata::Type& t, const metadata::SchemaResponse& schema) {
  // Nullable types are unwrapped. Arrays and other kinds give an empty string, and so do named
  // types that are object types of the schema.
  if (t.Type_.Val == "nullable") {
    const auto* u = Get(t.UnderlyingType);
    return u ? ScalarOf(*u, schema) : "";
  }
  if (t.Type_.Val != "named") return "";
  std::string name = Text(t.Name);
  return schema.ObjectTypes.Val.Find(name) ? "" : name;
}

types::List<metadata::ArgumentDefinition> Generator::Arguments(const types::Map<metadata::ArgumentInfo>& args,
                                                               const std::string& file,
                                                               types::Map<std::string>& mapping) {
  types::List<metadata::ArgumentDefinition> out;
  // Emplacing Items makes the argument list present even when no argument has a field type.
  out.Items.emplace();
  for (const auto& [arg, info] : args) {
    auto type = FieldType(info.Type.Val, file);
    // An argument whose type gives no field type, such as a predicate, is left out of both the
    // list and the mapping.
    if (!type) continue;
    metadata::ArgumentDefinition a;
    a.Name = Val(p_.Names.Field(arg));
    a.Type = Val(*type);
    if (const std::string* d = Get(info.Description)) a.Description = Set(*d);
    out.Add(std::move(a));
    // The mapping goes from the argument's field name back to the connector's argument name.
    mapping.Set(p_.Names.Field(arg), arg);
  }
  return out;
}

std::optional<std::string> Generator::FieldType(const metadata::Type& t, const std::string& file, bool expressions) {
  const std::string& kind = t.Type_.Val;
  if (kind == "nullable") {
    const auto* u = Get(t.UnderlyingType);
    if (!u) return std::nullopt;
    auto inner = FieldType(*u, file, expressions);
    // A nullable type drops the trailing ! of its inner type. For example, a nullable array of a
    // scalar represented as string gives [String!]! inside, then [String!].
    if (inner && inner->ends_with("!")) inner->pop_back();
    return inner;
  }
  if (kind == "array") {
    const auto* e = Get(t.ElementType);
    if (!e) return std::nullopt;
    auto inner = FieldType(*e, file, expressions);
    if (!inner) return std::nullopt;
    return "[" + *inner + "]!";
  }
  if (kind == "named") {
    std::string name = Text(t.Name);
    // A connector object type becomes an ObjectType, which is generated in file the first time it
    // is used.
    if (link_.Schema->ObjectTypes.Val.Find(name)) return ObjectType(name, file) + "!";
    // expressions decides whether a scalar also gets its boolean and aggregate expressions, or
    // only its representation.
    return (expressions ? Scalar(name) : Representation(name)) + "!";
  }
  return std::nullopt;  // predicates are not fields
}

std::string Generator::ObjectType(const std::string& connectorType, const std::string& file) {
  auto key = std::pair{link_.Name, connectorType};
  if (auto it = index_.ObjectTypes.find(key); it != index_.ObjectTypes.end()) return it->second;
  const std::string wanted = p_.Names.Type(connectorType);
  std::string name = Claim(wanted, "ObjectType").value_or(wanted);
  // The name is registered before the fields are generated. A field whose type refers back to this
  // object type then finds the name here instead of recursing forever.
  index_.ObjectTypes.emplace(key, name);

  Definition def;
  def.Name = Set(name);
  types::List<metadata::ObjectFieldDefinition> fields;
  types::Map<metadata::FieldMappingValue> mapping;
  types::List<std::string> allowed;
  std::set<std::string> seen;
  if (const auto* ot = link_.Schema->ObjectTypes.Val.Find(connectorType)) {
    if (const std::string* d = Get(ot->Description)) def.Description = Set(*d);
    for (const auto& [column, f] : ot->Fields_.Val) {
      // A field whose type gives no field type is skipped. Object types nested in the fields are
      // planned while this loop runs, so their documents come before this one in file.
      auto type = FieldType(f.Type.Val, file);
      if (!type) continue;
      std::string field = p_.Names.Field(column);
      // Two columns whose names give the same field are a conflict, and the second of them is left
      // out.
      if (!seen.insert(field).second) {
        plan_.Conflict(Sprintf("ObjectType %q: two columns make the field %q", name, field));
        continue;
      }
      metadata::ObjectFieldDefinition fd;
      fd.Name = Val(field);
      fd.Type = Val(*type);
      if (const std::string* d = Get(f.Description)) fd.Description = Set(*d);
      fields.Add(std::move(fd));
      metadata::FieldMappingValue v;
      v.Column.Val.Name = Val(column);
      mapping.Set(field, std::move(v));
      allowed.Add(field);
    }
  }
  def.Fields_ = Set(std::move(fields));
  metadata::Tion gql;
  gql.TypeName = Set(p_.Names.GraphQLType(name));
  gql.InputTypeName = Set(p_.Names.GraphQLType(name + "Input"));
  def.Graphql = Set(std::move(gql));
  metadata::DataConnectorTypeMapping m;
  m.DataConnectorName = Val(link_.Name);
  m.DataConnectorObjectType = Val(connectorType);
  m.FieldMapping = Set(std::move(mapping));
  types::List<metadata::DataConnectorTypeMapping> maps;
  maps.Add(std::move(m));
  def.DataConnectorTypeMapping = Set(std::move(maps));
  plan_.Add(file, Document("ObjectType", std::move(def)));

  // The permissions let the admin role see every field the object type got.
  Definition perms;
  perms.TypeName = Set(name);
  metadata::Permission admin;
  admin.Role = Val("admin");
  metadata::TypeOutputPermission output;
  output.AllowedFields = types::SrcInfoVal(std::move(allowed));
  admin.Output = Set(std::move(output));
  types::List<metadata::Permission> list;
  list.Add(std::move(admin));
  perms.Permissions = Set(std::move(list));
  plan_.Add(file, Document("TypePermissions", std::move(perms)));
  return name;
}

std::string Generator::Scalar(const std::string& scalar) {
  std::string gql = Representation(scalar);
  ScalarBoolExp(scalar);
  // Aggregate expressions are made only when the link's capabilities include aggregates.
  if (link_.Aggregates) ScalarAggExp(scalar);
  return gql;
}

std::string Generator::Representation(const std::string& scalar) {
  auto key = std::pair{link_.Name, scalar};
  if (auto it = index_.Representations.find(key); it != index_.Representations.end()) return it->second;
  static const std::map<std::string, std::string> kRepresented{
      {"boolean", "Boolean"}, {"string", "String"}, {"int8", "Int"},      {"int16", "Int"},
      {"int32", "Int"},       {"float32", "Float"}, {"float64", "Float"},
  };
  static const std::set<std::string> kBuiltIn{"Int", "Float", "String", "Boolean", "ID"};
  const auto* st = link_.Schema->ScalarTypes.Val.Find(scalar);
  const auto* rep = st ? Get(st->Representation) : nullptr;
  std::string gql;
  // When the connector's representation type is in the table, it decides the scalar; for example,
  // int16 and int32 both give Int. Otherwise a scalar named like a built-in scalar keeps its name.
  if (auto it = rep ? kRepresented.find(rep->Type.Val) : kRepresented.end(); it != kRepresented.end()) {
    gql = it->second;
  } else if (kBuiltIn.contains(scalar)) {
    gql = scalar;
  } else {
    std::string wanted = p_.Names.Type(scalar);
    auto held = index_.Kinds.find(Index::Key("ScalarType", wanted));
    // A name already held by a ScalarType is shared. When a type of another kind holds it, the
    // name goes to Claim, which tries the prefixed name.
    if (held != index_.Kinds.end() && held->second == "ScalarType") {
      gql = wanted;  // a scalar type is not bound to a connector: share it
    } else {
      gql = Claim(wanted, "ScalarType").value_or(wanted);
      Definition def;
      def.Name = Set(gql);
      metadata::Tion g;
      g.TypeName = Set(p_.Names.GraphQLType(gql));
      def.Graphql = Set(std::move(g));
      plan_.Add(TypesFile(), Document("ScalarType", std::move(def)));
    }
  }
  // Each pair (link, scalar) gets one DataConnectorScalarRepresentation in the types file,
  // including scalars that map to built-in ones.
  index_.Representations.emplace(key, gql);
  Definition def;
  def.DataConnectorName = Set(link_.Name);
  def.DataConnectorScalarType = Set(scalar);
  def.Representation = Set(gql);
  plan_.Add(TypesFile(), Document("DataConnectorScalarRepresentation", std::move(def)));
  return gql;
}

std::string Generator::ScalarBoolExp(const std::string& scalar) {
  auto key = std::pair{link_.Name, scalar};
  if (auto it = index_.ScalarBoolExps.find(key); it != index_.ScalarBoolExps.end()) return it->second;
  const std::string wanted = p_.Names.Type(scalar) + "BoolExp";
  std::string name = Claim(wanted, "BooleanExpressionType").value_or(wanted);
  index_.ScalarBoolExps.emplace(key, name);
  std::string gql = Representation(scalar);

  metadata::ScalarClass sc;
  sc.Type = Set(gql);
  types::List<metadata::ComparisonOperator> ops;
  types::Map<std::string> opMapping;
  if (const auto* st = link_.Schema->ScalarTypes.Val.Find(scalar)) {
    for (const auto& [op, def] : st->ComparisonOperators.Val) {
      std::optional<std::string> arg;
      // An equal operator takes the scalar itself, non-null, and an in operator takes a non-null
      // list of it. Other operators resolve their argument type without expressions, and an
      // operator with no usable type is left out.
      if (def.Type.Val == "equal") arg = gql + "!";
      else if (def.Type.Val == "in") arg = "[" + gql + "!]!";
      else if (const auto* t = Get(def.ArgumentType)) arg = FieldType(*t, TypesFile(), false);
      if (!arg) continue;
      metadata::ComparisonOperator c;
      c.Name = Val(Reduce(op));
      c.ArgumentType = Val(*arg);
      ops.Add(std::move(c));
      // Only operators whose name changes go into the mapping.
      if (Reduce(op) != op) opMapping.Set(Reduce(op), op);
    }
  }
  sc.ComparisonOperators = Set(std::move(ops));
  metadata::DataConnectorOperatorMapping m;
  m.DataConnectorName = Val(link_.Name);
  m.DataConnectorScalarType = Val(scalar);
  // The mapping is made present even when no operator name changed.
  opMapping.Entries.emplace();
  m.OperatorMapping = types::SrcInfoVal(std::move(opMapping));
  types::List<metadata::DataConnectorOperatorMapping> maps;
  maps.Add(std::move(m));
  sc.DataConnectorOperatorMapping = Set(std::move(maps));

  Definition def;
  def.Name = Set(name);
  metadata::OperandClass operand;
  operand.Scalar = Set(std::move(sc));
  def.Operand = Set(std::move(operand));
  def.LogicalOperators = Set(metadata::BooleanExpressionLogicalOperators{.Enable = types::SrcInfoVal(true)});
  def.IsNull = Set(metadata::BooleanExpressionIsNull{.Enable = types::SrcInfoVal(true)});
  metadata::Tion g;
  g.TypeName = Set(p_.Names.GraphQLType(name));
  def.Graphql = Set(std::move(g));
  plan_.Add(TypesFile(), Document("BooleanExpressionType", std::move(def)));
  return name;
}

std::string Generator::ScalarAggExp(const std::string& scalar) {
  auto key = std::pair{link_.Name, scalar};
  if (auto it = index_.ScalarAggExps.find(key); it != index_.ScalarAggExps.end()) return it->second;
  const std::string wanted = p_.Names.Type(scalar) + "AggExp";
  std::string name = Claim(wanted, "AggregateExpression").value_or(wanted);
  index_.ScalarAggExps.emplace(key, name);
  std::string gql = Representation(scalar);

  metadata::ScalarClass sc;
  sc.AggregatedType = Set(gql);
  types::List<metadata::AggregationFunctionDefinition> fns;
  types::Map<metadata::AggregateFunctionMapping> fnMapping;
  // The function mapping is made present even when the scalar has no usable function.
  fnMapping.Entries.emplace();
  if (const auto* st = link_.Schema->ScalarTypes.Val.Find(scalar)) {
    for (const auto& [fn, def] : st->AggregateFunctions.Val) {
      // A function whose result type gives no field type is left out.
      auto ret = FieldType(def.ResultType.Val, TypesFile(), false);
      if (!ret) continue;
      metadata::AggregationFunctionDefinition d;
      d.Name = Val(Reduce(fn));
      d.ReturnType = Val(*ret);
      fns.Add(std::move(d));
      metadata::AggregateFunctionMapping fm;
      fm.Name = Val(fn);
      // Unlike operators, every function gets a mapping entry, whether its name changed or not.
      fnMapping.Set(Reduce(fn), std::move(fm));
    }
  }
  sc.AggregationFunctions = Set(std::move(fns));
  metadata::DataConnectorAggregationFunctionMapping m;
  m.DataConnectorName = Val(link_.Name);
  m.DataConnectorScalarType = Val(scalar);
  m.FunctionMapping = types::SrcInfoVal(std::move(fnMapping));
  types::List<metadata::DataConnectorAggregationFunctionMapping> maps;
  maps.Add(std::move(m));
  sc.DataConnectorAggregationFunctionMapping = Set(std::move(maps));

  Definition def;
  def.Name = Set(name);
  metadata::OperandClass operand;
  operand.Scalar = Set(std::move(sc));
  def.Operand = Set(std::move(operand));
  // Count and distinct count are enabled on every generated aggregate expression.
  def.Count = Set(metadata::AggregateCountDefinition{.Enable = types::SrcInfoVal(true)});
  def.CountDistinct = Set(metadata::AggregateCountDefinition{.Enable = types::SrcInfoVal(true)});
  metadata::Tion g;
  g.SelectTypeName = Set(p_.Names.GraphQLType(name));
  def.Graphql = Set(std::move(g));
  plan_.Add(TypesFile(), Document("AggregateExpression", std::move(def)));
  return name;
}

}  // namespace qox::pemrith::tool
