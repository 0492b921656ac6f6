/*
 * Joins the given host with fixed paths, inserting every part as given, and escapes text for URL
 * query values one byte at a time.
 */
#include "pkg/urls/urls.h"

#include "pkg/printf/printf.h"

namespace qox::urls {

std::string GetConsoleURL(const std::string& consoleHost, const std::string& project) {
  return Sprintf("%s/project/%s", consoleHost, project);
}

std::string GetConsoleURLBuild(const std::string& consoleHost, const std::string& project,
                               const std::string& buildVersion) {
  return Sprintf("%s/project/%s/build/%s", consoleHost, project, buildVersion);
}

std::string GetConsoleLocalDevURL(const std::string& consoleHost, const std::string& engineURL) {
  if (engineURL.empty()) return Sprintf("%s/local", consoleHost);
  return Sprintf("%s/local?url=%s", consoleHost, engineURL);
}

std::string GetControlPlaneAPIURL(const std::string& controlPlaneHost) {
  return Sprintf("%s%s", controlPlaneHost, "/v1/graphql");
}

std::string QueryEscape(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reading each byte as unsigned char keeps bytes above 0x7F non-negative, so c >> 4 and c & 15
  // both stay within 0..15 when indexing kHex.
  for (unsigned char c : s) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high four bits give the first digit and the low four the second: a tab (9) gives %09,
      // and a byte 0xC3 gives %C3.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace qox::urls
