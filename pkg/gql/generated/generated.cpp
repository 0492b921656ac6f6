/*
 * Holds GetUser's query text and its call, which sends the query without variables and decodes the
 * answer into GetUserResponse.
 */
#include "pkg/gql/generated/generated.h"

namespace qox::gql {

const char* const GetUser_Operation = R"(
query GetUser {
	users {
		id
		email
	}
}
)";

std::pair<GetUserResponse, Err> GetUser(const runctx::Context& ctx, const Client& client) {
  return Call<GetUserResponse>(ctx, client, "GetUser", GetUser_Operation);
}

}  // namespace qox::gql
