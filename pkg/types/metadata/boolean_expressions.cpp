/*
 * Builds the GraphqlConfig document of a new project and compiles the YAML codecs of the
 * boolean_expressions.h records here.
 */
#include "pkg/types/metadata/boolean_expressions.h"

#include "pkg/types/instantiate.h"

namespace qox::metadata {

namespace {
// Wraps a C string in the SrcInfo<std::string> the records hold, keeping each assignment below to
// one call.
types::SrcInfo<std::string> Text(const char* s) { return types::SrcInfoVal(std::string(s)); }
}  // namespace

GraphqlConfig NewProjectGraphqlConfig() {
  QueryGraphqlConfig q;
  q.RootOperationTypeName = Text("Query");
  // Optional inputs get SrcInfoPtr, while required nested records, such as OperatorNames, get
  // SrcInfoVal.
  q.ArgumentsInput = types::SrcInfoPtr(ArgumentsInputGraphqlConfig{.FieldName = Text("args")});
  q.LimitInput = types::SrcInfoPtr(LimitInputGraphqlConfig{.FieldName = Text("limit")});
  q.OffsetInput = types::SrcInfoPtr(OffsetInputGraphqlConfig{.FieldName = Text("offset")});
  q.FilterInput = types::SrcInfoPtr(FilterInputGraphqlConfig{
      .FieldName = Text("where"),
      .OperatorNames = types::SrcInfoVal(FilterInputOperatorNames{
          .And = Text("_and"),
          .Or = Text("_or"),
          .Not = Text("_not"),
          .IsNull = Text("_is_null"),
      }),
  });
  // Built first so it can be moved into the one-element EnumTypeNames list; "Asc" and "Desc"
  // become OrderByDirection1 elements through List::Of.
  OrderByEnumTypeName orderBy{
      .Directions = types::SrcInfoVal(types::List<OrderByDirection1>::Of({"Asc", "Desc"})),
      .TypeName = Text("OrderBy"),
  };
  q.OrderByInput = types::SrcInfoPtr(OrderByInputGraphqlConfig{
      .FieldName = Text("order_by"),
      .EnumDirectionValues = types::SrcInfoVal(OrderByDirectionValues{.Asc = Text("Asc"), .Desc = Text("Desc")}),
      .EnumTypeNames = types::SrcInfoVal(types::List<OrderByEnumTypeName>::Of({std::move(orderBy)})),
  });
  q.Aggregate = types::SrcInfoPtr(AggregateGraphqlConfig{
      .FilterInputFieldName = Text("filter_input"),
      .CountFieldName = Text("_count"),
      .CountDistinctFieldName = Text("_count_distinct"),
  });

  // Subscription and ApolloFederation are left unset.
  GraphqlConfig doc;
  doc.Kind = Text("GraphqlConfig");
  doc.Version = Text("v1");
  doc.Definition.Val.Query = types::SrcInfoPtr(std::move(q));
  doc.Definition.Val.Mutation = types::SrcInfoPtr(MutationGraphqlConfig{.RootOperationTypeName = Text("Mutation")});
  return doc;
}

}  // namespace qox::metadata

// Expands the YAML instantiation once per listed record.
QOX_METADATA_BOOLEAN_EXPRESSIONS_RECORDS(QOX_INSTANTIATE_YAML_CODEC)
