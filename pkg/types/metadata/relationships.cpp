/*
 * Compiles, in this one place, the codecs of every listed relationship record.
 */
#include "pkg/types/metadata/relationships.h"

#include "pkg/types/instantiate.h"

QOX_METADATA_RELATIONSHIPS_RECORDS(QOX_INSTANTIATE_CODEC)
