// Addresses of the web console and the control plane, by plain formatting
// (no escaping: callers escape what needs it).
#pragma once

#include <string>

namespace qox::urls {

// "<console host>/project/<project>"
std::string GetConsoleURL(const std::string& consoleHost, const std::string& project);
// "<console host>/project/<project>/build/<build version>"
std::string GetConsoleURLBuild(const std::string& consoleHost, const std::string& project,
                               const std::string& buildVersion);
// "<console host>/local", or "<console host>/local?url=<engine url>" when one is given.
std::string GetConsoleLocalDevURL(const std::string& consoleHost, const std::string& engineURL);
// "<control-plane host>/v1/graphql"
std::string GetControlPlaneAPIURL(const std::string& controlPlaneHost);

// A text escaped for a URL query value: unreserved bytes kept, blanks as
// "+", everything else as %XX.
std::string QueryEscape(const std::string& s);

}  // namespace qox::urls
