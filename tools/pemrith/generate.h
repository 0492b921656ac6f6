// Generating metadata from a DataConnectorLink's schema, planned before
// anything is written.
//
// A line opens the project (Project), finds its link (LinkOf), and lets a
// Generator put documents into a Plan: new files beside the link's file,
// documents appended to existing files and documents changed in place
// (through the one-document rewrite, so every other document of a file stays
// byte for byte). Plan::Apply writes nothing when anything conflicted: it
// reports every conflict and fails; otherwise it stages every file and puts
// them all in place in one pass (fsutil::StagedWriter), so that a failure
// or an interrupt before that pass leaves every file as it was, and prints
// one line per document added, changed or skipped.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/fsutil/staged.h"
#include "pkg/types/metadata/documents.h"
#include "pkg/types/metadata/vqd_file.h"
#include "tools/pemrith/cli.h"
#include "tools/pemrith/naming.h"
#include "tools/pemrith/project.h"

namespace qox::pemrith::tool {

using metadata::KavrelSubgraphObject;
using Definition = metadata::KavrelSubgraphObjectDefinition;

template <class T>
const T* Get(const types::Opt<T>& o) {
  return o && o->Val ? &*o->Val : nullptr;
}
template <class T>
T* Get(types::Opt<T>& o) {
  return o && o->Val ? &*o->Val : nullptr;
}
inline std::string Text(const types::Opt<std::string>& o) {
  const std::string* s = Get(o);
  return s ? *s : "";
}
template <class T>
types::Opt<T> Set(T v) {
  return types::SrcInfoPtr(std::move(v));
}
inline types::SrcInfo<std::string> Val(std::string s) { return types::SrcInfoVal(std::move(s)); }

// The name a document is known by: its definition's name, else the type,
// model or command it is for.
std::string DocumentName(const metadata::SharedDefinitionMembers& def);

// The operand of an object's boolean expression over these fields (no
// relationships), with the logical and null operators enabled.
void SetObjectOperand(Definition& def, const std::string& objectType,
                      types::List<metadata::BooleanExpressionComparableField> fields);

// A document of this kind, version "v1".
KavrelSubgraphObject Document(std::string kind, Definition def);

// The project a line works in: --projectDir and --subgraphManifest.
struct Project {
  std::string Dir;  // absolute
  SubgraphMetadata Sg;
  Naming Names;

  std::string Relative(const std::string& path) const { return ProjectRelative(Dir, path); }
};
// Without naming, the generator's naming settings are not looked at (a line
// that generates nothing does not fail on them).
Result<Project> OpenProject(const Invocation& inv, bool naming = true);

// A DataConnectorLink of the project.
struct Link {
  std::string Name;
  std::string File;  // absolute
  const metadata::V2SubgraphObjectDefinition* Def = nullptr;
  const metadata::SchemaResponse* Schema = nullptr;  // never null
  bool Aggregates = false;                           // query.aggregates offered
};
// The one link of that name ("not found" / "defined N times" otherwise).
Result<Link> LinkOf(const Project& p, const std::string& name);

// What the metadata holds and what a plan adds, by name and by what each
// document stands for in a connector.
struct Index {
  std::map<std::string, std::string> Kinds;  // Key(kind, name) -> kind of the document holding it
  // (link, connector element) -> name
  std::map<std::pair<std::string, std::string>, std::string> ObjectTypes, Representations, ScalarBoolExps,
      ScalarAggExps, Models, Commands;
  std::map<std::string, std::string> ModelFiles;  // model name -> file (absolute)

  void Add(const std::string& kind, const metadata::SharedDefinitionMembers& def, const std::string& file);
  static Index Of(const Project& p);
  // The key of a name in its namespace (types, Models, Commands).
  static std::string Key(const std::string& kind, const std::string& name);
};

class Plan {
 public:
  explicit Plan(const Project& p) : project_(p) {}

  // A path for a new file dir/base.vqd, or base_2.vqd, base_3.vqd ... when
  // that one exists or is planned already.
  std::string NewFile(const std::string& dir, const std::string& base);
  // Adds a document to a file (new, or existing: appended) and reports it.
  void Add(const std::string& path, KavrelSubgraphObject doc, const std::string& detail = "");
  // An existing file read for changes in place (once per plan).
  Result<metadata::VQDRewrite*> Open(const std::string& path);
  // A line of the report; one about a file is left out when the file is
  // left alone.
  void Report(std::string line, std::string file = "") { report_.push_back({std::move(file), std::move(line)}); }
  void Conflict(std::string line) { conflicts_.push_back(std::move(line)); }
  // How many documents were added so far.
  size_t AddedCount() const {
    size_t n = 0;
    for (const auto& [path, docs] : added_) n += docs.size();
    return n;
  }

