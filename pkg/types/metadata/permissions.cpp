/*
 * Compiles the YAML, equality and walk codecs of each permissions.h record.
 */
#include "pkg/types/metadata/permissions.h"

#include "pkg/types/instantiate.h"

QOX_METADATA_PERMISSIONS_RECORDS(QOX_INSTANTIATE_YAML_CODEC)
