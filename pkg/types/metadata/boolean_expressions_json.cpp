// The JSON codecs of the records of boolean_expressions.h (the rest are in boolean_expressions.cpp).
#include "pkg/types/instantiate.h"
#include "pkg/types/metadata/boolean_expressions.h"

QOX_METADATA_BOOLEAN_EXPRESSIONS_RECORDS(QOX_INSTANTIATE_JSON_CODEC)
