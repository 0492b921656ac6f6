#include "internal/settings.h"
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

// The date and a line end, nothing else.
Err RunCompatibilityConfigDate(const Invocation& inv) {
  inv.Out << settings::kCompatibilityDate << "\n";
  return nullptr;
}

}  // namespace qox::pemrith::tool
