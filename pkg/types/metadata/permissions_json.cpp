// The JSON codecs of the records of permissions.h (the rest are in permissions.cpp).
#include "pkg/types/instantiate.h"
#include "pkg/types/metadata/permissions.h"

QOX_METADATA_PERMISSIONS_RECORDS(QOX_INSTANTIATE_JSON_CODEC)
