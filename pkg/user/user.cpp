/*
 * Asks the control plane for the token's user and sorts its answers. Two known error texts, and
 * any answer without exactly one user, become the invalid-token error. Every other failure is
 * passed back unchanged. IsRefusal then tells refusals apart from failures to get an answer at
 * all.
 */
#include "pkg/user/user.h"

#include "internal/settings.h"
#include "pkg/gql/client.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/settings/settings.h"

namespace qox::user {

std::string InvalidPATMessage() {
  return "PAT is invalid. To create a PAT, refer " + settings::Setting("PAT_DOCS_URL", settings::kPATDocsURL);
}

namespace {

Err InvalidPAT() { return Err(std::make_shared<InvalidPATError>()); }

}  // namespace

bool IsRefusal(const Err& err) {
  if (As<InvalidPATError>(err)) return true;
  const auto* status = As<gql::StatusError>(err);
  return status && (status->Status() == 401 || status->Status() == 403);
}

Result<User> GetUser(const runctx::Context& ctx, const gql::Client& client, const log::Logger& logger) {
  auto [resp, err] = gql::GetUser(ctx, client);
  if (err) {
    std::string text = err.Message();
    // This text means the schema has no users field, which is taken as a token for another control
    // plane. Outside the Prod flavour, the log names the flavour whose token should be used.
    if (text.find("field 'users' not found in type: 'query_root'") != std::string::npos) {
      std::string flavour = settings::GetCLIType();
      if (flavour != "Prod") logger.Warn().Msgf("You are using %s CLI. Use PAT from %s environment", flavour, flavour);
      return Fail(InvalidPAT());
    }
    if (text.find("Authentication hook unauthorized this request") != std::string::npos) {
      return Fail(InvalidPAT());
    }
    return Fail(err);
  }
  if (resp.Users.size() != 1) return Fail(InvalidPAT());
  return User{.ID = resp.Users[0].Id, .Email = resp.Users[0].Email};
}

}  // namespace qox::user
