// `auth login`: stores a personal access token, given with --pat (or
// TRELVO_QOX_PAT), or minted on the control plane after a browser login.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::gql {
class Client;
}
namespace qox::user {
struct User;
}

namespace qox::commands::auth {

// What the command works with: its flag, then what it takes from the run.
struct LoginOptions {
  std::string PAT;            // --pat, else TRELVO_QOX_PAT; empty: log in with the browser
  std::string OAuthHost;      // the configuration's oauth_host
  std::string OAuthClientID;  // the configuration's oauth_client_id

  RunParts Run;
  std::function<Err(const std::string& url)> OpenBrowser;
  // A control-plane client that authenticates with a bearer token.
  std::function<Result<std::shared_ptr<gql::Client>>(const std::string& token)> CreateBearerTokenClient;
  // The owner of a token, asked of the control plane; nothing is stored.
  std::function<Result<user::User>(const std::string& pat)> GetUserID;
  // Stores the token and its owner's id in "config.yaml", in one write.
  std::function<Err(const std::string& pat, const user::User& owner)> Login;
  std::function<Err()> Logout;  // removes "pat" and "user_id" from "config.yaml"
};

// The command; it calls runF with the options when given, else runLogin. Its
// pre-run hook installs a configuration store of its own ("pat" bound to
// --pat, "timeout" to the root's --timeout, then TRELVO_QOX_<KEY>).
std::unique_ptr<cli::Command> NewCmdLogin(qox::context::ExecutionContext& ec,
                                          std::function<Err(const LoginOptions&)> runF = nullptr);

// Without a token, runs the browser login and mints one ("Auto Generated PAT
// for CLI Access"); then looks its owner up and only then stores the token
// and the owner's id together. A token the control plane refuses logs the
// user out; when the owner cannot be looked up for another reason (no
// connection, a time-out, a server error, the run interrupted), nothing is
// written and the login stored before stays as it was.
Err runLogin(const LoginOptions& opts);

// Looks the owner of a token up with the run's control-plane settings, the
// token sent as the stored one is.
Result<user::User> GetUserID(qox::context::ExecutionContext& ec, const std::string& pat);

}  // namespace qox::commands::auth
