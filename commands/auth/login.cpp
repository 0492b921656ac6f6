#include "commands/auth/login.h"

#include "commands/common/flags.h"
#include "pkg/browser/browser.h"
#include "pkg/config/store.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/client.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/messages/messages.h"
#include "pkg/oauth/oauth.h"
#include "pkg/process/process.h"
#include "pkg/runctx/runctx.h"
#include "pkg/settings/settings.h"
#include "pkg/user/user.h"

namespace qox::commands::auth {

using interror::E;

namespace {

constexpr const char* kPATDescription = "Auto Generated PAT for CLI Access";

// The login's own store: --pat over TRELVO_QOX_PAT, and the root's --timeout
// so that a given timeout still holds for the requests of the login.
std::shared_ptr<config::Store> loginStore(cli::Command& cmd) {
  auto store = std::make_shared<config::Store>();
  store->SetEnvPrefix("TRELVO_QOX");
  store->AutomaticEnv();
  if (const cli::Flag* pat = cmd.Flags().Lookup("pat")) store->BindFlag("pat", pat);
  if (const cli::Flag* timeout = cmd.Root()->PersistentFlags().Lookup("timeout")) store->BindFlag("timeout", timeout);
  return store;
}

// The browser login, then a new token minted with its access token.
Result<std::string> mintPAT(const LoginOptions& opts) {
  auto session = oauth::Session::Create(opts.OAuthHost, opts.OAuthClientID);
  if (!session) return Fail(session.error());
  auto url = (*session)->InitiateAuthorizationFlow();
  if (!url) return Fail(url.error());

  opts.Run.Logger->Info().Msg("Opening the following URL in your browser:");
  *opts.Run.ErrOut << "\n" << *url << "\n\n";
  opts.Run.ErrOut->flush();
  if (opts.OpenBrowser(*url)) {
    *opts.Run.ErrOut << "Error opening browser. Please open the URL in your browser to continue.\n";
    opts.Run.ErrOut->flush();
  }

  auto accessToken = (*session)->Token();
  if (!accessToken) return Fail(accessToken.error());
  redact::RegisterSecret(*accessToken);
  auto client = opts.CreateBearerTokenClient(*accessToken);
  if (!client) return Fail(client.error());
  auto [resp, err] = gql::CreatePAT(*opts.Run.Context, **client, kPATDescription);
  if (err) return Fail(messages::SanitizeApiErr(err, ""));
  std::string pat = resp.CreatePersonalAccessToken.Token;
  redact::RegisterSecret(pat);
  return pat;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdLogin(qox::context::ExecutionContext& ec,
                                          std::function<Err(const LoginOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<LoginOptions>();
  // The login's store, made by the pre-run hook once the command sits in the
  // tree (it binds the root's --timeout).
  auto store = std::make_shared<std::shared_ptr<config::Store>>();
  cmd->Use = "login";
  cmd->Short = "Login to QOX";
  cmd->Example = commands::GetExamples({
      {"Login with browser", "qox auth login"},
      {"Login with Personal Access Token", "qox auth login --pat <your-personal-access-token>"},
  });
  cmd->Flags().String("pat", "", Sprintf("Personal Access token [env: %s_PAT]", "TRELVO_QOX"));
  cmd->PreRunE = [&ec, store](cli::Command& c, const cli::Args&) -> Err {
    *store = loginStore(c);
    ec.Settings.ConfigStore = *store;
    return {};
  };
  cmd->RunE = [&ec, opts, store, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->PAT = *store ? (*store)->GetString("pat") : "";
    opts->OAuthHost =
        ec.Settings.GlobalConfig && ec.Settings.GlobalConfig->OAuthHost ? *ec.Settings.GlobalConfig->OAuthHost : settings::kOAuthHost;
    opts->OAuthClientID =
        ec.Settings.GlobalConfig && ec.Settings.GlobalConfig->OAuthClientID ? *ec.Settings.GlobalConfig->OAuthClientID : settings::kOAuthClientId;
    opts->Run = MakeRunParts(ec, c);
    opts->OpenBrowser = [&ec](const std::string& url) { return browser::OpenURL(url, ec.Context); };
    opts->CreateBearerTokenClient = [&ec](const std::string& token) { return ec.Clients.CreateBearerTokenClient(token); };
    opts->GetUserID = [&ec](const std::string& pat) { return GetUserID(ec, pat); };
    opts->Login = [&ec](const std::string& pat, const user::User& owner) { return ec.Login(pat, owner.ID); };
    opts->Logout = [&ec] { return ec.Logout(); };
    return runF ? runF(*opts) : runLogin(*opts);
  };
  return cmd;
}

Err runLogin(const LoginOptions& opts) {
  std::string pat = opts.PAT;
  if (pat.empty()) {
    auto minted = mintPAT(opts);
    if (!minted) return E(opts.Run.Op, minted.error());
    pat = std::move(*minted);
  }
  if (Err e = qox::context::ValidateToken(pat)) return E(opts.Run.Op, e);
  redact::RegisterSecret(pat);
  // The token is checked before anything is written: an interrupt or a
  // control plane that cannot be asked leaves the stored login as it was.
  auto owner = opts.GetUserID(pat);
  if (!owner) {
    // Only a refusal logs the user out: a control plane that cannot be
    // reached says nothing about either token.
    if (user::IsRefusal(owner.error())) (void)opts.Logout();
    return E(opts.Run.Op, owner.error());
  }
  // A run being ended while the answer came stores nothing either.
  if (process::Interrupted()) return E(opts.Run.Op, runctx::Canceled);
  if (Err e = opts.Login(pat, *owner)) return E(opts.Run.Op, e);
  opts.Run.Logger->Info().Msgf("Successfully logged in as %q", owner->Email);
  return {};
}

Result<user::User> GetUserID(qox::context::ExecutionContext& ec, const std::string& pat) {
  auto client = ec.Clients.CreatePATClient(pat);
  if (!client) return Fail(client.error());
  return user::GetUser(ec.Context, **client, ec.Logger);
}

}  // namespace qox::commands::auth
