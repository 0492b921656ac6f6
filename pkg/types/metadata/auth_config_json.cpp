// The JSON codecs of the records of auth_config.h (the rest are in auth_config.cpp).
#include "pkg/types/instantiate.h"
#include "pkg/types/metadata/auth_config.h"

QOX_METADATA_AUTH_CONFIG_RECORDS(QOX_INSTANTIATE_JSON_CODEC)
