// The control plane's GraphQL operations, one function each, written from the
// query texts by fixed rules:
//   - the function takes the run context, the client, then the variables in
//     the order the query declares them, and returns the result record with
//     the error (the record in every case);
//   - the variables record is "__<Op>Input", one member per variable, keyed by
//     the variable's name; the result record is "<Op>Response";
//   - every selected object has a record named after the holding record (the
//     operation's name for a root field), the field's response key
//     capitalised and, where the schema type differs from the key, that type;
//   - nullable values are utils::Maybe, lists std::vector, ids uuid::UUID;
//   - every record has a "Get<Field>" reader per member.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/gql/client.h"
#include "pkg/gql/codec.h"
#include "pkg/runctx/runctx.h"
#include "pkg/utils/maybe.h"
#include "pkg/uuid/uuid.h"

namespace qox::gql {

// ---- GetUser: the user that owns the client's credentials ----

struct GetUserUsers {
  uuid::UUID Id;
  std::string Email;

  const uuid::UUID& GetId() const { return Id; }
  const std::string& GetEmail() const { return Email; }
  static constexpr auto Fields() {
    using R = GetUserUsers;
    return std::tuple{types::Field{"id", &R::Id}, types::Field{"email", &R::Email}};
  }
};

struct GetUserResponse {
  std::vector<GetUserUsers> Users;

  const std::vector<GetUserUsers>& GetUsers() const { return Users; }
  static constexpr auto Fields() {
    using R = GetUserResponse;
    return std::tuple{types::Field{"users", &R::Users}};
  }
};

// The query text of GetUser, sent unchanged.
extern const char* const GetUser_Operation;

std::pair<GetUserResponse, Err> GetUser(const runctx::Context& ctx, const Client& client);

}  // namespace qox::gql
