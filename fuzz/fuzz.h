// Shared pieces of the fuzz targets.
//
// Each reader has one target, fuzz/<name>/<name>_fuzz.cpp, defining
// LLVMFuzzerTestOneInput. The same source is built twice:
//   - with clang and libFuzzer (QOX_FUZZ, build/fuzz): the fuzzer fuzz_<name>,
//     run on demand by scripts/fuzz;
//   - in the normal test build: test_fuzz_<name>, which feeds every file of
//     fuzz/<name>/corpus/ (the seeds) and fuzz/<name>/regressions/ (inputs that
//     once failed) through the entry point.
// A target fails by crashing: a sanitizer report, or Check on a broken
// property (a round trip that does not give back what was read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qox::fuzz {

// A private directory for the files a target reads and writes: made on first
// use under TMPDIR (else /tmp), removed when the process exits normally.
const std::string& ScratchDir();

// Writes bytes to path, replacing what was there.
void WriteFile(const std::string& path, std::string_view bytes);
// Writes bytes to ScratchDir()/name; the path.
std::string WriteScratch(std::string_view name, std::string_view bytes);

// Whether YAML input is left out because the reader is known to mishandle it,
// so that fuzzing gets past those faults to others. Each is left out only
// while the reader still shows it:
//   - a NUL byte, which it takes for the end of the input, dropping the rest
//     without an error;
//   - a block scalar whose text libfyaml reports longer than it wrote (the
//     value then ends in bytes of uninitialised memory, which are not UTF-8
//     under the address sanitizer);
//   - an entry in the explicit "? " form inside a key in that form (as the
//     emitter writes a key that is a collection): libfyaml reads
//     "?\n  ? a\n  : b\n: c" as {{a: b}: "", "": c}.
bool LeaveOutOfYAML(std::string_view text);

// Ends the process with a report when a property does not hold.
void Check(bool ok, std::string_view what);
void Check(bool ok, std::string_view what, std::string_view detail);

}  // namespace qox::fuzz