  // Writes it all, or (any conflict, any failure before the files are put
  // in place) nothing: every file is staged first, then all are renamed
  // over their targets at once. A file that a symbolic link leads out of the
  // project is left alone and reported when only documents in it change; a
  // plan that would add documents to one conflicts.
  Err Apply(std::ostream& out, std::ostream& err);
  // The same for several plans as one change.
  static Err ApplyAll(const std::vector<std::unique_ptr<Plan>>& plans, std::ostream& out, std::ostream& err);
  // The parts of Apply, for a line that plans again on what it staged:
  // reports the conflicts and fails, else stages every changed file into w;
  // then, once w is committed, the report.
  Err StageInto(fsutil::StagedWriter& w, std::ostream& err);
  void PrintReport(std::ostream& out) const;
  // The new files of the plan.
  const std::set<std::string>& NewFiles() const { return newFiles_; }

 private:
  const Project& project_;
  std::vector<std::string> order_;  // paths in the order first touched
  std::map<std::string, std::vector<KavrelSubgraphObject>> added_;
  std::set<std::string> newFiles_;
  std::map<std::string, std::unique_ptr<metadata::VQDRewrite>> rewrites_;
  std::vector<std::pair<std::string, std::string>> report_;  // (file or "", line)
  std::vector<std::string> conflicts_;
  void Touch(const std::string& path);
  std::set<std::string> leftAlone_;  // files a link leads out of the project
  Err ReportConflicts(std::ostream& err) const;
  // Stages every changed file into w (conflicts when a file to add to leads
  // out of the project).
  Err Stage(fsutil::StagedWriter& w);
  static Err ApplyPlans(const std::vector<Plan*>& plans, std::ostream& out, std::ostream& err);
};

// Makes the documents of one link's schema elements.
class Generator {
 public:
  Generator(const Project& p, const Link& link, Plan& plan, Index& index)
      : p_(p), link_(link), plan_(plan), index_(index) {}

  // The GraphQL type of a connector type (nullopt for a predicate). Object
  // types and scalars it needs are planned into `file`.
  // With expressions off, a scalar gets its representation only.
  std::optional<std::string> FieldType(const metadata::Type& t, const std::string& file, bool expressions = true);
  // The arguments of a schema element as GraphQL arguments (their types
  // planned into file; one whose type has none left out), each GraphQL
  // name mapped to the connector's in mapping.
  types::List<metadata::ArgumentDefinition> Arguments(const types::Map<metadata::ArgumentInfo>& args,
                                                      const std::string& file, types::Map<std::string>& mapping);
  // The ObjectType of a connector object type (planned into file with its
  // TypePermissions when none exists).
  std::string ObjectType(const std::string& connectorType, const std::string& file);
  // A scalar's GraphQL type; its documents are planned when missing.
  std::string Scalar(const std::string& scalar);
  // The same, planning only its ScalarType and representation.
  std::string Representation(const std::string& scalar);
  // The scalar behind a field type (through nullable), or "".
  static std::string ScalarOf(const metadata::Type& t, const metadata::SchemaResponse& schema);
  std::string ScalarBoolExp(const std::string& scalar);
  std::string ScalarAggExp(const std::string& scalar);

  // A name for a new document: wanted, else the link's name in front of it;
  // a conflict when both are taken.
  std::optional<std::string> Claim(const std::string& wanted, const std::string& kind);

  void AddModel(const metadata::CollectionInfo& c);
  void AddCommand(const std::string& element, bool procedure, const types::Map<metadata::ArgumentInfo>& args,
                  const metadata::Type& result, const types::Opt<std::string>& description);

  // The fields of an ObjectType (existing, else as planned from the
  // connector type): field name and column.
  std::vector<std::pair<std::string, std::string>> Columns(const std::string& objectType,
                                                           const std::string& connectorType);
  // A Model's select-unique root field over these fields.
  std::string SelectUniqueField(const std::string& model, const std::vector<std::string>& fields) const;

  std::string TypesFile();
  const Link& LinkInfo() const { return link_; }

 private:
  const Project& p_;
  const Link& link_;
  Plan& plan_;
  Index& index_;
  std::string typesFile_;
  std::string Dir() const;
};

// Fields of a connector object type: GraphQL field name -> column, in order.
std::vector<std::pair<std::string, std::string>> FieldMappingOf(const metadata::SharedDefinitionMembers& objectType,
                                                                const std::string& link);

// The common road of the add lines: the selector of --name and --pattern,
// the project, the link of --cl, and a generator over a fresh plan, which
// is applied once add has planned (add's error ends the run first).
Err RunAdd(const Invocation& inv,
           const std::function<Err(Generator& gen, const Selector& sel, const Project& p, const Link& link, Plan& plan)>& add);

// Adds the functions and procedures sel selects; false when none matched.
bool AddCommands(Generator& gen, const Selector& sel);
// Plans the relationships of the foreign keys on or targeting the selected
// collections (only fkName of fkCollection when both are given).
Err AddRelationships(const Project& p, const Link& link, const Selector& sel, const std::string& fkName,
                     const std::string& fkCollection, Plan& plan);

}  // namespace qox::pemrith::tool
