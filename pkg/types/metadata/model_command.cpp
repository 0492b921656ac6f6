/*
 * Compiles the YAML, equality and walk codecs of each model_command.h record.
 */
#include "pkg/types/metadata/model_command.h"

#include "pkg/types/instantiate.h"

QOX_METADATA_MODEL_COMMAND_RECORDS(QOX_INSTANTIATE_YAML_CODEC)
