// The GraphQL-over-HTTP client of the control plane: posts an operation's
// query text, variables and name as JSON and decodes "data" into the
// operation's result record and "errors" into one error.
//
//   gql::Client c(host + "/v1/graphql", "POST", httpClient);
//   auto [resp, err] = gql::GetUser(ctx, c);
//
// Errors that reach the user: transport failures as they are; a status other
// than 200 as "returned error <status text>: <body>" (StatusError, the body
// cut to httpclient::kMaxQuotedBody bytes; "<unreadable: <why>>" when it broke
// off or went past the size limit); an answer that is not JSON as
// "unexpected answer to <operation> from the control plane: not JSON (<content
// type>, <size>)"; decoding errors of "data"; and a GraphQL error list, one
// "<file>[:<line>]: [<path> ]<message>" line per error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/gql/codec.h"
#include "pkg/redact/redact.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/json/json.h"
#include "pkg/runctx/runctx.h"
#include "pkg/types/record.h"

namespace qox::gql {

// One operation to send. Operations without variables leave Variables empty,
// and their body then has no "variables" key.
struct Request {
  std::string OpName;
  std::string Query;
  std::optional<json::Dom> Variables;
};

// One entry of a GraphQL error list.
struct GraphQLError {
  std::string Message;
  std::vector<std::variant<std::string, int64_t>> Path;  // names and list indexes
  std::vector<std::pair<int64_t, int64_t>> Locations;    // (line, column)
  json::Dom Extensions;                                  // an object, or null
  // "<file>[:<line>]: [<path> ]<message>"; file is extensions' "file" or
  // "input". The text as it came, raw: a sink redacts it.
  std::string String() const;
  // The same text with the control plane's texts (file, message) redacted
  // raw, each once, before they are joined: a message that starts with a
  // header ("x-api-key: K") keeps its place at a line's start.
  redact::Redacted Redacted() const;
};

// The "errors" of an answer, as one error: each entry's text and a line break.
class ErrorList final : public ErrorBase, public redact::RedactingError {
 public:
  explicit ErrorList(std::vector<GraphQLError> errors) : errors_(std::move(errors)) {}
  // Raw, as every error's message; RedactedMessage redacts each entry's
  // pieces once.
  std::string Message() const override;
  redact::Redacted RedactedMessage() const override;
  const std::vector<GraphQLError>& Errors() const { return errors_; }

 private:
  std::vector<GraphQLError> errors_;
};

// An answer with a status other than 200: "returned error <status text>:
// <body>", the body redacted and cut to httpclient::kMaxQuotedBody bytes.
class StatusError final : public ErrorBase {
 public:
  StatusError(int status, std::string_view statusText, std::string_view body);
  std::string Message() const override { return message_; }
  int Status() const { return status_; }
  // The body as it came, for a reader of its structure only.
  const std::string& Body() const { return body_; }

 private:
  int status_;
  std::string message_;
  std::string body_;
};

// The control plane's text behind err as it came, for a reader that takes a
// structure out of it (the build service's error object), where err's
// message shows it redacted: the messages of the first error list in err's
// chain, one a line, or else the body of its first error answer; err's own
// message when the chain holds neither. Whatever is shown of it is redacted
// where it is shown.
std::string RawErrorText(const Err& err);

class Client {
 public:
  Client(std::string endpoint, std::string method, std::shared_ptr<const httpclient::HttpClient> http)
      : endpoint_(std::move(endpoint)), method_(std::move(method)), http_(std::move(http)) {}

  // Sends the request bound to ctx and hands "data" (when present and not
  // null) to decodeData. A GraphQL error list fails the call after "data"
  // was decoded.
  Err MakeRequest(const runctx::Context& ctx, const Request& req,
                  const std::function<Err(const json::Dom&)>& decodeData) const;

  // The same with the body produced as it is sent (for a body too big to be
  // held beside what it is made from); opName names the operation in errors.
  Err MakeStreamedRequest(const runctx::Context& ctx, const std::string& opName, httpclient::BodySource body,
                          const std::function<Err(const json::Dom&)>& decodeData) const;

  // The same, decoding "data" into a record (keys it lacks are ignored).
  template <class R>
  Err MakeRequest(const runctx::Context& ctx, const Request& req, R& out) const {
    return MakeRequest(ctx, req, [&](const json::Dom& data) { return types::ReadJSONDom(data, out); });
  }

  const std::string& Endpoint() const { return endpoint_; }
  const std::shared_ptr<const httpclient::HttpClient>& HTTP() const { return http_; }

 private:
  Err Send(const runctx::Context& ctx, const std::string& opName, httpclient::Request r,
           const std::function<Err(const json::Dom&)>& decodeData) const;
  std::string endpoint_;
  std::string method_;
  std::shared_ptr<const httpclient::HttpClient> http_;
};

// The body of a request: "query", "variables" (when given), "operationName".
Result<std::string> EncodeRequest(const Request& req);

// The steps every generated operation takes: the variables record (or none),
// a fresh result record, the call. The record is returned with the error in
// every case; after a failure it holds what "data" had been decoded.
template <class Resp>
std::pair<Resp, Err> Call(const runctx::Context& ctx, const Client& client, std::string opName, std::string query) {
  Request req{.OpName = std::move(opName), .Query = std::move(query)};
  Resp resp{};
  Err err = client.MakeRequest(ctx, req, resp);
  return {std::move(resp), std::move(err)};
}

template <class Resp, class Vars>
std::pair<Resp, Err> Call(const runctx::Context& ctx, const Client& client, std::string opName, std::string query,
                          const Vars& vars) {
  Request req{.OpName = std::move(opName), .Query = std::move(query)};
  Resp resp{};
  auto dom = types::WriteJSONDom(vars);
  if (!dom) return {std::move(resp), dom.error()};
  req.Variables = std::move(*dom);
  Err err = client.MakeRequest(ctx, req, resp);
  return {std::move(resp), std::move(err)};
}

}  // namespace qox::gql
