// Opening an address in the user's browser.
#pragma once

#include <ostream>
#include <string>

#include "pkg/errs/errs.h"
#include "pkg/runctx/runctx.h"

namespace qox::browser {

// Opens an http or https address with `xdg-open URL` (an argument vector, no
// shell); an error when that cannot be done (no xdg-open, it fails, or the
// address is of another kind). Writes nothing.
Err OpenURL(const std::string& url, const runctx::Context& ctx = runctx::Background());

// Opens the address with OpenURL. When that cannot be done, writes "Error
// opening browser. Open the below URL in your browser:\n%s\n" to w instead,
// the address shown escaped (strutil::PrintableLine: it holds a project's
// name or a build's version). Always succeeds.
Err OpenBrowser(const std::string& url, std::ostream& w, const runctx::Context& ctx = runctx::Background());

}  // namespace qox::browser
