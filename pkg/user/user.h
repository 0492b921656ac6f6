// The owner of the stored personal access token, as the control plane knows it.
#pragma once

#include <string>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"
#include "pkg/uuid/uuid.h"

namespace qox::gql {
class Client;
}  // namespace qox::gql

namespace qox::user {

struct User {
  uuid::UUID ID;
  std::string Email;
};

// "PAT is invalid. To create a PAT, refer <documentation link>".
std::string InvalidPATMessage();

// The invalid-token error: the control plane answered and does not accept
// the token.
class InvalidPATError final : public ErrorBase {
 public:
  std::string Message() const override { return InvalidPATMessage(); }
};

// Whether err says that the control plane refused the token: the
// invalid-token error, or an answer with status 401 or 403. A failure to
// reach it, a time-out or a server error is no refusal.
bool IsRefusal(const Err& err);

// The user that owns the client's credentials: exactly one user, else the
// invalid-token error. An unauthorised session, or a token of another
// control plane, is the invalid-token error too; other failures come back
// unchanged.
Result<User> GetUser(const runctx::Context& ctx, const gql::Client& client, const log::Logger& logger);

}  // namespace qox::user
