/*
 * Assembles the build document that WriteBuildJSON turns into JSON, and defines the special
 * members the header declares out of line. FullInitMetadata is the new-project path. It builds the
 * three global documents with AuthConfigObject, CompatibilityConfigObject and GraphqlConfigObject,
 * wraps them with NewV2Subgraph, and combines the subgraphs with NewV2Metadata. The config objects
 * copy only the keys their typed source fills into the catch-all definition, so every other
 * definition key stays unset.
 */
#include "pkg/types/metadata/documents.h"

namespace qox::metadata {

// Out of line: see SharedDefinitionMembers.
SharedDefinitionMembers::SharedDefinitionMembers() = default;
SharedDefinitionMembers::SharedDefinitionMembers(const SharedDefinitionMembers&) = default;
SharedDefinitionMembers::SharedDefinitionMembers(SharedDefinitionMembers&&) noexcept = default;
SharedDefinitionMembers& SharedDefinitionMembers::operator=(const SharedDefinitionMembers&) = default;
SharedDefinitionMembers& SharedDefinitionMembers::operator=(SharedDefinitionMembers&&) noexcept = default;
SharedDefinitionMembers::~SharedDefinitionMembers() = default;
V2SubgraphObjectDefinition::V2SubgraphObjectDefinition() = default;
V2SubgraphObjectDefinition::V2SubgraphObjectDefinition(const V2SubgraphObjectDefinition&) = default;
V2SubgraphObjectDefinition::V2SubgraphObjectDefinition(V2SubgraphObjectDefinition&&) noexcept = default;
V2SubgraphObjectDefinition& V2SubgraphObjectDefinition::operator=(const V2SubgraphObjectDefinition&) = default;
V2SubgraphObjectDefinition& V2SubgraphObjectDefinition::operator=(V2SubgraphObjectDefinition&&) noexcept = default;
V2SubgraphObjectDefinition::~V2SubgraphObjectDefinition() = default;
V2SubgraphObject::V2SubgraphObject() = default;
V2SubgraphObject::V2SubgraphObject(const V2SubgraphObject&) = default;
V2SubgraphObject::V2SubgraphObject(V2SubgraphObject&&) noexcept = default;
V2SubgraphObject& V2SubgraphObject::operator=(const V2SubgraphObject&) = default;
V2SubgraphObject& V2SubgraphObject::operator=(V2SubgraphObject&&) noexcept = default;
V2SubgraphObject::~V2SubgraphObject() = default;
KavrelSubgraphObjectDefinition::KavrelSubgraphObjectDefinition() = default;
KavrelSubgraphObjectDefinition::KavrelSubgraphObjectDefinition(const KavrelSubgraphObjectDefinition&) = default;
KavrelSubgraphObjectDefinition::KavrelSubgraphObjectDefinition(KavrelSubgraphObjectDefinition&&) noexcept = default;
KavrelSubgraphObjectDefinition& KavrelSubgraphObjectDefinition::operator=(const KavrelSubgraphObjectDefinition&) = default;
KavrelSubgraphObjectDefinition& KavrelSubgraphObjectDefinition::operator=(KavrelSubgraphObjectDefinition&&) noexcept = default;
KavrelSubgraphObjectDefinition::~KavrelSubgraphObjectDefinition() = default;
KavrelSubgraphObject::KavrelSubgraphObject() = default;
KavrelSubgraphObject::KavrelSubgraphObject(const KavrelSubgraphObject&) = default;
KavrelSubgraphObject::KavrelSubgraphObject(KavrelSubgraphObject&&) noexcept = default;
KavrelSubgraphObject& KavrelSubgraphObject::operator=(const KavrelSubgraphObject&) = default;
KavrelSubgraphObject& KavrelSubgraphObject::operator=(KavrelSubgraphObject&&) noexcept = default;
KavrelSubgraphObject::~KavrelSubgraphObject() = default;

// The name wrapper is stored as given. The objects vector becomes the list's items, in order.
V2Subgraph NewV2Subgraph(types::SrcInfo<std::string> name, std::vector<types::SrcInfo<V2SubgraphObject>> objects) {
  V2Subgraph sg;
  sg.Name = std::move(name);
  sg.Objects.Val.Items = std::move(objects);  // set, also when empty
  return sg;
}

V2Metadata NewV2Metadata(std::vector<V2Subgraph> subgraphs) {
  V2Metadata md;
  // Version is always kMetadataVersion, whatever the subgraphs hold.
  md.Version.Val = std::string(kMetadataVersion);
  types::List<V2Subgraph> list;
  // Emplacing before the loop engages Items even when subgraphs is empty. A call with no subgraphs
  // therefore yields a present, empty "subgraphs" list rather than an absent one.
  list.Items.emplace();
  list.Items->reserve(subgraphs.size());
  // Each subgraph is moved into its element, so the vector passed in is left with moved-from
  // entries.
  for (auto& sg : subgraphs) list.Items->push_back(types::SrcInfoVal(std::move(sg)));
  md.Subgraphs = types::SrcInfoPtr(std::move(list));
  return md;
}

// Key order and formatting come from the records' Fields() tables, walked by the generic JSON
// writer.
Result<std::string> WriteBuildJSON(const V2Metadata& md) { return types::WriteJSON(md); }

// Kind, the inner version value and the two auth keys are copied from the typed AuthConfig. The
// other definition members keep their default unset state.
V2SubgraphObject AuthConfigObject() {
  AuthConfig typed = NewProjectAuthConfig();
  V2SubgraphObject obj;
  obj.Kind = std::move(typed.Kind);
  obj.Version = types::SrcInfoPtr(std::move(typed.Version.Val));
  V2SubgraphObjectDefinition def;
  def.AllowRoleEmulationBy = std::move(typed.Definition.Val.AllowRoleEmulationBy);
  def.Mode = std::move(typed.Definition.Val.Mode);
  obj.Definition = types::SrcInfoPtr(std::move(def));
  return obj;
}

// Version and Definition are never set, so this object has only kind and date.
V2SubgraphObject CompatibilityConfigObject(std::string date) {
  V2SubgraphObject obj;
  obj.Kind.Val = "CompatibilityConfig";
  obj.Date = types::SrcInfoPtr(std::move(date));
  return obj;
}

// Follows the same pattern as AuthConfigObject: kind, version and the four GraphQL keys are copied
// from the typed GraphqlConfig.
V2SubgraphObject GraphqlConfigObject() {
  GraphqlConfig typed = NewProjectGraphqlConfig();
  V2SubgraphObject obj;
  obj.Kind = std::move(typed.Kind);
  obj.Version = types::SrcInfoPtr(std::move(typed.Version.Val));
  V2SubgraphObjectDefinition def;
  def.Query = std::move(typed.Definition.Val.Query);
  def.Mutation = std::move(typed.Definition.Val.Mutation);
  def.Subscription = std::move(typed.Definition.Val.Subscription);
  def.ApolloFederation = std::move(typed.Definition.Val.ApolloFederation);
  obj.Definition = types::SrcInfoPtr(std::move(def));
  return obj;
}

// Subgraph order is fixed: globals first, then default. For example, ("globals", "app", d) gives
// two subgraphs, "globals" with three objects and "app" with none. With ("", "app", d) the result
// holds only "app", and d is never used.
V2Metadata FullInitMetadata(std::string_view globalsName, std::string_view defaultName, std::string date) {
  std::vector<V2Subgraph> subgraphs;
  if (!globalsName.empty()) {
    std::vector<types::SrcInfo<V2SubgraphObject>> objects;
    objects.push_back(types::SrcInfoVal(AuthConfigObject()));
    // The date is consumed only inside this branch.
    objects.push_back(types::SrcInfoVal(CompatibilityConfigObject(std::move(date))));
    objects.push_back(types::SrcInfoVal(GraphqlConfigObject()));
    subgraphs.push_back(NewV2Subgraph(types::SrcInfoVal(std::string(globalsName)), std::move(objects)));
  }
  // The braces pass an empty vector, and NewV2Subgraph still writes it as an empty "objects" list.
  if (!defaultName.empty()) subgraphs.push_back(NewV2Subgraph(types::SrcInfoVal(std::string(defaultName)), {}));
  return NewV2Metadata(std::move(subgraphs));
}

}  // namespace qox::metadata
