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
struct StoredLogin;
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
  // The token and user id "config.yaml" holds before the login, and putting
  // them back.
  std::function<Result<qox::context::StoredLogin>()> ReadStoredLogin;
  std::function<Err(const qox::context::StoredLogin&)> RestoreLogin;
  std::function<Err(const std::string& pat)> Login;  // stores the token in "config.yaml"
  std::function<Result<user::User>()> GetUserID;     // the owner of the token now in force
  std::function<Err(const user::User& owner)> SaveUserID;
  std::function<Err()> Logout;  // removes "pat" and "user_id" from "config.yaml"
};

// The command; it calls runF with the options when given, else runLogin. Its
// pre-run hook installs a configuration store of its own ("pat" bound to
// --pat, "timeout" to the root's --timeout, then TRELVO_QOX_<KEY>).
std::unique_ptr<cli::Command> NewCmdLogin(qox::context::ExecutionContext& ec,
                                          std::function<Err(const LoginOptions&)> runF = nullptr);

// Without a token, runs the browser login and mints one ("Auto Generated PAT
// for CLI Access"); then stores it and its owner's id. A token the control
// plane refuses logs the user out; when the owner cannot be looked up for
// another reason (no connection, a time-out, a server error), the token and
// user id stored before are put back.
Err runLogin(const LoginOptions& opts);

// Reloads the run's configuration and clients (the new token in force) and
// looks the token's owner up.
Result<user::User> GetUserID(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::auth
