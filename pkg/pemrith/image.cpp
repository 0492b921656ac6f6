#include "pkg/pemrith/pemrith.h"

// The tool's bytes, put into the program's read-only data by the build (an
// assembler file generated from tools/pemrith/embed.S.in). Weak: a program
// built without them (a test of something else) has an empty image.
extern "C" __attribute__((weak)) const char qox_pemrith_image_begin[];
extern "C" __attribute__((weak)) const char qox_pemrith_image_end[];

namespace qox::pemrith {

std::string_view EmbeddedImage() {
  if (!qox_pemrith_image_begin || !qox_pemrith_image_end) return {};
  return {qox_pemrith_image_begin, static_cast<size_t>(qox_pemrith_image_end - qox_pemrith_image_begin)};
}

}  // namespace qox::pemrith
