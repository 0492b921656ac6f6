#include "pkg/types/context/context.h"

#include "pkg/types/instantiate.h"

// The codecs of the context documents (see context.h).
QOX_TYPES_CONTEXT_RECORDS(QOX_INSTANTIATE_CODEC)
