// The JSON codecs of the metadata documents.
#include "pkg/types/instantiate.h"
#include "pkg/types/metadata/documents.h"

QOX_METADATA_DOCUMENTS_RECORDS(QOX_INSTANTIATE_JSON_CODEC)
