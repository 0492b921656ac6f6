/*
 * Checks that an address starts with http or https, then runs xdg-open on it through
 * exec::Command; OpenBrowser turns any failure into a printed fallback message.
 */
#include "pkg/browser/browser.h"

#include <algorithm>
#include <cctype>

#include "pkg/exec/exec.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"

namespace qox::browser {

namespace {

bool IsWebAddress(const std::string& url) {
  const std::string lower = strutil::Lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

Err OpenURL(const std::string& url, const runctx::Context& ctx) {
  if (!IsWebAddress(url)) return Errorf("not a web address: %q", url);
  auto cmd = exec::Command(ctx, "xdg-open", {url});
  if (!cmd) return cmd.error();
  return cmd->Run();
}

Err OpenBrowser(const std::string& url, std::ostream& w, const runctx::Context& ctx) {
  if (OpenURL(url, ctx)) {
    w << Sprintf("Error opening browser. Open the below URL in your browser:\n%s\n", strutil::PrintableLine(url));
    w.flush();
  }
  return nullptr;
}

}  // namespace qox::browser
