// The JSON codecs of the records of model_command.h (the rest are in model_command.cpp).
#include "pkg/types/instantiate.h"
#include "pkg/types/metadata/model_command.h"

QOX_METADATA_MODEL_COMMAND_RECORDS(QOX_INSTANTIATE_JSON_CODEC)
