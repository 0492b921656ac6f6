// The JSON codecs of the data connector link records (the rest are in
// data_connector_link.cpp).
#include "pkg/types/instantiate.h"
#include "pkg/types/metadata/data_connector_link.h"

QOX_METADATA_DATA_CONNECTOR_LINK_RECORDS(QOX_INSTANTIATE_JSON_CODEC)
